// The stand-in's engine playing a given server: model's file sizes and the rule that a new
// database must hold a copy of model, the default folders of new files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine.h"

using namespace standin;

namespace {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        std::random_device rd;
        dir_ = base + "/standin_server_" + std::to_string(rd()) + std::to_string(rd());
        std::filesystem::create_directories(dir_);
        reopen();
    }
    void TearDown() override {
        session_.reset();
        engine_.reset();
        std::filesystem::remove_all(dir_);
    }
    void reopen() {
        session_.reset();
        engine_.reset();
        engine_ = Engine::open(dir_, "D:\\SQL\\DATA\\master.mdf");
        Message err;
        session_ = engine_->openSession("", &err);
        ASSERT_TRUE(session_) << err.text;
    }
    // The first error of a batch ("" when it succeeded) as "number: text".
    std::string error(const std::string& sql) {
        for (auto& i : engine_->execute(*session_, sql, {}))
            if (i.kind == Item::Kind::Message && i.message.cls > 10)
                return std::to_string(i.message.number) + ": " + i.message.text;
        return "";
    }
    // The rows of the last result set, each as "a|b|c".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        for (auto& i : engine_->execute(*session_, sql, {})) {
            if (i.kind == Item::Kind::Message && i.message.cls > 10) ADD_FAILURE() << sql << ": " << i.message.text;
            if (i.kind != Item::Kind::ResultSet) continue;
            out.clear();
            for (auto& r : i.rows) {
                std::string line;
                for (size_t k = 0; k < r.size(); ++k)
                    line += (k ? "|" : "") + (r[k].isNull()                      ? std::string("NULL")
                                              : r[k].kind == Value::Kind::String ? r[k].s
                                                                                 : std::to_string(r[k].i));
                out.push_back(line);
            }
        }
        return out;
    }

    std::string dir_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Session> session_;
};

const char kFileQuery[] =
    "SELECT name, type_desc, physical_name, size, max_size, growth, is_percent_growth FROM sys.master_files "
    "WHERE database_id = DB_ID('%s') ORDER BY file_id";

std::string FilesOf(const std::string& db) {
    std::string q = kFileQuery;
    return q.replace(q.find("%s"), 2, db);
}

TEST_F(ServerTest, ModelHasTheFileSizesOfSqlServer2016) {
    // 8 MB each, growing by 64 MB; sizes in 8 KB pages as sys.master_files counts them
    EXPECT_EQ(rows(FilesOf("model")),
              (std::vector<std::string>{"modeldev|ROWS|D:\\SQL\\DATA\\model.mdf|1024|-1|8192|0",
                                        "modellog|LOG|D:\\SQL\\DATA\\modellog.ldf|1024|268435456|8192|0"}));
    EXPECT_EQ(rows("USE model; EXEC sp_helpfile").at(0).substr(0, 11), "modeldev|1|");
    EXPECT_THAT(rows("USE model; EXEC sp_helpfile").at(0), ::testing::HasSubstr("|8192 KB|Unlimited|65536 KB|"));
    EXPECT_EQ(rows("SELECT name, size FROM sys.database_files ORDER BY file_id"),
              (std::vector<std::string>{"modeldev|1024", "modellog|1024"}));

    engine_->setModelSize(3072, 1024);
    EXPECT_EQ(rows("SELECT size FROM sys.master_files WHERE database_id = 3 ORDER BY file_id"),
              (std::vector<std::string>{"384", "128"}));
    // the sizes are what this run was told: without the setting model is 8 MB again
    reopen();
    EXPECT_EQ(rows("SELECT size FROM sys.master_files WHERE database_id = 3 ORDER BY file_id"),
              (std::vector<std::string>{"1024", "1024"}));
}

// The primary file must be at least as large as model's data file (1803, its size in MB in the text).
TEST_F(ServerTest, PrimaryFileSmallerThanModelIsRefusedWith1803) {
    struct Case {
        int64_t modelKB;
        const char* size;     // the primary file's SIZE clause, "" for none
        int64_t expectPages;  // the primary file's size, 0: refused
        const char* minimumMB;
    };
    const Case cases[] = {
        {8192, "SIZE = 8", 1024, ""},      {8192, "SIZE = 7", 0, "8"},
        {8192, "SIZE = 8191KB", 0, "8"},   {8192, "SIZE = 8192KB", 1024, ""},
        {8192, "SIZE = 2", 0, "8"},        {8192, "", 1024, ""},
        {3072, "SIZE = 3", 384, ""},       {3072, "SIZE = 2", 0, "3"},
        {16384, "SIZE = 10", 0, "16"},     {16384, "", 2048, ""},
        {16384, "SIZE = 1GB", 131072, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        engine_->setModelSize(c.modelKB, 8192);
        std::string name = "sized" + std::to_string(++n);
        std::string spec = std::string(c.size).empty() ? "" : ", " + std::string(c.size);
        std::string sql = "CREATE DATABASE [" + name + "] ON (NAME = [" + name + "], FILENAME = 'E:\\d\\" + name +
                          ".mdf'" + spec + ") LOG ON (NAME = [" + name + "_Log], FILENAME = 'E:\\d\\" + name +
                          "_Log.ldf', SIZE = 2)";
        std::string got = error(sql);
        if (c.expectPages == 0) {
            EXPECT_EQ(got,
                      std::string("1803: The CREATE DATABASE statement failed. The primary file must be at least ") +
                          c.minimumMB + " MB to accommodate a copy of the model database.")
                << sql;
            EXPECT_TRUE(rows("SELECT name FROM sys.databases WHERE name = '" + name + "'").empty()) << sql;
        } else {
            EXPECT_EQ(got, "") << sql;
            EXPECT_EQ(rows("SELECT size FROM sys.master_files WHERE database_id = DB_ID('" + name + "') AND type = 0"),
                      std::vector<std::string>{std::to_string(c.expectPages)})
                << sql;
        }
    }
    // without a file list the files take model's sizes
    engine_->setModelSize(16384, 4096);
    EXPECT_EQ(error("CREATE DATABASE plain"), "");
    EXPECT_EQ(rows("SELECT size FROM sys.master_files WHERE database_id = DB_ID('plain') ORDER BY file_id"),
              (std::vector<std::string>{"2048", "512"}));
}

TEST_F(ServerTest, DefaultFoldersOfNewFiles) {
    EXPECT_EQ(rows("SELECT SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath')"),
              std::vector<std::string>{"D:\\SQL\\DATA\\|D:\\SQL\\DATA\\"});
    engine_->setDefaultPaths("/var/opt/mssql/data/", "/var/opt/mssql/log/");
    EXPECT_EQ(rows("SELECT SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath')"),
              std::vector<std::string>{"/var/opt/mssql/data/|/var/opt/mssql/log/"});
    EXPECT_EQ(error("CREATE DATABASE [Склад]"), "");
    EXPECT_EQ(rows("SELECT physical_name FROM sys.master_files WHERE database_id = DB_ID('Склад') ORDER BY file_id"),
              (std::vector<std::string>{"/var/opt/mssql/data/Склад.mdf", "/var/opt/mssql/log/Склад_log.ldf"}));
}

TEST_F(ServerTest, HiddenMasterFilesAreHiddenInTheCatalogToo) {
    engine_->setMasterFilesHidden(true);
    EXPECT_TRUE(rows(FilesOf("master")).empty());
    EXPECT_TRUE(rows("SELECT name FROM master.sys.database_files").empty());
    EXPECT_EQ(rows(FilesOf("model")).size(), 2u);
}

// What each edition answers and refuses: the error number of each statement (0: it succeeds).
TEST_F(ServerTest, EditionsAnswerAndRefuseAsTheyDo) {
    struct Case {
        Edition edition;
        const char* editionText;
        const char* engineEdition;
        int fileList;      // CREATE DATABASE ... ON (...) LOG ON (...) from master
        int fromUserDb;    // CREATE DATABASE from another database
        int useOther;      // USE of another database
        int threePart;     // a table of another database by its three-part name
        int tenGigabytes;  // a primary file of 11 GB
    };
    const Case cases[] = {
        {Edition::Developer, "Developer Edition (64-bit)", "3", 0, 0, 0, 0, 0},
        {Edition::Enterprise, "Enterprise Edition (64-bit)", "3", 0, 0, 0, 0, 0},
        {Edition::Standard, "Standard Edition (64-bit)", "2", 0, 0, 0, 0, 0},
        {Edition::Express, "Express Edition (64-bit)", "4", 0, 0, 0, 0, 1827},
        {Edition::SqlDatabase, "SQL Azure", "5", 40517, 262, 40508, 40515, 40517},
        {Edition::ManagedInstance, "SQL Azure", "8", 41918, 0, 0, 0, 41918},
    };
    auto number = [](const std::string& e) { return e.empty() ? 0 : std::stoi(e.substr(0, e.find(':'))); };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editionText + std::string(" ") + c.engineEdition);
        reopen();
        engine_->setEdition(c.edition);
        EXPECT_EQ(rows("SELECT SERVERPROPERTY('Edition'), SERVERPROPERTY('EngineEdition')"),
                  std::vector<std::string>{std::string(c.editionText) + "|" + c.engineEdition});
        std::string a = "a" + std::to_string(++n), b = "b" + std::to_string(n), g = "g" + std::to_string(n);
        auto files = [](const std::string& name, const char* size) {
            return "CREATE DATABASE [" + name + "] ON (NAME = [" + name + "], FILENAME = 'E:\\d\\" + name +
                   ".mdf', SIZE = " + size + ") LOG ON (NAME = [" + name + "_log], FILENAME = 'E:\\d\\" + name +
                   "_log.ldf')";
        };
        EXPECT_EQ(number(error(files(a, "10"))), c.fileList);
        EXPECT_EQ(number(error(files(g, "11GB"))), c.tenGigabytes);
        EXPECT_EQ(error("CREATE DATABASE [" + b + "] COLLATE Cyrillic_General_CI_AS"), "");
        EXPECT_EQ(error("CREATE TABLE t" + std::to_string(n) + " (id int)"), "");  // in master
        Message m;
        session_ = engine_->openSession(b, &m);
        ASSERT_TRUE(session_) << m.text;
        EXPECT_EQ(number(error("CREATE DATABASE [c" + std::to_string(n) + "]")), c.fromUserDb);
        EXPECT_EQ(number(error("SELECT id FROM master.dbo.t" + std::to_string(n))), c.threePart);
        EXPECT_EQ(number(error("SELECT name FROM [" + b + "].sys.tables")), 0);  // its own name is fine
        EXPECT_EQ(number(error("USE [" + b + "]")), 0);
        EXPECT_EQ(number(error("USE master")), c.useOther);
    }
    engine_->setEdition(Edition::SqlDatabase);
    EXPECT_EQ(error("USE tempdb"),
              "40508: USE statement is not supported to switch between databases. Use a new connection to connect to a "
              "different database.");
    EXPECT_EQ(rows("SELECT SERVERPROPERTY('InstanceDefaultDataPath')"), std::vector<std::string>{"NULL"});
    EXPECT_EQ(error("SELECT name FROM sys.master_files").substr(0, 4), "208:");
    EXPECT_EQ(rows("SELECT IS_SRVROLEMEMBER('sysadmin'), IS_SRVROLEMEMBER('nosuch')"),
              std::vector<std::string>{"0|NULL"});
    // outside master SQL Database lists master and the current database
    Message m;
    session_ = engine_->openSession("b5", &m);
    ASSERT_TRUE(session_) << m.text;
    EXPECT_EQ(rows("SELECT name FROM sys.databases ORDER BY database_id"), (std::vector<std::string>{"master", "b5"}));
}

// A login's server role decides what it may create, open and drop; sys.databases lists every
// database to every login.
TEST_F(ServerTest, ServerRolesDecideCreateUseAndDrop) {
    struct Login {
        const char* name;
        ServerRole role;
    };
    const Login boss{"boss", ServerRole::SysAdmin}, maker{"maker", ServerRole::DbCreator},
        plain{"plain", ServerRole::Public};
    auto as = [&](const Login& l, const std::string& db = "master") {
        Message m;
        session_ = engine_->openSession(db, l.name, l.role, &m);
        return m.number ? std::to_string(m.number) + ": " + m.text : std::string();
    };
    ASSERT_EQ(as(boss), "");
    EXPECT_EQ(error("CREATE DATABASE bosses"), "");
    ASSERT_EQ(as(maker), "");
    EXPECT_EQ(error("CREATE DATABASE makers"), "");
    EXPECT_EQ(error("CREATE DATABASE spare"), "");

    struct Case {
        const Login* login;
        const char* db;
        bool opens;  // at login, by USE, and HAS_DBACCESS
    };
    const Case cases[] = {
        {&boss, "makers", true},   {&boss, "model", true},    {&maker, "makers", true}, {&maker, "bosses", false},
        {&maker, "msdb", true},    {&maker, "model", false},  {&plain, "master", true}, {&plain, "tempdb", true},
        {&plain, "makers", false}, {&plain, "bosses", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login->name) + " in " + c.db);
        std::string refused = as(*c.login, c.db);
        if (c.opens)
            EXPECT_EQ(refused, "");
        else
            EXPECT_EQ(refused, std::string("4060: Cannot open database \"") + c.db +
                                   "\" requested by the login. The login failed.");
        ASSERT_EQ(as(*c.login), "");
        EXPECT_EQ(rows(std::string("SELECT HAS_DBACCESS('") + c.db + "')"),
                  std::vector<std::string>{c.opens ? "1" : "0"});
        EXPECT_EQ(error(std::string("USE [") + c.db + "]"),
                  c.opens ? std::string()
                          : std::string("916: The server principal \"") + c.login->name +
                                "\" is not able to access the database \"" + c.db +
                                "\" under the current security context.");
        EXPECT_EQ(error(std::string("SELECT name FROM [") + c.db + "].sys.tables").substr(0, 4), c.opens ? "" : "916:");
        EXPECT_EQ(rows("SELECT COUNT(*) FROM sys.databases"), std::vector<std::string>{"7"});
    }

    ASSERT_EQ(as(plain), "");
    EXPECT_EQ(error("CREATE DATABASE mine"), "262: CREATE DATABASE permission denied in database 'master'.");
    EXPECT_EQ(error("DROP DATABASE makers"),
              "3701: Cannot drop the database 'makers', because it does not exist or you do not have permission.");
    EXPECT_EQ(rows("SELECT IS_SRVROLEMEMBER('sysadmin'), IS_SRVROLEMEMBER('dbcreator'), IS_SRVROLEMEMBER('public'), "
                   "IS_SRVROLEMEMBER('nosuch'), SUSER_SNAME(), USER_NAME()"),
              std::vector<std::string>{"0|0|1|NULL|plain|guest"});
    // sys.master_files shows rows only to logins that may create databases
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sys.master_files"), std::vector<std::string>{"0"});
    ASSERT_EQ(as(maker, "makers"), "");
    EXPECT_EQ(rows("SELECT IS_SRVROLEMEMBER('sysadmin'), IS_SRVROLEMEMBER('dbcreator'), USER_NAME()"),
              std::vector<std::string>{"0|1|dbo"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sys.master_files WHERE database_id = DB_ID('model')"),
              std::vector<std::string>{"2"});
    // dbcreator drops any database; the owner is kept across a restart
    ASSERT_EQ(as(maker), "");
    EXPECT_EQ(error("DROP DATABASE bosses"), "");
    reopen();
    EXPECT_EQ(as(maker, "makers"), "");
    EXPECT_EQ(as(plain, "spare"), "4060: Cannot open database \"spare\" requested by the login. The login failed.");
}
// ALTER DATABASE SET READ_ONLY refuses changes (3906); SET OFFLINE keeps the database listed but
// not opened (942, 4060 at login), across a restart, until SET ONLINE.
TEST_F(ServerTest, OfflineAndReadOnlyDatabases) {
    ASSERT_EQ(error("CREATE DATABASE shelf; CREATE TABLE shelf.dbo.t (id int); INSERT INTO shelf.dbo.t VALUES (1)"),
              "");
    EXPECT_EQ(error("ALTER DATABASE shelf SET READ_ONLY"), "");
    EXPECT_EQ(error("INSERT INTO shelf.dbo.t VALUES (2)"),
              "3906: Failed to update database \"shelf\" because the database is read-only.");
    EXPECT_EQ(error("CREATE TABLE shelf.dbo.u (id int)").substr(0, 5), "3906:");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM shelf.dbo.t"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT is_read_only, state_desc, DATABASEPROPERTYEX(name, 'Updateability') FROM sys.databases "
                   "WHERE name = 'shelf'"),
              std::vector<std::string>{"1|ONLINE|READ_ONLY"});

    // a session in the database holds it
    Message m;
    auto inside = engine_->openSession("shelf", &m);
    ASSERT_TRUE(inside) << m.text;
    EXPECT_EQ(error("ALTER DATABASE shelf SET OFFLINE"),
              "5061: ALTER DATABASE failed because a lock could not be placed on database 'shelf'. Try again later.");
    inside.reset();
    EXPECT_EQ(error("ALTER DATABASE shelf SET OFFLINE"), "");
    EXPECT_EQ(rows("SELECT state, state_desc, HAS_DBACCESS(name), DATABASEPROPERTYEX(name, 'Status') FROM "
                   "sys.databases WHERE name = 'shelf'"),
              std::vector<std::string>{"6|OFFLINE|0|OFFLINE"});
    EXPECT_EQ(error("USE shelf"), "942: Database 'shelf' cannot be opened because it is offline.");
    EXPECT_EQ(error("SELECT id FROM shelf.dbo.t").substr(0, 4), "942:");
    reopen();
    EXPECT_FALSE(engine_->openSession("shelf", &m));
    EXPECT_EQ(m.number, 4060);
    EXPECT_EQ(error("ALTER DATABASE master SET OFFLINE"), "5058: Option 'OFFLINE' cannot be set in database 'master'.");
    ASSERT_TRUE(session_ = engine_->openSession("master", "plain", ServerRole::Public, &m));
    EXPECT_EQ(error("ALTER DATABASE shelf SET ONLINE").substr(0, 5), "5011:");
    reopen();
    EXPECT_EQ(error("ALTER DATABASE shelf SET ONLINE; ALTER DATABASE shelf SET READ_WRITE"), "");
    EXPECT_EQ(error("INSERT INTO shelf.dbo.t VALUES (2)"), "");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM shelf.dbo.t"), std::vector<std::string>{"2"});
}

// A database snapshot holds its source as it was, refuses changes, names its source in
// sys.databases, and keeps the source from being dropped.
TEST_F(ServerTest, SnapshotsAreReadOnlyCopiesOfTheirSource) {
    ASSERT_EQ(error("CREATE DATABASE stock; USE stock; "
                    "CREATE TABLE item (id int IDENTITY(1,1) PRIMARY KEY, name varchar(10)); "
                    "INSERT INTO item (name) VALUES ('a'), ('b')"),
              "");
    ASSERT_EQ(error("CREATE VIEW v AS SELECT name FROM item"), "");
    ASSERT_EQ(error("USE master; CREATE DATABASE stock_snap ON (NAME = stock, FILENAME = 'E:\\snap\\stock.ss') "
                    "AS SNAPSHOT OF stock"),
              "");
    EXPECT_EQ(error("CREATE DATABASE other_snap ON (NAME = nosuch, FILENAME = 'E:\\snap\\other.ss') "
                    "AS SNAPSHOT OF stock"),
              "5127: All files must be specified for database snapshot creation. Missing the file \"stock\".");
    EXPECT_EQ(error("INSERT INTO stock.dbo.item (name) VALUES ('c')"), "");
    EXPECT_EQ(rows("SELECT name FROM stock_snap.dbo.v ORDER BY name"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM stock.dbo.item"), std::vector<std::string>{"3"});
    EXPECT_EQ(error("INSERT INTO stock_snap.dbo.item (name) VALUES ('d')"),
              "3906: Failed to update database \"stock_snap\" because the database is read-only.");
    EXPECT_EQ(rows("SELECT name, is_read_only, ISNULL(source_database_id - DB_ID('stock'), -1) FROM sys.databases "
                   "WHERE name LIKE 'stock%' ORDER BY name"),
              (std::vector<std::string>{"stock|0|-1", "stock_snap|1|0"}));
    EXPECT_EQ(rows("SELECT OBJECT_ID('stock.dbo.item') - OBJECT_ID('stock_snap.dbo.item')"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(error("DROP DATABASE stock"),
              "3709: Cannot drop the database while the database snapshot \"stock_snap\" refers to it. Drop that "
              "database first.");
    reopen();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM stock_snap.dbo.item"), std::vector<std::string>{"2"});
    EXPECT_EQ(error("DROP DATABASE stock_snap; DROP DATABASE stock"), "");
}

// Under a _CS_ or binary collation names of objects and columns, and data, compare with case; under
// a _CI_ one without. Each statement runs in a fresh database of that collation.
TEST_F(ServerTest, CaseSensitiveCollationsCompareNamesAndDataWithCase) {
    struct Case {
        const char* sql;
        const char* ci;   // rows ("a;b", columns "x|y") or "error N" under Cyrillic_General_CI_AS
        const char* cs;   // the same under Cyrillic_General_CS_AS
        const char* bin;  // under Latin1_General_BIN2 when it differs from cs
    };
    const Case cases[] = {
        {"SELECT COUNT(*) FROM клиент", "3", "error 208", nullptr},
        {"SELECT COUNT(*) FROM dbo.Клиент", "3", "3", nullptr},
        {"SELECT имя FROM Клиент WHERE Имя = 'a'", "A;a", "error 207", nullptr},
        {"SELECT k.Имя FROM Клиент AS k WHERE K.Имя = 'a'", "A;a", "error 4104", nullptr},
        {"SELECT Имя FROM Клиент WHERE Имя = 'B'", "b", "", nullptr},
        {"SELECT Имя FROM Клиент WHERE Имя LIKE 'B%'", "b", "", nullptr},
        {"SELECT Имя FROM Клиент WHERE Код = N'K1'", "b", "", nullptr},
        {"SELECT COUNT(DISTINCT Имя) FROM Клиент", "2", "3", nullptr},
        {"SELECT DISTINCT Имя FROM Клиент WHERE Имя <> 'b'", "A", "A;a", nullptr},
        {"SELECT COUNT(*) FROM Клиент GROUP BY Имя ORDER BY 1", "1;2", "1;1;1", nullptr},
        {"SELECT Имя FROM Клиент ORDER BY Имя", "A;a;b", "a;A;b", "A;a;b"},
        {"SELECT MIN(Имя) FROM Клиент", "A", "a", "A"},
        {"SELECT CHARINDEX('B', 'abc'), REPLACE('aAa', 'A', '-')", "2|---", "0|a-a", nullptr},
        {"CREATE UNIQUE INDEX ix ON Клиент (Имя)", "error 1505", "", nullptr},
        {"SELECT COUNT(*) FROM SYS.TABLES", "1", "error 208", nullptr},
        {"SELECT COUNT(*) FROM sys.tables WHERE name = 'клиент'", "1", "0", nullptr},
        {"SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES", "1", "1", nullptr},
        {"SELECT COUNT(*) FROM information_schema.tables", "1", "error 208", nullptr},
        {"SELECT OBJECT_ID('клиент') - OBJECT_ID('Клиент')", "0", "NULL", nullptr},
        {"CREATE TABLE клиент (id int)", "error 2714", "", nullptr},
        {"ALTER TABLE Клиент ADD CONSTRAINT ck CHECK (имя <> '')", "", "error 207", nullptr},
        {"EXEC SP_HELPFILE", "rows", "error 2812", nullptr},
        // names compare without trailing blanks (leading ones count) and keep them as written
        {"CREATE TABLE [Клиент ] (id int)", "error 2714", "error 2714", nullptr},
        {"SELECT COUNT(*) FROM [Клиент  ]", "3", "3", nullptr},
        {"SELECT COUNT(*) FROM [клиент ]", "3", "error 208", nullptr},
        {"SELECT COUNT(*) FROM [ Клиент]", "error 208", "error 208", nullptr},
        {"SELECT [Имя ] FROM [dbo ].Клиент WHERE Код = N'k1'", "b", "b", nullptr},
        {"SELECT OBJECT_ID(N'Клиент ') - OBJECT_ID(N'Клиент')", "0", "0", nullptr},
        {"ALTER TABLE Клиент ADD [Имя  ] int", "error 2705", "error 2705", nullptr},
        {"CREATE TABLE [t ] ([a ] int); SELECT DATALENGTH(name) FROM sys.tables WHERE name = 't'", "4", "4", nullptr},
        {"CREATE TABLE [t ] ([a ] int); INSERT INTO t (a) VALUES (7); SELECT [a] FROM [t]", "7", "7", nullptr},
    };
    const char* collations[] = {"Cyrillic_General_CI_AS", "Cyrillic_General_CS_AS", "Latin1_General_BIN2"};
    int n = 0;
    for (int which = 0; which < 3; ++which) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(collations[which]) + ": " + c.sql);
            std::string db = "c" + std::to_string(++n);
            ASSERT_EQ(error("USE master; CREATE DATABASE " + db + " COLLATE " + collations[which]), "");
            ASSERT_EQ(
                error("USE " + db + "; CREATE TABLE Клиент (Код nvarchar(5) NOT NULL PRIMARY KEY, Имя varchar(10))"),
                "");
            ASSERT_EQ(error("INSERT INTO Клиент (Код, Имя) VALUES (N'k1', 'b'), (N'k2', 'A'), (N'k3', 'a')"), "");
            std::string want = which == 0 ? c.ci : which == 2 && c.bin ? c.bin : c.cs;
            std::vector<std::string> got;
            std::string err;
            bool resultSet = false;
            for (auto& i : engine_->execute(*session_, c.sql, {})) {
                if (i.kind == Item::Kind::Message && i.message.cls > 10 && err.empty())
                    err = "error " + std::to_string(i.message.number);
                if (i.kind == Item::Kind::ResultSet) {
                    resultSet = true;
                    got.clear();
                    for (auto& r : i.rows) {
                        std::string line;
                        for (size_t k = 0; k < r.size(); ++k)
                            line += (k ? "|" : "") + (r[k].isNull()                      ? std::string("NULL")
                                                      : r[k].kind == Value::Kind::String ? r[k].s
                                                                                         : std::to_string(r[k].i));
                        got.push_back(line);
                    }
                }
            }
            std::string shown = err;
            for (size_t k = 0; k < got.size() && err.empty(); ++k) shown += (k ? ";" : "") + got[k];
            if (want == "rows")
                EXPECT_TRUE(err.empty() && resultSet && !got.empty()) << shown;
            else
                EXPECT_EQ(shown, want);
        }
    }
}

// Database names follow the server's collation, parameter names too.
TEST_F(ServerTest, ACaseSensitiveServerComparesDatabaseAndParameterNamesWithCase) {
    ASSERT_TRUE(engine_->setServerCollation("Cyrillic_General_CS_AS"));
    Message m;
    session_ = engine_->openSession("", &m);  // in master, now of the server's new collation
    EXPECT_EQ(error("CREATE DATABASE Shop"), "");
    // (its files need other names: the default folder is a Windows one, where names ignore case)
    EXPECT_EQ(error("CREATE DATABASE shop ON (NAME = shop, FILENAME = 'D:\\SQL\\DATA\\shop2.mdf') "
                    "LOG ON (NAME = shop_log, FILENAME = 'D:\\SQL\\DATA\\shop2_log.ldf')"),
              "");
    EXPECT_EQ(rows("SELECT name FROM sys.databases WHERE name LIKE '%hop' ORDER BY name"),
              (std::vector<std::string>{"shop", "Shop"}));
    EXPECT_EQ(error("USE SHOP").substr(0, 4), "911:");
    EXPECT_EQ(error("USE MASTER").substr(0, 4), "911:");
    EXPECT_EQ(rows("SELECT DB_ID('Shop') - DB_ID('shop'), HAS_DBACCESS('SHOP')"), std::vector<std::string>{"-1|NULL"});
    Param p;
    p.name = "@P1";
    p.type.type = Type::Int;
    p.value = Value::integer(5);
    std::string bad;
    for (auto& i : engine_->execute(*session_, "SELECT @p1", {p}))
        if (i.kind == Item::Kind::Message && i.message.cls > 10) bad = std::to_string(i.message.number);
    EXPECT_EQ(bad, "137");
    // trailing blanks do not count in database names either
    EXPECT_EQ(error("USE [Shop  ]; USE master"), "");
    EXPECT_EQ(error("CREATE DATABASE [Shop ]").substr(0, 5), "1801:");
    EXPECT_EQ(error("USE [SHOP ]").substr(0, 4), "911:");
    // the system databases follow the server's collation: their objects' names too
    EXPECT_EQ(error("USE tempdb; CREATE TABLE T (id int); CREATE TABLE t (id int)"), "");
    // after a restart on a server that ignores case the names are one again
    EXPECT_EQ(error("USE master; DROP DATABASE shop"), "");
    reopen();
    EXPECT_EQ(error("USE SHOP"), "");
}

}  // namespace
