#include "DatabaseError.h"
#include "OdbcConnectionString.h"
#include "misc_fn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// Stands for the FreeTDS configuration files: one section, written "MySection".
QString FakeSection(const QString& name) {
    return name.compare(QLatin1String("mysection"), Qt::CaseInsensitive) == 0 ? QStringLiteral("MySection") : QString();
}

std::string Translate(const QString& text) { return TranslateConnectionString(text, "FreeTDS", &FakeSection).toStdString(); }

std::string ForServer(const QString& server) {
    return Translate(BuildConnectionString(server, "db", false, "sa", "pw", true));
}

struct ServerCase {
    const char* name;
    QString server;
    std::string expectedServerPart;
};

class ServerFormTest : public testing::TestWithParam<ServerCase> {};

TEST_P(ServerFormTest, MapsToDriverAttributes) {
    const ServerCase& c = GetParam();
    EXPECT_EQ(ForServer(c.server),
              "DRIVER={FreeTDS};" + c.expectedServerPart + "DATABASE=db;UID=sa;PWD=pw;TDS_Version=7.4;ClientCharset=UTF-8");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ServerFormTest,
    testing::Values(ServerCase{"Local", "(local)", "SERVER=127.0.0.1;PORT=1433;"},
                    ServerCase{"Dot", ".", "SERVER=127.0.0.1;PORT=1433;"},
                    ServerCase{"Localhost", "LocalHost", "SERVER=127.0.0.1;PORT=1433;"},
                    ServerCase{"LocalWithPort", "(local),14330", "SERVER=127.0.0.1;PORT=14330;"},
                    ServerCase{"DotWithInstance", ".\\SQLEXPRESS", "SERVER=127.0.0.1\\SQLEXPRESS;"},
                    ServerCase{"LocalhostWithInstance", "localhost\\Inst", "SERVER=127.0.0.1\\INST;"},
                    ServerCase{"TcpPrefix", "tcp:dbhost", "SERVER=DBHOST;PORT=1433;"},
                    ServerCase{"TcpPrefixWithPort", "tcp:127.0.0.1,5000", "SERVER=127.0.0.1;PORT=5000;"},
                    ServerCase{"HostAndPort", "dbhost,1500", "SERVER=DBHOST;PORT=1500;"},
                    ServerCase{"HostAndPortBlanks", " dbhost , 1500 ", "SERVER=DBHOST;PORT=1500;"},
                    ServerCase{"InstanceAndPortPortWins", "dbhost\\inst,1500", "SERVER=DBHOST;PORT=1500;"},
                    ServerCase{"HostAndInstance", "dbhost\\inst", "SERVER=DBHOST\\INST;"},
                    ServerCase{"TcpPrefixIsNeverASection", "tcp:mysection", "SERVER=MYSECTION;PORT=1433;"},
                    ServerCase{"PlainHostDefaultPort", "dbhost", "SERVER=DBHOST;PORT=1433;"},
                    ServerCase{"TrailingBlankTrimmed", "dbhost ", "SERVER=DBHOST;PORT=1433;"}),
    [](const testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

TEST(ConnectionStringTranslation, SectionLeavesProtocolVersionToTheSection) {
    EXPECT_EQ(ForServer("mysection"), "DRIVER={FreeTDS};SERVERNAME=MySection;DATABASE=db;UID=sa;PWD=pw;ClientCharset=UTF-8");
}

TEST(ConnectionStringTranslation, WindowsAuthenticationIsTrustedWithoutLogin) {
    EXPECT_EQ(Translate(BuildConnectionString("h,1", "master", true, "sa", "pw", true)),
              "DRIVER={FreeTDS};SERVER=H;PORT=1;DATABASE=master;Trusted_Connection=Yes;TDS_Version=7.4;ClientCharset=UTF-8");
}

TEST(ConnectionStringTranslation, EmptyDatabaseAndPasswordLeftOut) {
    EXPECT_EQ(Translate(BuildConnectionString("h,1", "", false, "sa", "", false)),
              "DRIVER={FreeTDS};SERVER=H;PORT=1;UID=sa;TDS_Version=7.4;ClientCharset=UTF-8");
    EXPECT_EQ(Translate(BuildConnectionString("h,1", "", false, "sa", "", true)),
              "DRIVER={FreeTDS};SERVER=H;PORT=1;UID=sa;PWD=;TDS_Version=7.4;ClientCharset=UTF-8");
}

// Values that hold the ODBC string's own characters are braced, so none can add an attribute.
struct ValueCase {
    const char* name;
    QString password;
    std::string expectedPwd;
};

class OdbcValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(OdbcValueTest, PasswordStaysOneAttribute) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(Translate(BuildConnectionString("h,1", "db", false, "sa", c.password, true)),
              "DRIVER={FreeTDS};SERVER=H;PORT=1;DATABASE=db;UID=sa;PWD=" + c.expectedPwd +
                  ";TDS_Version=7.4;ClientCharset=UTF-8");
}

INSTANTIATE_TEST_SUITE_P(
    Values, OdbcValueTest,
    testing::Values(ValueCase{"Semicolon", "x;DATABASE=master", "{x;DATABASE=master}"},
                    ValueCase{"ClosingBrace", "a}b", "{a}}b}"},
                    ValueCase{"BraceAndSemicolon", "};UID=evil", "{}};UID=evil}"},
                    ValueCase{"Equals", "a=b", "{a=b}"},
                    ValueCase{"OpeningBrace", "{x", "{{x}"},
                    ValueCase{"LeadingBlank", " p", "{ p}"},
                    ValueCase{"TrailingBlank", "p ", "{p }"},
                    ValueCase{"DoubleQuotes", "\"q\"", "\"q\""},
                    ValueCase{"Cyrillic", QString::fromUtf8("пароль"), "пароль"},
                    ValueCase{"Plain", "Secret123", "Secret123"}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(ConnectionStringTranslation, DatabaseAndUserBracedToo) {
    EXPECT_EQ(Translate(BuildConnectionString("h,1", "a;b}", false, "u=1", "p", true)),
              "DRIVER={FreeTDS};SERVER=H;PORT=1;DATABASE={a;b}}};UID={u=1};PWD=p;TDS_Version=7.4;ClientCharset=UTF-8");
}

TEST(ConnectionStringTranslation, ParsesQuotingAndKeysWithoutCase) {
    EXPECT_EQ(Translate("provider=x; data source = h,2 ;INITIAL CATALOG='it''s';user id=\"a\"\"b\";password=p"),
              "DRIVER={FreeTDS};SERVER=h;PORT=2;DATABASE=it's;UID=a\"b;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8");
}

TEST(ConnectionStringTranslation, RefusesBrokenText) {
    for (const char* text : {"Data Source=h,1;Password=\"open", "Data Source=h,1;Password=\"a\"b;",
                             "Data Source=h,x;", "Data Source=h,70000;", "Data Source=h,;"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Translate(QString::fromUtf8(text)), DatabaseError);
    }
}

TEST(ConnectionStringTranslation, DriverNameFromEnvironment) {
    const QByteArray saved = qgetenv("VELM_ODBC_DRIVER");
    const bool wasSet = qEnvironmentVariableIsSet("VELM_ODBC_DRIVER");
    qunsetenv("VELM_ODBC_DRIVER");
    EXPECT_EQ(OdbcDriverName().toStdString(), "FreeTDS");
    qputenv("VELM_ODBC_DRIVER", "");
    EXPECT_EQ(OdbcDriverName().toStdString(), "FreeTDS");
    qputenv("VELM_ODBC_DRIVER", "ODBC Driver 18 for SQL Server");
    EXPECT_EQ(OdbcDriverName().toStdString(), "ODBC Driver 18 for SQL Server");
    EXPECT_EQ(TranslateConnectionString(QStringLiteral("Data Source=h,1;User ID=u;")).left(39).toStdString(),
              "DRIVER={ODBC Driver 18 for SQL Server};");
    if (wasSet) qputenv("VELM_ODBC_DRIVER", saved);
    else qunsetenv("VELM_ODBC_DRIVER");
}

TEST(ConnectionStringTranslation, FindsSectionsInTheConfigurationFile) {
    const QByteArray saved = qgetenv("FREETDSCONF");
    const bool wasSet = qEnvironmentVariableIsSet("FREETDSCONF");
    char path[] = "/tmp/velm-freetds-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char conf[] = "[global]\n\ttds version = 7.4\n[Office_SQL]\n\thost = 127.0.0.1\n\tport = 1433\n";
    ASSERT_EQ(write(fd, conf, sizeof conf - 1), ssize_t(sizeof conf - 1));
    close(fd);
    qputenv("FREETDSCONF", path);
    EXPECT_EQ(FindFreeTdsSection("OFFICE_SQL").toStdString(), "Office_SQL");
    EXPECT_TRUE(FindFreeTdsSection("global").isEmpty());
    EXPECT_TRUE(FindFreeTdsSection("nosuchserver-velm").isEmpty());
    unlink(path);
    if (wasSet) qputenv("FREETDSCONF", saved);
    else qunsetenv("FREETDSCONF");
}

}  // namespace
