// The stand-in program playing a given server, seen through the FreeTDS ODBC driver: model's
// sizes and the refusal of a smaller primary file, the default folders, editions, server roles
// of logins, and its bad usage.
#include "odbc_util.h"
#include "process_util.h"
#include "standin_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The first diagnostic of a failing statement as "native: text"; "" when it succeeded.
std::string FirstError(odbc::Connection& c, const std::string& sql) {
    try {
        c.exec(sql);
        return "";
    } catch (const odbc::Error& e) {
        if (e.diags.empty()) return "no diagnostic";
        std::string text = e.diags[0].text;
        // the driver puts its own prefixes before the server's text
        size_t k = text.rfind(']');
        return std::to_string(e.diags[0].native) + ": " + (k == std::string::npos ? text : text.substr(k + 1));
    }
}

TEST(StandinServerShape, ModelSizeAndDefaultFoldersReachTheClient) {
    VELM_SKIP_ON_REAL_SERVER("it starts the stand-in with its own options");
    harness::StandinOptions options;
    options.extraArgs = {"--model-size", "10,2", "--default-data-path", "/var/opt/mssql/data",
                         "--default-log-path=/var/opt/mssql/log/"};
    harness::Standin server(options);
    odbc::Connection c(server.odbcConnectionString("master"));
    EXPECT_EQ(c.rows("SELECT name, size FROM sys.master_files WHERE database_id = DB_ID('model') ORDER BY file_id"),
              (std::vector<std::string>{"modeldev|1280", "modellog|256"}));
    EXPECT_EQ(c.rows("SELECT SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath')"),
              std::vector<std::string>{"/var/opt/mssql/data/|/var/opt/mssql/log/"});

    const std::string files = " ON (NAME = [d], FILENAME = '/srv/d.mdf', SIZE = %) LOG ON (NAME = [d_log], "
                              "FILENAME = '/srv/d_log.ldf', SIZE = 2)";
    auto withSize = [&](const char* size) { return std::string(files).replace(files.find('%'), 1, size); };
    EXPECT_EQ(FirstError(c, "CREATE DATABASE [d]" + withSize("9")),
              "1803: The CREATE DATABASE statement failed. The primary file must be at least 10 MB to accommodate a "
              "copy of the model database.");
    EXPECT_TRUE(c.rows("SELECT name FROM sys.databases WHERE name = 'd'").empty());
    EXPECT_EQ(FirstError(c, "CREATE DATABASE [d]" + withSize("10")), "");
    EXPECT_EQ(FirstError(c, "CREATE DATABASE [e]"), "");
    EXPECT_EQ(c.rows("SELECT physical_name, size FROM sys.master_files WHERE database_id = DB_ID('e') ORDER BY 1"),
              (std::vector<std::string>{"/var/opt/mssql/data/e.mdf|1280", "/var/opt/mssql/log/e_log.ldf|256"}));
}

// Each edition's answers and refusals, as the driver receives them.
TEST(StandinServerShape, EditionsReachTheClient) {
    VELM_SKIP_ON_REAL_SERVER("it starts the stand-in with its own options");
    struct Case {
        const char* name;
        const char* engineEdition;
        const char* fileListError;  // "" when a file list is taken
        const char* useError;       // USE master from another database
    };
    const Case cases[] = {
        {"express", "4", "", ""},
        {"standard", "2", "", ""},
        {"azure-sql-database", "5",
         "40517: Keyword or statement option 'ON' is not supported in this version of SQL Server.",
         "40508: USE statement is not supported to switch between databases. Use a new connection to connect to a "
         "different database."},
        {"managed-instance", "8",
         "41918: Specifying files and filegroups in CREATE DATABASE statement is not supported on SQL Database "
         "Managed Instance.",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::StandinOptions options;
        options.extraArgs = {"--edition", c.name};
        harness::Standin server(options);
        odbc::Connection master(server.odbcConnectionString("master"));
        EXPECT_EQ(master.rows("SELECT SERVERPROPERTY('EngineEdition')"), std::vector<std::string>{c.engineEdition});
        EXPECT_EQ(FirstError(master, "CREATE DATABASE [f] ON (NAME = [f], FILENAME = '/srv/f.mdf', SIZE = 8) "
                                     "LOG ON (NAME = [f_log], FILENAME = '/srv/f_log.ldf', SIZE = 8)"),
                  c.fileListError);
        EXPECT_EQ(FirstError(master, "CREATE DATABASE [plain] COLLATE Cyrillic_General_CI_AS"), "");
        odbc::Connection inPlain(server.odbcConnectionString("plain"));
        EXPECT_EQ(FirstError(inPlain, "USE master"), c.useError);
    }
}

// Logins with a server role in the logins file's third field: what each may create, open and
// drop, refused with SQL Server's numbers at the client.
TEST(StandinServerShape, ServerRolesOfTheLoginsFile) {
    VELM_SKIP_ON_REAL_SERVER("it writes the stand-in's logins file");
    harness::StandinOptions options;
    options.logins = {{"sa", harness::RandomPassword()},
                      {"maker", harness::RandomPassword()},
                      {"plain", harness::RandomPassword()},
                      {"colon", harness::RandomPassword() + ":x"}};
    options.roles = {{"maker", "dbcreator"}, {"plain", "public"}};
    harness::Standin server(options);
    odbc::Connection maker(server.odbcConnectionString("master", "maker"));
    EXPECT_EQ(FirstError(maker, "CREATE DATABASE [made]"), "");
    EXPECT_EQ(maker.rows("SELECT HAS_DBACCESS('made'), IS_SRVROLEMEMBER('dbcreator'), IS_SRVROLEMEMBER('sysadmin')"),
              std::vector<std::string>{"1|1|0"});
    odbc::Connection inMade(server.odbcConnectionString("made", "maker"));
    EXPECT_EQ(inMade.rows("SELECT DB_NAME(), USER_NAME()"), std::vector<std::string>{"made|dbo"});

    odbc::Connection plain(server.odbcConnectionString("master", "plain"));
    EXPECT_EQ(FirstError(plain, "CREATE DATABASE [mine]"),
              "262: CREATE DATABASE permission denied in database 'master'.");
    EXPECT_EQ(FirstError(plain, "USE [made]"),
              "916: The server principal \"plain\" is not able to access the database \"made\" under the current "
              "security context.");
    EXPECT_EQ(FirstError(plain, "DROP DATABASE [made]"),
              "3701: Cannot drop the database 'made', because it does not exist or you do not have permission.");
    // every login sees every database listed, with whether it may open it
    EXPECT_EQ(plain.rows("SELECT name, HAS_DBACCESS(name), state_desc FROM sys.databases ORDER BY database_id"),
              (std::vector<std::string>{"master|1|ONLINE", "tempdb|1|ONLINE", "model|0|ONLINE", "msdb|1|ONLINE",
                                        "made|0|ONLINE"}));
    try {
        odbc::Connection refused(server.odbcConnectionString("made", "plain"));
        ADD_FAILURE() << "a login without access opened the database";
    } catch (const odbc::Error& e) {
        EXPECT_TRUE(e.has(4060)) << e.what();
        EXPECT_TRUE(e.has(18456)) << e.what();
    }
    // a password holding ':' without a role stays the whole password, and its login is sysadmin
    odbc::Connection colon(server.odbcConnectionString("master", "colon"));
    EXPECT_EQ(colon.rows("SELECT IS_SRVROLEMEMBER('sysadmin')"), std::vector<std::string>{"1"});
}

// On a server of a collation that compares with case names written in another case are not found,
// as the driver sees: databases by the server's collation, objects by the database's.
TEST(StandinServerShape, ACaseSensitiveServerFindsNamesOnlyAsWritten) {
    VELM_SKIP_ON_REAL_SERVER("it starts the stand-in with its own options");
    harness::StandinOptions options;
    options.extraArgs = {"--collation", "Cyrillic_General_CS_AS"};
    harness::Standin server(options);
    odbc::Connection c(server.odbcConnectionString("master"));
    EXPECT_EQ(FirstError(c, "CREATE DATABASE [Учёт]"), "");
    EXPECT_EQ(FirstError(c, "USE [учёт]").substr(0, 5), "911: ");
    EXPECT_EQ(FirstError(c, "USE [Учёт]"), "");
    EXPECT_EQ(FirstError(c, "CREATE TABLE Счёт (Номер varchar(10) NOT NULL PRIMARY KEY)"), "");
    EXPECT_EQ(FirstError(c, "INSERT INTO Счёт (Номер) VALUES ('a1'), ('A1')"), "");
    EXPECT_EQ(FirstError(c, "SELECT Номер FROM счёт").substr(0, 5), "208: ");
    EXPECT_EQ(c.rows("SELECT Номер FROM Счёт WHERE Номер = 'A1'"), std::vector<std::string>{"A1"});
    EXPECT_EQ(c.rows("SELECT DATABASEPROPERTYEX(DB_NAME(), 'Collation')"),
              std::vector<std::string>{"Cyrillic_General_CS_AS"});
}

TEST(StandinServerShape, BadValuesExitWithCode2) {
    VELM_SKIP_ON_REAL_SERVER("it starts the stand-in program itself");
    std::string dir = harness::MakeTempDir("velm-shape");
    const std::string exe = harness::StandinExecutable();
    const std::vector<std::vector<std::string>> cases = {
        {"--model-size", "0"},     {"--model-size", "8,"},      {"--model-size", "eight"},
        {"--model-size", "8,1,1"}, {"--default-data-path", ""}, {"--default-log-path="},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {exe, "--data-dir", dir + "/d", "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = proc::Run(args, "", 20);
        std::string shown = extra[0] + (extra.size() > 1 ? " '" + extra[1] + "'" : "");
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.output;
        EXPECT_THAT(r.output, HasSubstr("sqlserver-standin:")) << shown;
        EXPECT_THAT(r.output, Not(HasSubstr("listening on"))) << shown;
    }
    harness::RemoveTree(dir);
}

}  // namespace
