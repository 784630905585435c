#include "misc_fn.h"

#include <gtest/gtest.h>

namespace {

struct BuildCase {
    const char* name;
    QString server, database;
    bool windows;
    QString user, password;
    bool includePassword;
    QString expected;
};

class BuildConnectionStringTest : public testing::TestWithParam<BuildCase> {};

TEST_P(BuildConnectionStringTest, ProducesExactText) {
    const BuildCase& c = GetParam();
    EXPECT_EQ(
        BuildConnectionString(c.server, c.database, c.windows, c.user, c.password, c.includePassword).toStdString(),
        c.expected.toStdString());
}

const QString P = QStringLiteral("Provider=SQLOLEDB.1;Data Source=");

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildConnectionStringTest,
    testing::Values(
        BuildCase{"WindowsAuthIgnoresLogin", "(local)", "master", true, "sa", "secret", true,
                  P + "(LOCAL);Initial Catalog=master;Integrated Security=SSPI;Persist Security Info=False;"},
        BuildCase{"SqlLoginEmptyPassword", "(local)", "master", false, "sa", "", true,
                  P + "(LOCAL);Initial Catalog=master;Persist Security Info=True;User ID=sa;Password=;"},
        BuildCase{"WithoutPasswordEntry", "srv", "db", false, "sa", "x", false,
                  P + "SRV;Initial Catalog=db;Persist Security Info=True;User ID=sa;"},
        BuildCase{"CyrillicServerUpperCasedBlanksKept", QString::fromUtf8(" host\\экземпляр "), "VelmVUS2", false, "u",
                  "p", true,
                  P + QString::fromUtf8("\" HOST\\ЭКЗЕМПЛЯР \";Initial Catalog=VelmVUS2;Persist Security Info=True;"
                                        "User ID=u;Password=p;")},
        BuildCase{"TrailingBlankNotQuoted", "srv ", "db", false, "u", "p ", true,
                  P + "SRV ;Initial Catalog=db;Persist Security Info=True;User ID=u;Password=p ;"},
        BuildCase{"EmptyDatabase", "srv", "", false, "u", "p", true,
                  P + "SRV;Initial Catalog=;Persist Security Info=True;User ID=u;Password=p;"},
        BuildCase{"DatabaseCaseKept", "srv", "MyBase", true, "", "", true,
                  P + "SRV;Initial Catalog=MyBase;Integrated Security=SSPI;Persist Security Info=False;"},
        // Values that could add or change attributes are quoted.
        BuildCase{
            "PasswordWithSemicolon", "srv", "db", false, "u", "x;Initial Catalog=master", true,
            P + "SRV;Initial Catalog=db;Persist Security Info=True;User ID=u;Password=\"x;Initial Catalog=master\";"},
        BuildCase{"PasswordStartingWithDoubleQuote", "srv", "db", false, "u", "\"a\"b", true,
                  P + "SRV;Initial Catalog=db;Persist Security Info=True;User ID=u;Password=\"\"\"a\"\"b\";"},
        BuildCase{"UserStartingWithApostrophe", "srv", "db", false, "'u", "p", true,
                  P + "SRV;Initial Catalog=db;Persist Security Info=True;User ID=\"'u\";Password=p;"},
        BuildCase{"PasswordStartingWithBlank", "srv", "db", false, "u", " p", true,
                  P + "SRV;Initial Catalog=db;Persist Security Info=True;User ID=u;Password=\" p\";"},
        BuildCase{"DatabaseWithSemicolon", "srv", "a;b", true, "", "", true,
                  P + "SRV;Initial Catalog=\"a;b\";Integrated Security=SSPI;Persist Security Info=False;"},
        BuildCase{"QuoteInsideIsOrdinary", "srv", "db", false, "u", "a\"b='c", true,
                  P + "SRV;Initial Catalog=db;Persist Security Info=True;User ID=u;Password=a\"b='c;"}),
    [](const testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

}  // namespace
