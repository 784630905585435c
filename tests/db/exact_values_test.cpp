// Login, password and database reach the stand-in exactly as given, whatever characters they hold,
// and none of them can change where the connection goes: checked by what arrived (the login the
// stand-in accepted, the session's database, which stand-in saw the login).
#include "DatabaseConnection.h"
#include "misc_fn.h"
#include "standin_harness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sstream>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The user named in the last LOGIN line of a trace.
std::string LastLoginUser(const std::string& trace) {
    std::istringstream in(trace);
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("LOGIN user=", 0) == 0) last = line;
    const size_t end = last.rfind(" database=");
    return end == std::string::npos ? std::string() : last.substr(11, end - 11);
}

struct ValueCase {
    const char* name;
    std::string value;  // "@" stands for the decoy stand-in's port
};

const ValueCase kCases[] = {{"ClosingBrace", "a}b"},
                            {"OpeningBrace", "a{b"},
                            {"DoubledBrace", "a}}b"},
                            {"BraceSemicolonAttribute", "a};X=y;"},
                            {"Semicolon", "a;b"},
                            {"Equals", "a=b"},
                            {"Quotes", "a'b\"c"},
                            {"LeadingBlank", " lead"},
                            {"TrailingBlank", "trail "},
                            {"Cyrillic", "Вельмира"},
                            {"Long128", std::string(128, 'w')},
                            {"RedirectPort", "x};PORT=@;y={"},
                            {"RedirectServerAndPort", "x};SERVER=127.0.0.1;PORT=@;"},
                            {"SwitchDatabase", "p};DATABASE=master;"}};

// One stand-in for all rows; each value is a login (with itself as password) and a database.
// A second stand-in waits on another port, which the redirecting values name.
class ExactValuesTest : public testing::TestWithParam<ValueCase> {
protected:
    static std::string Resolve(std::string v) {
        if (const size_t at = v.find('@'); at != std::string::npos) v.replace(at, 1, std::to_string(decoy_->port()));
        return v;
    }
    static void SetUpTestSuite() {
        if (harness::UsesRealServer()) return;  // every test skips
        decoy_ = new harness::Standin();
        harness::StandinOptions options;
        options.logins.emplace_back("sa", harness::RandomPassword());
        for (const ValueCase& c : kCases) options.logins.emplace_back(Resolve(c.value), Resolve(c.value));
        server_ = new harness::Standin(options);
        DatabaseConnection master(BuildConnectionString(Q(server_->server()), QStringLiteral("master"), false,
                                                        QStringLiteral("sa"), Q(server_->password()), true));
        DatabaseQuery q(master);
        for (const ValueCase& c : kCases)
            q.ExecuteStatement(QStringLiteral("CREATE DATABASE [") +
                               Q(Resolve(c.value)).replace(u']', QLatin1String("]]")) + QLatin1Char(']'));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete decoy_;
    }
    void SetUp() override {
        VELM_SKIP_ON_REAL_SERVER("its logins file holds a login for every value, and its trace shows the login");
    }
    static harness::Standin* server_;
    static harness::Standin* decoy_;
};

harness::Standin* ExactValuesTest::server_ = nullptr;
harness::Standin* ExactValuesTest::decoy_ = nullptr;

TEST_P(ExactValuesTest, ArriveExactlyAndGoNowhereElse) {
    const std::string value = Resolve(GetParam().value);
    const QString v = Q(value);
    // The data source file lives in the temporary folder only while the driver reads it.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    DatabaseConnection c(BuildConnectionString(Q(server_->server()), v, false, v, v, true));
    try {
        c.open();
    } catch (const DatabaseError& e) {
        qputenv("TMPDIR", savedTmp);
        FAIL() << e.what();
    }
    qputenv("TMPDIR", savedTmp);
    EXPECT_TRUE(QDir(tmp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    DatabaseQuery q(c);
    q.OpenRowset(QStringLiteral("SELECT DB_NAME()"));
    EXPECT_EQ(q.fieldText(0).toStdString(), value);
    EXPECT_EQ(LastLoginUser(server_->readTrace()), value);
    EXPECT_EQ(decoy_->readTrace().find("LOGIN"), std::string::npos) << decoy_->readTrace();

    // The password arrives exactly in the other direction too: one character more is refused.
    DatabaseConnection wrong(BuildConnectionString(Q(server_->server()), v, false, v, v + QLatin1Char('x'), true));
    EXPECT_THROW(wrong.open(), DatabaseError);
}

// A value the login cannot carry whole is refused before anything reaches a server, in Russian:
// the driver would silently cut a password after 128 characters.
TEST(ExactValuesRefused, TooLongOrWithNulNeverConnects) {
    harness::Standin s;
    const QString ok = Q(s.password());
    const QString longer(129, u'w');
    const QString nul = QStringLiteral("master") + QChar(0) + QStringLiteral("x");
    struct Row {
        QString database, user, password, what;
    };
    for (const Row& r : {Row{QStringLiteral("master"), QStringLiteral("sa"), ok + longer, QStringLiteral("Пароль")},
                         Row{QStringLiteral("master"), longer, ok, QStringLiteral("Имя пользователя")},
                         Row{longer, QStringLiteral("sa"), ok, QStringLiteral("Имя базы данных")},
                         Row{nul, QStringLiteral("sa"), ok, QStringLiteral("Имя базы данных")}}) {
        DatabaseConnection c(BuildConnectionString(Q(s.server()), r.database, false, r.user, r.password, true));
        try {
            c.open();
            ADD_FAILURE() << "opened: " << r.what.toStdString();
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.message().startsWith(r.what)) << e.what();
        }
    }
    // A server name is a host, a port or an instance: one that a data source line cannot hold as it
    // is (it could add a line or an attribute) is refused, and never reaches any server.
    for (const QString& suffix : {QStringLiteral("}"), QStringLiteral(";PORT=1"), QStringLiteral("\nPort = 1"),
                                  QStringLiteral("=x"), QStringLiteral("]")}) {
        DatabaseConnection c(BuildConnectionString(Q(s.server()) + suffix, QStringLiteral("master"), false,
                                                   QStringLiteral("sa"), ok, true));
        try {
            c.open();
            ADD_FAILURE() << "opened with the server " << (Q(s.server()) + suffix).toStdString();
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Имя сервера"))) << e.what();
        }
    }
    if (!s.real()) {
        EXPECT_EQ(s.readTrace().find("LOGIN"), std::string::npos) << s.readTrace();
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ExactValuesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

}  // namespace
