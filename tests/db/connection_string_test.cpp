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

ConnectionTarget Parse(const QString& text) { return ParseConnectionTarget(text, "FreeTDS", &FakeSection); }

// The data source section written for a text.
std::string Translate(const QString& text) { return DataSourceText(Parse(text), "d").toStdString(); }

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
    EXPECT_EQ(ForServer(c.server), "[d]\nDriver = FreeTDS\n" + c.expectedServerPart +
                                       "TDS_Version = 7.4\nDatabase = db\nClientCharset = UTF-8\n");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ServerFormTest,
    testing::Values(ServerCase{"Local", "(local)", "Server = 127.0.0.1\nPort = 1433\n"},
                    ServerCase{"Dot", ".", "Server = 127.0.0.1\nPort = 1433\n"},
                    ServerCase{"Localhost", "LocalHost", "Server = 127.0.0.1\nPort = 1433\n"},
                    ServerCase{"LocalWithPort", "(local),14330", "Server = 127.0.0.1\nPort = 14330\n"},
                    ServerCase{"DotWithInstance", ".\\SQLEXPRESS", "Server = 127.0.0.1\\SQLEXPRESS\n"},
                    ServerCase{"LocalhostWithInstance", "localhost\\Inst", "Server = 127.0.0.1\\INST\n"},
                    ServerCase{"TcpPrefix", "tcp:dbhost", "Server = DBHOST\nPort = 1433\n"},
                    ServerCase{"TcpPrefixWithPort", "tcp:127.0.0.1,5000", "Server = 127.0.0.1\nPort = 5000\n"},
                    ServerCase{"HostAndPort", "dbhost,1500", "Server = DBHOST\nPort = 1500\n"},
                    ServerCase{"HostAndPortBlanks", " dbhost , 1500 ", "Server = DBHOST\nPort = 1500\n"},
                    ServerCase{"InstanceAndPortPortWins", "dbhost\\inst,1500", "Server = DBHOST\nPort = 1500\n"},
                    ServerCase{"HostAndInstance", "dbhost\\inst", "Server = DBHOST\\INST\n"},
                    ServerCase{"TcpPrefixIsNeverASection", "tcp:mysection", "Server = MYSECTION\nPort = 1433\n"},
                    ServerCase{"PlainHostDefaultPort", "dbhost", "Server = DBHOST\nPort = 1433\n"},
                    ServerCase{"TrailingBlankTrimmed", "dbhost ", "Server = DBHOST\nPort = 1433\n"}),
    [](const testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

TEST(ConnectionStringTranslation, SectionLeavesProtocolVersionToTheSection) {
    EXPECT_EQ(ForServer("mysection"),
              "[d]\nDriver = FreeTDS\nServername = MySection\nDatabase = db\nClientCharset = UTF-8\n");
}

TEST(ConnectionStringTranslation, WindowsAuthenticationIsTrustedWithoutLogin) {
    const ConnectionTarget t = Parse(BuildConnectionString("h,1", "master", true, "sa", "pw", true));
    EXPECT_TRUE(t.trusted);
    EXPECT_TRUE(t.user.isEmpty());
    EXPECT_TRUE(t.password.isEmpty());
    EXPECT_EQ(t.database.toStdString(), "master");
    EXPECT_EQ(DataSourceText(t, "d").toStdString(),
              "[d]\nDriver = FreeTDS\nServer = H\nPort = 1\nTDS_Version = 7.4\n"
              "Database = master\nTrusted_Connection = Yes\nClientCharset = UTF-8\n");
}

TEST(ConnectionStringTranslation, EmptyDatabaseAndPasswordLeftOut) {
    const ConnectionTarget none = Parse(BuildConnectionString("h,1", "", false, "sa", "", false));
    EXPECT_TRUE(none.database.isEmpty());
    EXPECT_TRUE(none.password.isNull());
    EXPECT_FALSE(Parse(BuildConnectionString("h,1", "", false, "sa", "", true)).password.isNull());
}

// Every value comes back exactly whatever it holds, and neither login nor password reaches the
// data source text: the driver's own connection string parser is never given one.
struct ValueCase {
    const char* name;
    QString value;
};

class ExactValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ExactValueTest, DatabaseUserAndPasswordKeptAndNeverWritten) {
    const QString& v = GetParam().value;
    const ConnectionTarget t = Parse(BuildConnectionString("h,1", v, false, v, v, true));
    EXPECT_EQ(t.database, v);
    EXPECT_EQ(t.user, v);
    EXPECT_EQ(t.password, v);
    // The database goes into the text only where a line holds it unchanged.
    const bool fits = !v.contains(u'\n') && !v.startsWith(u' ') && !v.endsWith(u' ');
    EXPECT_EQ(DatabaseFitsDataSource(v), fits);
    EXPECT_EQ(DataSourceText(t, "d").toStdString(),
              "[d]\nDriver = FreeTDS\nServer = H\nPort = 1\nTDS_Version = 7.4\n" +
                  (fits ? "Database = " + v.toStdString() + "\n" : std::string()) + "ClientCharset = UTF-8\n");
}

INSTANTIATE_TEST_SUITE_P(Values, ExactValueTest,
                         testing::Values(ValueCase{"Semicolon", "x;DATABASE=master"}, ValueCase{"ClosingBrace", "a}b"},
                                         ValueCase{"BraceAndSemicolon", "};UID=evil"}, ValueCase{"Equals", "a=b"},
                                         ValueCase{"OpeningBrace", "{x"}, ValueCase{"LeadingBlank", " p"},
                                         ValueCase{"TrailingBlank", "p "}, ValueCase{"DoubleQuotes", "\"q\""},
                                         ValueCase{"Apostrophe", "'q"}, ValueCase{"LineBreak", "a\nServer = evil"},
                                         ValueCase{"Cyrillic", QString::fromUtf8("пароль")},
                                         ValueCase{"Plain", "Secret123"}),
                         [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(ConnectionStringTranslation, ParsesQuotingAndKeysWithoutCase) {
    const ConnectionTarget t =
        Parse("provider=x; data source = h,2 ;INITIAL CATALOG='it''s';user id=\"a\"\"b\";password=p");
    EXPECT_EQ(t.host.toStdString(), "h");
    EXPECT_EQ(t.port, 2);
    EXPECT_EQ(t.database.toStdString(), "it's");
    EXPECT_EQ(t.user.toStdString(), "a\"b");
    EXPECT_EQ(t.password.toStdString(), "p");
}

// A server name that a data source line cannot hold is refused with a message in Russian.
TEST(ConnectionStringTranslation, RefusesServerNamesNoDataSourceCanHold) {
    for (const char* server : {"h\nPort = 1", "h;x", "h]", "[h", "h=1", "h#", "h}", "{h"}) {
        SCOPED_TRACE(server);
        try {
            Parse(BuildConnectionString(QString::fromUtf8(server), "db", false, "sa", "pw", true));
            ADD_FAILURE() << "accepted";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8("Имя сервера"))) << e.what();
        }
    }
}

TEST(ConnectionStringTranslation, RefusesBrokenText) {
    for (const char* text : {"Data Source=h,1;Password=\"open", "Data Source=h,1;Password=\"a\"b;", "Data Source=h,x;",
                             "Data Source=h,70000;", "Data Source=h,;"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Parse(QString::fromUtf8(text)), DatabaseError);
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
    EXPECT_EQ(ParseConnectionTarget(QStringLiteral("Data Source=h,1;User ID=u;")).driver.toStdString(),
              "ODBC Driver 18 for SQL Server");
    if (wasSet)
        qputenv("VELM_ODBC_DRIVER", saved);
    else
        qunsetenv("VELM_ODBC_DRIVER");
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
    if (wasSet)
        qputenv("FREETDSCONF", saved);
    else
        qunsetenv("FREETDSCONF");
}

}  // namespace
