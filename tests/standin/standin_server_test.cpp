// The stand-in program playing a given server, seen through the FreeTDS ODBC driver: model's
// sizes and the refusal of a smaller primary file, the default folders, editions, server roles
// of logins and the rights they give, the states of a database, the catalog a pre-flight check
// reads, and its bad usage.
#include "odbc_util.h"
#include "process_util.h"
#include "standin_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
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
// The logins sa (sysadmin), maker (dbcreator) and plain (public).
harness::StandinOptions SaMakerAndPlain() {
    harness::StandinOptions options;
    options.logins = {
        {"sa", harness::RandomPassword()}, {"maker", harness::RandomPassword()}, {"plain", harness::RandomPassword()}};
    options.roles = {{"maker", "dbcreator"}, {"plain", "public"}};
    return options;
}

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

// HAS_PERMS_BY_NAME answers by the server roles and the databases' owners, and what it denies is
// refused when tried: a login that is not a database's dbo (a guest in master or tempdb) may not
// create there (262), one not sysadmin or dbcreator may not create a database.
TEST(StandinServerShape, RightsOfLoginsAsHasPermsByNameAndTheStatementsSeeThem) {
    VELM_SKIP_ON_REAL_SERVER("it writes the stand-in's logins file");
    harness::Standin server(SaMakerAndPlain());
    odbc::Connection sa(server.odbcConnectionString("master", "sa"));
    sa.exec("CREATE DATABASE [bosses]");
    odbc::Connection(server.odbcConnectionString("master", "maker")).exec("CREATE DATABASE [made]");

    struct Case {
        const char* login;
        const char* db;  // the session's database
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {"sa", "master", "NULL, NULL, 'CREATE ANY DATABASE'", "1"},
        {"maker", "master", "NULL, NULL, 'CREATE ANY DATABASE'", "1"},
        {"maker", "master", "NULL, NULL, 'CONTROL SERVER'", "0"},
        {"plain", "master", "NULL, NULL, 'CREATE ANY DATABASE'", "0"},
        {"plain", "master", "NULL, NULL, 'VIEW ANY DATABASE'", "1"},
        {"sa", "master", "NULL, 'SERVER', 'CONTROL SERVER'", "1"},
        {"sa", "master", "'made', 'DATABASE', 'CREATE TABLE'", "1"},
        {"maker", "made", "'made', 'DATABASE', 'CREATE TABLE'", "1"},
        {"maker", "made", "'made', 'DATABASE', 'CREATE VIEW'", "1"},
        {"maker", "made", "'made', 'DATABASE', 'CREATE PROCEDURE'", "1"},
        {"maker", "made", "NULL, 'database', 'create function'", "1"},
        {"maker", "made", "'dbo', 'SCHEMA', 'ALTER'", "1"},
        {"maker", "master", "'bosses', 'DATABASE', 'CREATE TABLE'", "0"},
        {"maker", "master", "'bosses', 'DATABASE', 'ANY'", "0"},
        {"plain", "master", "'master', 'DATABASE', 'CREATE TABLE'", "0"},
        {"plain", "master", "'master', 'DATABASE', 'CONNECT'", "1"},
        {"plain", "tempdb", "NULL, 'DATABASE', 'CREATE PROCEDURE'", "0"},
        {"plain", "master", "'dbo', 'SCHEMA', 'ALTER'", "0"},
        {"plain", "master", "'made', 'DATABASE', 'CONNECT'", "0"},
        // what is not known is NULL: a database, schema, class or permission
        {"sa", "master", "'nosuch', 'DATABASE', 'CREATE TABLE'", "NULL"},
        {"sa", "master", "'nosuch', 'SCHEMA', 'ALTER'", "NULL"},
        {"sa", "master", "'master', 'GALAXY', 'ALTER'", "NULL"},
        {"sa", "master", "'master', 'DATABASE', 'FLY'", "NULL"},
        {"sa", "master", "'master', 'DATABASE', NULL", "NULL"},
        {"sa", "master", "'master', NULL, 'CREATE ANY DATABASE'", "NULL"},
    };
    std::map<std::string, std::unique_ptr<odbc::Connection>> sessions;
    auto as = [&](const std::string& login, const std::string& db) -> odbc::Connection& {
        auto& c = sessions[login + "@" + db];
        if (!c) c = std::make_unique<odbc::Connection>(server.odbcConnectionString(db, login));
        return *c;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " in " + c.db + ": " + c.args);
        EXPECT_EQ(as(c.login, c.db).rows(std::string("SELECT HAS_PERMS_BY_NAME(") + c.args + ")"),
                  std::vector<std::string>{c.answer});
    }

    // tried: refused in master and tempdb to a guest, with nothing made; a temporary table is anyone's
    const char* statements[][2] = {
        {"CREATE TABLE t (id int)", "TABLE"},
        {"CREATE VIEW v AS SELECT 1 AS one", "VIEW"},
        {"CREATE PROCEDURE p AS SELECT 1", "PROCEDURE"},
        {"CREATE FUNCTION f() RETURNS int AS BEGIN RETURN 1 END", "FUNCTION"},
    };
    for (const char* db : {"master", "tempdb"})
        for (auto& st : statements) {
            SCOPED_TRACE(std::string(db) + ": " + st[0]);
            EXPECT_EQ(FirstError(as("plain", db), st[0]),
                      std::string("262: CREATE ") + st[1] + " permission denied in database '" + db + "'.");
        }
    EXPECT_EQ(as("plain", "master").rows("SELECT COUNT(*) FROM sys.objects WHERE name IN ('t', 'v', 'p', 'f')"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(FirstError(as("plain", "tempdb"), "CREATE TABLE #mine (id int)"), "");
    EXPECT_EQ(FirstError(as("plain", "master"), "CREATE DATABASE [mine]"),
              "262: CREATE DATABASE permission denied in database 'master'.");
    for (auto& st : statements) EXPECT_EQ(FirstError(as("maker", "made"), st[0]), "") << st[0];
}

// A login made a user of a database (CREATE USER ... FOR LOGIN) opens it with the rights granted
// to its user (GRANT, REVOKE, ALTER ROLE): creating a table needs CREATE TABLE (else 262) and ALTER
// on the schema (else 2760), as HAS_PERMS_BY_NAME says beforehand. The users survive a restart.
TEST(StandinServerShape, UsersOfADatabaseHaveTheRightsGrantedToThem) {
    VELM_SKIP_ON_REAL_SERVER("it writes the stand-in's logins file");
    harness::Standin server(SaMakerAndPlain());
    odbc::Connection(server.odbcConnectionString("master", "maker")).exec("CREATE DATABASE [made]");
    std::map<std::string, std::unique_ptr<odbc::Connection>> sessions;
    auto as = [&](const std::string& login, const std::string& db = "made") -> odbc::Connection& {
        auto& c = sessions[login + "@" + db];
        if (!c) c = std::make_unique<odbc::Connection>(server.odbcConnectionString(db, login));
        return *c;
    };
    const std::string rights =
        "SELECT USER_NAME(), HAS_DBACCESS('made'), HAS_PERMS_BY_NAME('made', 'DATABASE', 'CREATE TABLE'), "
        "HAS_PERMS_BY_NAME('made', 'DATABASE', 'CREATE VIEW'), HAS_PERMS_BY_NAME('dbo', 'SCHEMA', 'ALTER')";
    EXPECT_EQ(as("plain", "master").rows(rights), std::vector<std::string>{"guest|0|0|0|0"});

    EXPECT_EQ(FirstError(as("plain", "master"), "USE [made]").substr(0, 4), "916:");

    struct Step {
        const char* login;  // its session in made
        const char* sql;
        const char* error;   // "" when it succeeds
        const char* rights;  // what plain's session then reads of its rights, when not null
    };
    const Step steps[] = {
        {"maker", "CREATE USER nobody FOR LOGIN nobody",
         "15007: 'nobody' is not a valid login or you do not have permission.", nullptr},
        {"maker", "CREATE USER me FOR LOGIN maker",
         "15063: The login already has an account under a different user name.", nullptr},
        {"maker", "CREATE USER plain FOR LOGIN plain", "", "plain|1|0|0|0"},
        {"maker", "CREATE USER [PLAIN] WITHOUT LOGIN",
         "15023: User, group, or role 'PLAIN' already exists in the current database.", nullptr},
        {"maker", "DROP USER ghost",
         "15151: Cannot drop the user 'ghost', because it does not exist or you do not have permission.", nullptr},
        {"maker", "DROP USER IF EXISTS ghost", "", nullptr},
        {"plain", "CREATE TABLE t (id int)", "262: CREATE TABLE permission denied in database 'made'.", nullptr},
        {"plain", "CREATE USER other WITHOUT LOGIN", "15247: User does not have permission to perform this action.",
         nullptr},
        {"maker", "GRANT CREATE TABLE, CREATE PROCEDURE TO plain", "", "plain|1|1|0|0"},
        {"plain", "CREATE TABLE t (id int)",
         "2760: The specified schema name \"dbo\" either does not exist or you do not have permission to use it.",
         nullptr},
        {"maker", "GRANT ALTER ON SCHEMA::dbo TO plain", "", "plain|1|1|0|1"},
        {"plain", "CREATE TABLE t (id int)", "", nullptr},
        // the table is the schema's (dbo's): its rows are not its maker's
        {"plain", "INSERT INTO t VALUES (1)",
         "229: The INSERT permission was denied on the object 't', database 'made', schema 'dbo'.", nullptr},
        {"maker", "ALTER ROLE db_datawriter ADD MEMBER plain", "", nullptr},
        {"plain", "INSERT INTO t VALUES (1)", "", nullptr},
        {"plain", "SELECT id FROM t",
         "229: The SELECT permission was denied on the object 't', database 'made', schema 'dbo'.", nullptr},
        {"maker", "GRANT SELECT ON SCHEMA::dbo TO plain", "", nullptr},
        {"plain", "SELECT id FROM t", "", nullptr},
        {"maker", "ALTER ROLE db_denydatawriter ADD MEMBER plain", "", nullptr},
        {"plain", "DELETE FROM t",
         "229: The DELETE permission was denied on the object 't', database 'made', schema 'dbo'.", nullptr},
        {"plain", "CREATE INDEX i ON t (id)", "", nullptr},
        {"maker", "REVOKE ALTER ON SCHEMA::dbo FROM plain", "", "plain|1|1|0|0"},
        {"plain", "ALTER TABLE t ADD c int",
         "4902: Cannot find the object \"t\" because it does not exist or you do not have permissions.", nullptr},
        {"plain", "DROP INDEX i ON t",
         "3701: Cannot drop the index 't.i', because it does not exist or you do not have permission.", nullptr},
        {"plain", "DROP TABLE t",
         "3701: Cannot drop the table 't', because it does not exist or you do not have permission.", nullptr},
        {"maker", "GRANT ALTER ON SCHEMA::dbo TO plain", "", "plain|1|1|0|1"},
        {"plain", "CREATE VIEW v AS SELECT id FROM t", "262: CREATE VIEW permission denied in database 'made'.",
         nullptr},
        {"maker", "GRANT ALTER ON SCHEMA::elsewhere TO plain",
         "15151: Cannot find the schema 'elsewhere', because it does not exist or you do not have permission.",
         nullptr},
        {"maker", "GRANT CREATE VIEW TO ghost",
         "15151: Cannot find the user 'ghost', because it does not exist or you do not have permission.", nullptr},
        {"maker", "ALTER ROLE db_owner ADD MEMBER plain", "", "plain|1|1|1|1"},
        {"plain", "CREATE VIEW v AS SELECT id FROM t", "", nullptr},
        {"maker", "ALTER ROLE db_owner DROP MEMBER plain", "", "plain|1|1|0|1"},
        {"maker", "REVOKE CREATE PROCEDURE FROM plain", "", nullptr},
        {"plain", "CREATE PROCEDURE p AS SELECT 1", "262: CREATE PROCEDURE permission denied in database 'made'.",
         nullptr},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.login) + ": " + st.sql);
        EXPECT_EQ(FirstError(as(st.login), st.sql), st.error);
        if (st.rights) {
            EXPECT_EQ(as("plain").rows(rights), std::vector<std::string>{st.rights});
        }
    }
    EXPECT_EQ(as("plain").rows(rights), std::vector<std::string>{"plain|1|1|0|1"});
    EXPECT_EQ(as("plain").rows("SELECT name FROM sys.objects WHERE type IN ('U', 'V') ORDER BY name"),
              (std::vector<std::string>{"t", "v"}));

    sessions.clear();
    server.stop();
    server.start();
    EXPECT_EQ(as("plain").rows(rights), std::vector<std::string>{"plain|1|1|0|1"});
    EXPECT_EQ(FirstError(as("maker"), "DROP USER plain"), "");
    sessions.clear();
    try {
        as("plain");
        ADD_FAILURE() << "a login whose user was dropped opened the database";
    } catch (const odbc::Error& e) {
        EXPECT_TRUE(e.has(4060)) << e.what();
    }
}

// What a check before an installation reads of a database: its objects (sys.objects), the data
// types (sys.types, no user-defined one), and its state by DATABASEPROPERTYEX and sys.databases,
// which ALTER DATABASE changes with its effects: writes refused in a read-only database (3906),
// an offline one not opened (942), a single-user one not opened while another session is in it
// (924) and free again once that session leaves by USE or by closing its connection, other
// sessions ended WITH ROLLBACK IMMEDIATE (after which the database can be dropped in the same
// batch). The state is kept across a restart.
TEST(StandinServerShape, CatalogAndStatesOfADatabase) {
    VELM_SKIP_ON_REAL_SERVER("it restarts the stand-in");
    harness::Standin server;
    {
        odbc::Connection c(server.odbcConnectionString("master"));
        c.exec("CREATE DATABASE [shelf]");
    }
    auto connect = [&](const char* db) { return std::make_unique<odbc::Connection>(server.odbcConnectionString(db)); };
    auto inShelf = connect("shelf");
    for (const char* ddl : {"CREATE TABLE t (id int PRIMARY KEY)", "CREATE VIEW v AS SELECT id FROM t",
                            "CREATE PROCEDURE p AS SELECT 1", "CREATE FUNCTION f() RETURNS int AS BEGIN RETURN 1 END",
                            "CREATE TRIGGER tr ON t AFTER INSERT AS SELECT 1", "INSERT INTO t VALUES (1)"})
        ASSERT_EQ(FirstError(*inShelf, ddl), "") << ddl;
    EXPECT_EQ(inShelf->rows("SELECT name, type, type_desc, schema_id, SCHEMA_NAME(schema_id) FROM sys.objects "
                            "WHERE type IN ('U', 'V', 'P', 'FN', 'TR') ORDER BY name"),
              (std::vector<std::string>{"f|FN|SQL_SCALAR_FUNCTION|1|dbo", "p|P |SQL_STORED_PROCEDURE|1|dbo",
                                        "t|U |USER_TABLE|1|dbo", "tr|TR|SQL_TRIGGER|1|dbo", "v|V |VIEW|1|dbo"}));
    EXPECT_EQ(inShelf->rows("SELECT COUNT(*) FROM sys.objects WHERE object_id = OBJECT_ID('t')"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(inShelf->rows("SELECT COUNT(*) FROM sys.types WHERE is_user_defined = 1"), std::vector<std::string>{"0"});
    EXPECT_EQ(inShelf->rows("SELECT name, system_type_id, user_type_id, max_length, collation_name FROM sys.types "
                            "WHERE name IN ('int', 'nvarchar', 'sysname') ORDER BY user_type_id"),
              (std::vector<std::string>{"int|56|56|4|NULL", "nvarchar|231|231|8000|Cyrillic_General_CI_AS",
                                        "sysname|231|256|256|Cyrillic_General_CI_AS"}));

    // the stand-in stopped and started on its data folder, and a session in master
    auto restart = [&] {
        server.stop();
        server.start();
        return connect("master");
    };
    auto master = connect("master");
    const std::string state =
        "SELECT DATABASEPROPERTYEX('shelf', 'Status'), DATABASEPROPERTYEX('shelf', 'Updateability'), "
        "DATABASEPROPERTYEX('shelf', 'UserAccess'), state_desc, is_read_only, user_access_desc "
        "FROM sys.databases WHERE name = 'shelf'";
    EXPECT_EQ(master->rows(state), std::vector<std::string>{"ONLINE|READ_WRITE|MULTI_USER|ONLINE|0|MULTI_USER"});

    // single user: another session in the database stops it, unless WITH ROLLBACK IMMEDIATE ends
    // that session, rolling back its transaction
    auto writer = connect("shelf");
    ASSERT_EQ(FirstError(*writer, "BEGIN TRANSACTION; INSERT INTO t VALUES (2)"), "");
    EXPECT_EQ(FirstError(*inShelf, "ALTER DATABASE shelf SET SINGLE_USER"),
              "5061: ALTER DATABASE failed because a lock could not be placed on database 'shelf'. Try again later.");
    EXPECT_EQ(FirstError(*inShelf, "ALTER DATABASE shelf SET SINGLE_USER WITH ROLLBACK IMMEDIATE"), "");
    EXPECT_NE(FirstError(*writer, "SELECT COUNT(*) FROM t"), "");
    writer.reset();
    EXPECT_EQ(inShelf->rows("SELECT COUNT(*) FROM t"), std::vector<std::string>{"1"});
    // the session that set it stays; no other comes in, by login, USE or a name
    EXPECT_EQ(master->rows(state), std::vector<std::string>{"ONLINE|READ_WRITE|SINGLE_USER|ONLINE|0|SINGLE_USER"});
    const std::string held = "924: Database 'shelf' is already open and can only have one user at a time.";
    try {
        connect("shelf");
        ADD_FAILURE() << "a second session opened a single-user database";
    } catch (const odbc::Error& e) {
        EXPECT_TRUE(e.has(924)) << e.what();
    }
    EXPECT_EQ(FirstError(*master, "USE shelf"), held);
    EXPECT_EQ(FirstError(*master, "SELECT id FROM shelf.dbo.t"), held);
    // the other sessions' ALTER waits for no one: refused while the database is held
    EXPECT_EQ(FirstError(*master, "ALTER DATABASE shelf SET MULTI_USER").substr(0, 5), "5061:");
    // it leaves by USE (a closed connection's session ends a moment later, on the server's time)
    ASSERT_EQ(FirstError(*inShelf, "USE master"), "");
    EXPECT_EQ(FirstError(*master, "USE shelf"), "");
    EXPECT_EQ(master->rows("SELECT COUNT(*) FROM t"), std::vector<std::string>{"1"});
    EXPECT_EQ(FirstError(*master, "USE master"), "");
    // and by closing its connection. The server ends a closed connection's session when its own
    // thread for it sees the close, a moment after the client has gone (on SQL Server too), so the
    // test waits (at most 10 s) for the session to leave sys.dm_exec_connections before it needs
    // the database free
    ASSERT_EQ(FirstError(*inShelf, "USE shelf"), "");
    const std::string spid = inShelf->rows("SELECT @@SPID").at(0);
    inShelf.reset();
    const std::string left = "SELECT COUNT(*) FROM sys.dm_exec_connections WHERE session_id = " + spid;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (master->rows(left) != std::vector<std::string>{"0"} && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(master->rows(left), std::vector<std::string>{"0"}) << "the closed connection's session stayed";
    EXPECT_EQ(FirstError(*master, "USE shelf"), "");
    EXPECT_EQ(FirstError(*master, "USE master"), "");

    master = restart();
    EXPECT_EQ(master->rows(state), std::vector<std::string>{"ONLINE|READ_WRITE|SINGLE_USER|ONLINE|0|SINGLE_USER"});
    EXPECT_EQ(FirstError(*master, "ALTER DATABASE shelf SET MULTI_USER WITH NO_WAIT"), "");

    // read only: read as before, every change refused
    EXPECT_EQ(FirstError(*master, "ALTER DATABASE shelf SET READ_ONLY WITH ROLLBACK AFTER 5 SECONDS"), "");
    EXPECT_EQ(master->rows(state), std::vector<std::string>{"ONLINE|READ_ONLY|MULTI_USER|ONLINE|1|MULTI_USER"});
    inShelf = connect("shelf");
    EXPECT_EQ(inShelf->rows("SELECT id FROM t"), std::vector<std::string>{"1"});
    const std::string readOnly = "3906: Failed to update database \"shelf\" because the database is read-only.";
    for (const char* change : {"INSERT INTO t VALUES (2)", "UPDATE t SET id = 3", "DELETE FROM t",
                               "CREATE TABLE u (id int)", "CREATE VIEW w AS SELECT 1 AS one", "DROP TABLE t"})
        EXPECT_EQ(FirstError(*inShelf, change), readOnly) << change;
    ASSERT_EQ(FirstError(*inShelf, "USE master"), "");

    // offline: listed, not opened
    EXPECT_EQ(FirstError(*master, "ALTER DATABASE shelf SET OFFLINE"), "");
    master = restart();
    EXPECT_EQ(master->rows(state), std::vector<std::string>{"OFFLINE|READ_ONLY|MULTI_USER|OFFLINE|1|MULTI_USER"});
    EXPECT_EQ(FirstError(*master, "USE shelf"), "942: Database 'shelf' cannot be opened because it is offline.");
    EXPECT_EQ(master->rows("SELECT HAS_PERMS_BY_NAME('shelf', 'DATABASE', 'CREATE TABLE')"),
              std::vector<std::string>{"NULL"});
    EXPECT_EQ(FirstError(*master, "ALTER DATABASE shelf SET ONLINE; ALTER DATABASE shelf SET READ_WRITE"), "");
    EXPECT_EQ(master->rows(state), std::vector<std::string>{"ONLINE|READ_WRITE|MULTI_USER|ONLINE|0|MULTI_USER"});
    EXPECT_EQ(FirstError(*master, "INSERT INTO shelf.dbo.t VALUES (2)"), "");

    // a database in use is not dropped; once WITH ROLLBACK IMMEDIATE has ended the session in it,
    // it is, in the same batch, before that session's connection has had a chance to close
    auto holder = connect("shelf");
    EXPECT_EQ(FirstError(*master, "DROP DATABASE shelf"),
              "3702: Cannot drop database \"shelf\" because it is currently in use.");
    EXPECT_EQ(FirstError(*master, "ALTER DATABASE shelf SET SINGLE_USER WITH ROLLBACK IMMEDIATE; DROP DATABASE shelf"),
              "");
    EXPECT_EQ(master->rows("SELECT COUNT(*) FROM sys.databases WHERE name = 'shelf'"), std::vector<std::string>{"0"});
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
