// The stand-in's T-SQL engine through its API: statements, errors with SQL Server's numbers,
// conversions, identity rules, constraints, persistence, describe() and concurrent sessions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine.h"

using namespace standin;
using ::testing::ElementsAre;

namespace {

std::string tempDir() {
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::random_device rd;
    std::string dir = base + "/standin_sql_" + std::to_string(rd()) + std::to_string(rd());
    std::filesystem::create_directories(dir);
    return dir;
}

std::string text(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Null: return "NULL";
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Float: {
        char buf[64];
        snprintf(buf, sizeof buf, "%g", v.f);
        return buf;
    }
    case Value::Kind::Decimal: {
        __int128 u = v.dec < 0 ? -v.dec : v.dec;
        std::string d;
        do {
            d.insert(d.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
            u /= 10;
        } while (u > 0);
        if (v.scale > 0) {
            while (static_cast<int>(d.size()) <= v.scale) d.insert(d.begin(), '0');
            d.insert(d.size() - v.scale, ".");
        }
        return (v.dec < 0 ? "-" : "") + d;
    }
    case Value::Kind::String: return v.s;
    case Value::Kind::DateTime: {
        char buf[64];
        long long ms = (v.dt.nanos + 500000) / 1000000;
        snprintf(buf, sizeof buf, "%04d-%02d-%02d %02lld:%02lld:%02lld.%03lld", v.dt.year, v.dt.month, v.dt.day,
                 ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        return buf;
    }
    }
    return "?";
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tempDir();
        reopen();
    }
    void TearDown() override {
        sessions_.clear();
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
        ASSERT_TRUE(session_);
    }

    std::vector<Item> run(const std::string& sql, const std::vector<Param>& params = {}) {
        return engine_->execute(*session_, sql, params);
    }
    // The numbers of the errors (class above 10) a batch produced, in order.
    static std::vector<int> errors(const std::vector<Item>& items) {
        std::vector<int> out;
        for (auto& i : items)
            if (i.kind == Item::Kind::Message && i.message.cls > 10) out.push_back(i.message.number);
        return out;
    }
    static std::string firstErrorText(const std::vector<Item>& items) {
        for (auto& i : items)
            if (i.kind == Item::Kind::Message && i.message.cls > 10) return i.message.text;
        return "";
    }
    // Runs a batch that must succeed.
    std::vector<Item> ok(const std::string& sql, const std::vector<Param>& params = {}) {
        auto items = run(sql, params);
        EXPECT_TRUE(errors(items).empty()) << sql << "\n -> " << firstErrorText(items);
        return items;
    }
    int error(const std::string& sql, const std::vector<Param>& params = {}) {
        auto e = errors(run(sql, params));
        return e.empty() ? 0 : e[0];
    }
    // The rows of the last result set of a batch, each as "a|b|c".
    std::vector<std::string> rows(const std::string& sql, const std::vector<Param>& params = {}) {
        auto items = ok(sql, params);
        std::vector<std::string> out;
        for (auto& i : items)
            if (i.kind == Item::Kind::ResultSet) {
                out.clear();
                for (auto& r : i.rows) {
                    std::string line;
                    for (size_t k = 0; k < r.size(); ++k) line += (k ? "|" : "") + text(r[k]);
                    out.push_back(line);
                }
            }
        return out;
    }
    std::string one(const std::string& sql, const std::vector<Param>& params = {}) {
        auto r = rows(sql, params);
        return r.empty() ? "<no rows>" : r[0];
    }

    Param param(const std::string& name, const std::string& decl, Value v) {
        std::vector<Param> p;
        Message m;
        EXPECT_TRUE(engine_->parseDeclaration(name + " " + decl, p, &m)) << m.text;
        p.at(0).value = std::move(v);
        return p[0];
    }

    std::string dir_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Session> session_;
    std::vector<std::unique_ptr<Session>> sessions_;
};

const char* kSchema =
    "CREATE DATABASE [Shop]\n"
    "USE [Shop]\n"
    "CREATE TABLE [dbo].[grp](\n"
    "\t[id] [int] NOT NULL,\n"
    "\t[name] [varchar](20) NOT NULL,\n"
    " CONSTRAINT [PK_grp] PRIMARY KEY CLUSTERED ([id] ASC)WITH (PAD_INDEX  = OFF, IGNORE_DUP_KEY = OFF) ON [PRIMARY],\n"
    " CONSTRAINT [UQ_grp_name] UNIQUE NONCLUSTERED ([name] ASC) ON [PRIMARY]\n"
    ") ON [PRIMARY]\n"
    "CREATE TABLE [dbo].[item](\n"
    "\t[id] [int] IDENTITY(1,1) NOT NULL,\n"
    "\t[grp_id] [int] NULL,\n"
    "\t[code] [char](4) NOT NULL,\n"
    "\t[price] [decimal](10, 2) NULL,\n"
    "\t[qty] [smallint] NULL,\n"
    "\t[note] [nvarchar](10) NULL,\n"
    "\t[made] [datetime] NULL,\n"
    "\t[flag] [bit] NOT NULL,\n"
    " CONSTRAINT [PK_item] PRIMARY KEY CLUSTERED ([id] ASC)\n"
    ") ON [PRIMARY]\n"
    "ALTER TABLE [dbo].[item] ADD  CONSTRAINT [DF_item_flag]  DEFAULT ((0)) FOR [flag]\n"
    "ALTER TABLE [dbo].[item]  WITH CHECK ADD  CONSTRAINT [FK_item_grp] FOREIGN KEY([grp_id])\n"
    "REFERENCES [dbo].[grp] ([id])\n"
    "ALTER TABLE [dbo].[item] CHECK CONSTRAINT [FK_item_grp]\n"
    "ALTER TABLE [dbo].[item] WITH CHECK ADD CONSTRAINT [CK_item_qty] CHECK (([qty]>=(0)))\n"
    "CREATE UNIQUE NONCLUSTERED INDEX [IX_item_code] ON [dbo].[item] ([code] ASC) WITH (PAD_INDEX = OFF) ON [PRIMARY]\n"
    "INSERT INTO grp (id, name) VALUES (1, 'one'), (2, 'two')\n";

TEST_F(EngineTest, DatabasesUseAndHelpfile) {
    auto items = ok("CREATE DATABASE [Plain]");
    EXPECT_EQ(error("CREATE DATABASE plain"), 1801);
    EXPECT_EQ(firstErrorText(run("CREATE DATABASE plain")),
              "Database 'plain' already exists. Choose a different database name.");
    EXPECT_EQ(rows("SELECT name\r\nFROM sysdatabases\r\nORDER BY 1"),
              (std::vector<std::string>{"master", "model", "msdb", "Plain", "tempdb"}));
    EXPECT_EQ(rows("SELECT name FROM master..sysdatabases WHERE name = 'PLAIN'").size(), 1u);

    items = ok("USE plain");
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0].kind, Item::Kind::DatabaseChanged);
    EXPECT_EQ(items[0].newDatabase, "Plain");
    EXPECT_EQ(items[1].message.number, 5701);
    EXPECT_EQ(items[1].message.text, "Changed database context to 'Plain'.");
    EXPECT_EQ(session_->database(), "Plain");
    EXPECT_EQ(error("USE nosuch"), 911);

    // sp_helpfile: SQL Server's columns, the default files beside master's
    items = ok("EXEC sp_helpfile");
    ASSERT_EQ(items[0].kind, Item::Kind::ResultSet);
    std::vector<std::string> names;
    for (auto& c : items[0].columns) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"name", "fileid", "filename", "filegroup", "size", "maxsize", "growth",
                                               "usage"}));
    ASSERT_EQ(items[0].rows.size(), 2u);
    EXPECT_EQ(items[0].rows[0][0].s, "Plain");
    EXPECT_EQ(items[0].rows[0][2].s.substr(0, 21), "D:\\SQL\\DATA\\Plain.mdf");
    EXPECT_EQ(items[0].rows[1][7].s, "log only");

    ok("CREATE DATABASE [Вуз] ON (NAME = [Вуз], FILENAME = 'E:\\d\\Вуз.mdf', SIZE = 20) "
       "LOG ON (NAME = [Вуз_Log], FILENAME = 'E:\\d\\Вуз_Log.ldf', SIZE = 5)");
    ok("USE [Вуз]");
    EXPECT_EQ(rows("EXEC sp_helpfile"),
              (std::vector<std::string>{"Вуз|1|E:\\d\\Вуз.mdf" + std::string(260 - 12, ' ') +
                                            "|PRIMARY|20480 KB|Unlimited|65536 KB|data only",
                                        "Вуз_Log|2|E:\\d\\Вуз_Log.ldf" + std::string(260 - 16, ' ') +
                                            "|NULL|5120 KB|2147483648 KB|65536 KB|log only"}));
    ok("USE master");
    auto master = rows("EXEC sp_helpfile");
    ASSERT_EQ(master.size(), 2u);
    EXPECT_EQ(master[0].substr(0, 31), "master|1|D:\\SQL\\DATA\\master.mdf");
    EXPECT_EQ(error("CREATE DATABASE other ON (NAME = x, FILENAME = 'E:\\d\\Вуз.mdf')"), 5170);

    ok("DROP DATABASE Plain");
    EXPECT_EQ(error("DROP DATABASE Plain"), 3701);
    EXPECT_EQ(error("DROP DATABASE master"), 3708);
}

TEST_F(EngineTest, SessionSettingsAreAccepted) {
    ok("SET ANSI_NULLS ON\nSET QUOTED_IDENTIFIER ON\nSET ANSI_PADDING ON\nSET NOCOUNT OFF\nSET ANSI_WARNINGS ON\n"
       "SET ARITHABORT ON\nSET CONCAT_NULL_YIELDS_NULL ON\nSET XACT_ABORT OFF\nSET IMPLICIT_TRANSACTIONS OFF\n"
       "SET TEXTSIZE 2147483647\nSET DATEFORMAT ymd\nSET DATEFIRST 1\nSET LANGUAGE us_english\n"
       "SET TRANSACTION ISOLATION LEVEL READ COMMITTED\nSET ANSI_NULL_DFLT_ON ON; SET CURSOR_CLOSE_ON_COMMIT OFF");
    EXPECT_EQ(error("SET NOSUCH ON"), 195);
    EXPECT_EQ(one("SELECT @@DATEFIRST"), "1");
}

// Statements that must fail with SQL Server's number, and never half-succeed.
TEST_F(EngineTest, ErrorNumbers) {
    ok(kSchema);
    struct Case {
        const char* sql;
        int number;
    };
    const Case cases[] = {
        {"PRINT 1 SELEC 1", 102},
        {"SELEC 1", 2812},  // a batch's first word that is no keyword names a procedure
        {"SELECT * FROM", 156},
        {"SELECT 1 FROM grp WHERE", 156},
        {"CREATE TABLE t (a int) x", 102},
        {"SELECT * FROM grp ORDER", 156},
        {"SELECT * FROM grp ORDER BY", 156},
        {"INSERT INTO grp VALUES (1,", 102},
        {"DELETE grp WHERE WHERE id = 1", 156},
        {"SELECT * FROM nosuch", 208},
        {"INSERT INTO nosuch (a) VALUES (1)", 208},
        {"SELECT nosuch FROM grp", 207},
        {"INSERT INTO grp (id, nosuch) VALUES (1, 2)", 207},
        {"CREATE TABLE grp (a int)", 2714},
        {"CREATE TABLE [dbo].[PK_grp] (a int)", 2714},
        {"DROP TABLE nosuch", 3701},
        {"INSERT INTO grp VALUES (5)", 213},
        {"INSERT INTO grp (id, name) VALUES (5)", 109},
        {"INSERT INTO grp (id) VALUES (5, 'x')", 110},
        {"INSERT INTO grp (id, name) SELECT 5", 120},
        {"INSERT INTO grp (id) SELECT 5, 'x'", 121},
        {"SELECT @P1", 137},
        {"SET IDENTITY_INSERT grp ON", 8106},
        {"SET IDENTITY_INSERT nosuch ON", 1088},
        {"EXEC sp_nosuch", 2812},
        {"SELECT nosuchfn(1)", 195},
        {"COMMIT", 3902},
        {"ROLLBACK", 3903},
        {"SELECT 1/0", 8134},
        {"DROP TABLE grp", 3726},
        {"SELECT name, COUNT(*) FROM grp", 8120},
        {"SELECT id, COUNT(*) FROM grp GROUP BY name", 8120},
        {"SELECT id FROM grp WHERE id IN (SELECT id, name FROM grp)", 116},
        {"SELECT (SELECT id, name FROM grp WHERE id = 1) FROM grp", 116},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(error(c.sql), c.number);
    }
    EXPECT_EQ(rows("SELECT id FROM grp ORDER BY id"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(firstErrorText(run("PRINT 1 SELEC 1")), "Incorrect syntax near 'SELEC'.");
    EXPECT_EQ(firstErrorText(run("SELECT * FROM nosuch")), "Invalid object name 'nosuch'.");
    EXPECT_EQ(firstErrorText(run("SELECT x FROM [dbo].[grp]")), "Invalid column name 'x'.");
    EXPECT_EQ(firstErrorText(run("DELETE grp WHERE WHERE id = 1")), "Incorrect syntax near the keyword 'WHERE'.");
}

// One VALUES list holds at most 1,000 rows: 1,000 are stored, 1,001 are refused whole with 10738.
TEST_F(EngineTest, ValuesListOfAtMostAThousandRows) {
    ok("CREATE TABLE many (n int NOT NULL)");
    auto insertOf = [](int rows) {
        std::string sql = "INSERT INTO many (n) VALUES (0)";
        for (int i = 1; i < rows; ++i) sql += ",(" + std::to_string(i) + ")";
        return sql;
    };
    EXPECT_EQ(error(insertOf(1001)), 10738);
    EXPECT_EQ(one("SELECT COUNT(*) FROM many"), "0");
    EXPECT_EQ(error(insertOf(1000)), 0);
    EXPECT_EQ(one("SELECT COUNT(*) FROM many"), "1000");
}

// Types that take no size accept none, say so with SQL Server's error 2716, and keep their fixed
// precision and scale; an unknown type name is 2715.
TEST_F(EngineTest, TypesWithoutASize) {
    for (const char* type : {"int", "INTEGER", "smallint", "tinyint", "bigint", "bit", "money", "smallmoney", "real",
                             "text", "ntext", "datetime", "smalldatetime", "date", "[sys].[int]"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(error(std::string("CREATE TABLE sized (c ") + type + "(5) NULL)"), 2716);
        EXPECT_EQ(error(std::string("CREATE TABLE plain (c ") + type + " NULL) DROP TABLE plain"), 0);
    }
    EXPECT_EQ(firstErrorText(run("CREATE TABLE sized (c int(5))")),
              "Column, parameter, or variable #1: Cannot specify a column width on data type INT.");
    EXPECT_EQ(error("CREATE TABLE unknown (c integer2 NULL)"), 2715);
    EXPECT_EQ(rows("SELECT CAST(12.34567 AS money), CAST(-3.99995 AS smallmoney)"),
              (std::vector<std::string>{"12.3457|-4.0000"}));
}

// Input that could exhaust the parser's stack or overflow its numbers is refused, not crashed on.
TEST_F(EngineTest, HostileInputIsRefused) {
    EXPECT_EQ(error("SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')')), 191);
    std::string minus;
    for (int k = 0; k < 20000; ++k) minus += "- ";
    EXPECT_EQ(error("SELECT " + minus + "1"), 191);
    std::string ifs;
    for (int k = 0; k < 5000; ++k) ifs += "IF 1=1 ";
    EXPECT_EQ(error(ifs + "SELECT 1"), 191);
    EXPECT_NE(error("CREATE TABLE big (a int IDENTITY(99999999999999999999999, 1))"), 0);
    EXPECT_NE(error("SELECT 1 WHERE 'a' = N'" + std::string(1 << 20, 'x')), 0);
    EXPECT_EQ(one("SELECT 1"), "1");
}

// Chains of binary operators build left-deep trees: a chain too long for the stack gets SQL Server's 8631 for that
// batch, one that fits is evaluated (and, under the sanitizer build, shows that the bound leaves room on the stack).
TEST_F(EngineTest, LongOperatorChainsAreRefusedOrEvaluated) {
    auto chain = [](const std::string& term, const std::string& op, int terms) {
        std::string sql;
        sql.reserve(static_cast<size_t>(terms) * (term.size() + op.size() + 2));
        for (int k = 0; k < terms; ++k) sql += (k ? " " + op + " " : "") + term;
        return sql;
    };
    struct Case {
        const char* term;
        const char* op;
        bool predicate;
    };
    const Case cases[] = {{"1", "+", false},   {"1", "-", false},    {"1", "*", false},  {"1", "/", false},
                          {"1", "%", false},   {"1", "&", false},    {"1", "|", false},  {"1", "^", false},
                          {"'a'", "+", false}, {"1=1", "AND", true}, {"1=0", "OR", true}};
    for (const Case& c : cases) {
        std::string huge = chain(c.term, c.op, 100000);
        std::string sql = c.predicate ? "SELECT 1 WHERE " + huge : "SELECT " + huge;
        EXPECT_EQ(error(sql), 8631) << c.op;
    }
    EXPECT_EQ(error("SELECT 1 WHERE EXISTS (SELECT 1 WHERE " + chain("1=1", "AND", 100000) + ")"), 8631);
    // Comparisons do not chain in T-SQL.
    EXPECT_EQ(error("SELECT 1 WHERE " + chain("1", "<", 100000)), 102);
    EXPECT_EQ(error("SELECT 1 WHERE 1 = 1 = 1"), 102);
    EXPECT_EQ(error("SELECT 1 WHERE NULL IS NULL IS NULL"), 156);
    EXPECT_EQ(one("SELECT " + chain("1", "+", 3001)), "3001");
    EXPECT_EQ(one("SELECT LEN(" + chain("'a'", "+", 3001) + ")"), "3001");
    EXPECT_EQ(one("SELECT 2 WHERE " + chain("1=1", "AND", 1500)), "2");
    EXPECT_EQ(one("SELECT 3 WHERE " + chain("1=0", "OR", 1499) + " OR 1=1"), "3");
    // Chains inside chains count together: each part fits, the whole does not.
    EXPECT_EQ(one("SELECT " + chain("1", "+", 2000)), "2000");
    EXPECT_EQ(error("SELECT (" + chain("1", "+", 2000) + ") * (" + chain("1", "+", 2000) + ")"), 8631);
    // A long IN list is a list, not a chain.
    EXPECT_EQ(one("SELECT 4 WHERE 5 IN (" + chain("1", ",", 20000) + ", 5)"), "4");
    EXPECT_EQ(one("SELECT 1"), "1");
}

TEST_F(EngineTest, NamesLongerThan128CharactersAreRefused) {
    std::string n128, n129;
    for (int k = 0; k < 128; ++k) n128 += "я";
    n129 = n128 + "z";
    ok("CREATE TABLE [" + n128 + "] (id int NULL)");
    const std::string tooLong[] = {"CREATE TABLE [" + n129 + "] (id int NULL)",
                                   "CREATE TABLE " + n129 + " (id int NULL)", "SELECT 1 AS \"" + n129 + "\"",
                                   "SELECT @" + std::string(128, 'v'), "CREATE DATABASE [" + n129 + "]"};
    for (const auto& sql : tooLong) EXPECT_EQ(error(sql), 103) << sql.substr(0, 40);
    EXPECT_EQ(firstErrorText(run(tooLong[0])),
              "The identifier that starts with '" + n128 + "' is too long. Maximum length is 128.");
    // The length is counted in UTF-16 units: a character outside the BMP counts two.
    std::string astral64, astral128;
    for (int k = 0; k < 64; ++k) astral64 += "😀";
    astral128 = astral64 + astral64;
    ok("CREATE TABLE [" + astral64 + "] (id int NULL)");
    EXPECT_EQ(error("CREATE TABLE [" + n128.substr(0, 2 * 127) + "😀] (id int NULL)"), 103);
    EXPECT_EQ(error("CREATE TABLE [" + astral64 + "z] (id int NULL)"), 103);
    EXPECT_EQ(firstErrorText(run("CREATE TABLE [" + astral128 + "] (id int NULL)")),
              "The identifier that starts with '" + astral64 + "' is too long. Maximum length is 128.");
    EXPECT_EQ(error("BEGIN TRAN; SAVE TRAN [" + astral64.substr(0, 4 * 16) + "z]"), 103);
}

// INSERT BULK names a table, its columns and options; the rows that follow go in as one statement, and only
// right after it.
TEST_F(EngineTest, InsertBulkAndItsRows) {
    ok("CREATE TABLE b (id int IDENTITY(1,1) PRIMARY KEY, name varchar(5) NOT NULL, qty int NULL DEFAULT 5)");
    EXPECT_EQ(error("INSERT BULK nosuch (id int)"), 208);
    EXPECT_EQ(error("INSERT BULK b (nosuch int)"), 207);
    EXPECT_EQ(error("INSERT BULK b (id int) WITH (NOSUCH)"), 102);
    EXPECT_EQ(error("INSERT BULK b (id)"), 102);
    std::vector<Param> cols(3);
    const char* names[] = {"id", "name", "qty"};
    for (int k = 0; k < 3; ++k) {
        cols[k].name = names[k];
        cols[k].type.type = k == 1 ? Type::VarChar : Type::Int;
        cols[k].type.length = 10;
    }
    auto load = [&](std::vector<std::vector<Value>> rows) {
        std::vector<int> numbers;
        int64_t count = -1;
        for (auto& i : engine_->bulkLoad(*session_, cols, rows)) {
            if (i.kind == Item::Kind::Message && i.message.cls > 10) numbers.push_back(i.message.number);
            if (i.kind == Item::Kind::Done && i.hasCount) count = i.count;
        }
        return std::make_pair(numbers, count);
    };
    auto row = [](int64_t id, const char* name, bool nullQty) {
        return std::vector<Value>{Value::integer(id), Value::string(name), nullQty ? Value::null() : Value::integer(1)};
    };
    // rows without an INSERT BULK just before are refused
    EXPECT_EQ(load({row(1, "a", false)}).first, std::vector<int>{50000});
    ok("INSERT BULK b (id int, name varchar(10) COLLATE Latin1_General_CI_AS, qty int) WITH (TABLOCK, ROWS_PER_BATCH = "
       "10, KILOBYTES_PER_BATCH = 5, ORDER (id ASC), KEEP_NULLS, KEEPIDENTITY, FIRE_TRIGGERS)");
    ok("SELECT 1");
    EXPECT_EQ(load({row(1, "a", false)}).first, std::vector<int>{50000});
    ok("INSERT BULK b (id int, name varchar(10), qty int) WITH (KEEPIDENTITY, KEEP_NULLS)");
    EXPECT_EQ(load({row(7, "a", true), row(8, "b", false)}), std::make_pair(std::vector<int>{}, int64_t(2)));
    ok("INSERT BULK b (id int, name varchar(10), qty int)");
    EXPECT_EQ(load({row(7, "c", true)}), std::make_pair(std::vector<int>{}, int64_t(1)));
    // a value too long for its column ends the load; the rows before it are undone
    ok("INSERT BULK b (id int, name varchar(10), qty int)");
    EXPECT_EQ(load({row(1, "d", true), row(1, "toolong", true)}).first, std::vector<int>{8152});
    EXPECT_EQ(rows("SELECT id, name, qty FROM b ORDER BY id"),
              (std::vector<std::string>{"7|a|NULL", "8|b|1", "9|c|5"}));
}

// Database file names always fit the file system, whatever the database's name; a file that cannot be read is
// left out at start-up and the others are served; a CREATE DATABASE that fails leaves no file behind.
TEST_F(EngineTest, LongDatabaseNamesAndBadFiles) {
    std::string cyrillic41, cyrillic128;
    for (int k = 0; k < 41; ++k) cyrillic41 += "Ж";
    for (int k = 0; k < 128; ++k) cyrillic128 += "ы";
    ok("CREATE DATABASE [Plain]");
    for (const std::string& name : {cyrillic41, cyrillic128, std::string(128, 'q')}) {
        ok("CREATE DATABASE [" + name + "]");
        ok("USE [" + name + "]");
        ok("CREATE TABLE kept (id int NULL)");
        ok("INSERT INTO kept (id) VALUES (" + std::to_string(name.size()) + ")");
        ok("USE master");
    }
    std::ofstream(dir_ + "/broken.sqlite") << std::string(5000, '\x7f');
    reopen();
    for (const std::string& name : {cyrillic41, cyrillic128, std::string(128, 'q')})
        EXPECT_EQ(one("SELECT id FROM [" + name + "].dbo.kept"), std::to_string(name.size()));
    EXPECT_EQ(one("SELECT COUNT(*) FROM sysdatabases"), "8");
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_LE(entry.path().filename().string().size() + 4, 255u) << entry.path();  // room for "-wal"

    // A file of that name cannot be made (a folder is in its place): the statement fails, nothing is left.
    std::string blocked = "Blocked";
    std::filesystem::create_directories(dir_ + "/blocked.sqlite/inside");
    auto before = std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator());
    EXPECT_EQ(errors(run("CREATE DATABASE [" + blocked + "]")), (std::vector<int>{5123, 1802}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), before);
    EXPECT_EQ(rows("SELECT name FROM sysdatabases WHERE name = 'Blocked'").size(), 0u);
    std::filesystem::remove_all(dir_ + "/blocked.sqlite");
    ok("CREATE DATABASE [" + blocked + "]");
    reopen();
    EXPECT_EQ(rows("SELECT name FROM sysdatabases WHERE name = 'Blocked'").size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/broken.sqlite"));  // left as it was

    // A file whose name reads but whose rows do not is found out when the database is first used:
    // start-up serves the rest, the use fails as for an unknown database, the file stays.
    ok("CREATE DATABASE late USE late CREATE TABLE kept (id int NULL) INSERT INTO kept (id) VALUES (1) USE master");
    session_.reset();
    engine_.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/late.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "DROP TABLE ddl", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE ddl (seq INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    reopen();
    EXPECT_EQ(rows("SELECT name FROM sysdatabases WHERE name = 'late'").size(), 1u);
    EXPECT_NE(error("SELECT id FROM late.dbo.kept"), 0);
    EXPECT_EQ(rows("SELECT name FROM sysdatabases WHERE name = 'late'").size(), 0u);
    EXPECT_EQ(one("SELECT COUNT(*) FROM [Plain].sys.tables"), "0");
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/late.sqlite"));
}

// Batches of random tokens: every reply that has items ends with a Done item and an error is never without its
// message; nothing crashes and the engine keeps answering.
TEST_F(EngineTest, RandomBatchesAlwaysGetAnAnswer) {
    ok(kSchema);
    // clang-format off
    const char* words[] = {"SELECT", "INSERT", "INTO", "VALUES", "FROM", "WHERE", "DELETE", "UPDATE", "SET", "CREATE",
                           "TABLE", "VIEW", "INDEX", "ON", "ALTER", "ADD", "CONSTRAINT", "PRIMARY", "KEY", "FOREIGN",
                           "REFERENCES", "CHECK", "DEFAULT", "FOR", "DROP", "USE", "IF", "EXISTS", "NOT", "NULL", "AND",
                           "OR", "IS", "IN", "LIKE", "BETWEEN", "ORDER", "BY", "GROUP", "TOP", "COUNT", "(", ")", ",",
                           "*", "=", "<>", "<", "+", "-", "/", "1", "0", "2.5", "'x'", "N'я'", "@P1", "@@IDENTITY", "grp",
                           "item", "id", "name", "code", "qty", "[dbo]", ".", "int", "varchar(5)", "decimal(5,2)",
                           "IDENTITY", "BEGIN", "END", "TRAN", "COMMIT", "ROLLBACK", "EXEC", "sp_helpfile", ";", "CASE",
                           "WHEN", "THEN", "ELSE", "CAST", "AS", "JOIN", "LEFT", "DISTINCT", "UNIQUE", "CLUSTERED"};
    // clang-format on
    std::mt19937 rng(12345);
    std::vector<Param> p = {param("@P1", "INT", Value::integer(1))};
    for (int n = 0; n < 3000; ++n) {
        std::string sql;
        int len = 1 + static_cast<int>(rng() % 14);
        for (int k = 0; k < len; ++k) sql += std::string(words[rng() % (sizeof words / sizeof *words)]) + " ";
        auto items = run(sql, p);
        if (items.empty()) continue;  // nothing ran (only semicolons, an IF whose condition was false)
        EXPECT_EQ(items.back().kind, Item::Kind::Done) << sql;
        for (auto& i : items)
            if (i.kind == Item::Kind::Done && i.error) {
                bool hasMessage = false;
                for (auto& m : items) hasMessage = hasMessage || (m.kind == Item::Kind::Message && m.message.cls > 10);
                EXPECT_TRUE(hasMessage) << sql;
            }
    }
    engine_->execute(*session_, "IF @@TRANCOUNT > 0 ROLLBACK", {});
    EXPECT_EQ(one("SELECT 1"), "1");
}

TEST_F(EngineTest, CompileErrorRunsNothingOfTheBatch) {
    ok(kSchema);
    auto items = run("INSERT INTO grp (id, name) VALUES (3, 'three')\nSELEC 1");
    EXPECT_EQ(errors(items), std::vector<int>{102});
    EXPECT_EQ(one("SELECT COUNT(*) FROM grp"), "2");
}

TEST_F(EngineTest, BatchOfStatementsWithCommentsAndDoneCounts) {
    auto items = ok("CREATE TABLE t (a int, b varchar(10)) -- a comment\n"
                    "/* block /* nested */ comment */ INSERT INTO t VALUES (1, 'x'); INSERT INTO t VALUES (2, 'y')\n"
                    "SELECT a, b FROM t ORDER BY a DESC DELETE FROM t WHERE a = 1");
    std::vector<int64_t> counts;
    for (auto& i : items)
        if (i.kind == Item::Kind::Done && i.hasCount) counts.push_back(i.count);
    EXPECT_EQ(counts, (std::vector<int64_t>{1, 1, 2, 1}));
    EXPECT_EQ(rows("SELECT * FROM t"), (std::vector<std::string>{"2|y"}));
    items = ok("SET NOCOUNT ON INSERT INTO t VALUES (3, 'z')");
    for (auto& i : items) {
        if (i.kind == Item::Kind::Done) {
            EXPECT_FALSE(i.hasCount);
        }
    }
}

TEST_F(EngineTest, ConstraintViolationsEndOnlyTheStatement) {
    ok(kSchema);
    struct Case {
        const char* sql;
        int number;
        const char* text;
    };
    const Case cases[] = {
        {"INSERT INTO grp (id, name) VALUES (1, 'uno')", 2627,
         "Violation of PRIMARY KEY constraint 'PK_grp'. Cannot insert duplicate key in object 'dbo.grp'. The duplicate "
         "key value is (1)."},
        {"INSERT INTO grp (id, name) VALUES (3, 'ONE ')", 2627,
         "Violation of UNIQUE KEY constraint 'UQ_grp_name'. Cannot insert duplicate key in object 'dbo.grp'. The "
         "duplicate key value is (ONE )."},
        {"INSERT INTO grp (id) VALUES (3)", 515,
         "Cannot insert the value NULL into column 'name', table 'Shop.dbo.grp'; column does not allow nulls. INSERT "
         "fails."},
        {"INSERT INTO item (grp_id, code) VALUES (9, 'a')", 547,
         "The INSERT statement conflicted with the FOREIGN KEY constraint \"FK_item_grp\". The conflict occurred in "
         "database \"Shop\", table \"dbo.grp\", column 'id'."},
        {"INSERT INTO item (code, qty) VALUES ('a', -1)", 547,
         "The INSERT statement conflicted with the CHECK constraint \"CK_item_qty\". The conflict occurred in database "
         "\"Shop\", table \"dbo.item\", column 'qty'."},
        {"INSERT INTO item (id, code) VALUES (7, 'a')", 544,
         "Cannot insert explicit value for identity column in table 'item' when IDENTITY_INSERT is set to OFF."},
        {"DELETE FROM grp WHERE id = 1", 547,
         "The DELETE statement conflicted with the REFERENCE constraint \"FK_item_grp\". The conflict occurred in "
         "database \"Shop\", table \"dbo.item\", column 'grp_id'."},
    };
    ok("INSERT INTO item (grp_id, code) VALUES (1, 'used')");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto items = run(std::string(c.sql) +
                         "\nINSERT INTO grp (id, name) VALUES (100, 'after')\nDELETE FROM grp WHERE id = 100");
        EXPECT_EQ(errors(items), std::vector<int>{c.number});
        EXPECT_EQ(firstErrorText(items), c.text);
    }
    EXPECT_EQ(rows("SELECT id, name FROM grp"), (std::vector<std::string>{"1|one", "2|two"}));
    // a unique index (not a constraint) reports 2601
    EXPECT_EQ(error("INSERT INTO item (code) VALUES ('USED')"), 2601);
    // a statement that fails on its second row leaves nothing of the first
    EXPECT_EQ(error("INSERT INTO grp (id, name) VALUES (10, 'ten'), (1, 'dup')"), 2627);
    EXPECT_EQ(one("SELECT COUNT(*) FROM grp"), "2");
    // a row may reference itself and its parent rows may go together with it
    ok("CREATE TABLE node (id int PRIMARY KEY, parent int NULL REFERENCES node(id))\n"
       "INSERT INTO node VALUES (1, 1), (2, 1), (3, 2)");
    EXPECT_EQ(error("DELETE FROM node WHERE id = 2"), 547);
    ok("DELETE FROM node");
    EXPECT_EQ(one("SELECT COUNT(*) FROM node"), "0");
    // referential actions
    ok("CREATE TABLE p (id int PRIMARY KEY)\n"
       "CREATE TABLE kid (id int, pid int CONSTRAINT FK_kid FOREIGN KEY REFERENCES p(id) ON DELETE CASCADE)\n"
       "CREATE TABLE pet (id int, pid int NULL, CONSTRAINT FK_pet FOREIGN KEY (pid) REFERENCES p (id) ON DELETE SET "
       "NULL)\n"
       "INSERT INTO p VALUES (1), (2) INSERT INTO kid VALUES (10, 1), (20, 2) INSERT INTO pet VALUES (5, 1)");
    ok("DELETE FROM p WHERE id = 1");
    EXPECT_EQ(rows("SELECT id FROM kid"), (std::vector<std::string>{"20"}));
    EXPECT_EQ(rows("SELECT id, pid FROM pet"), (std::vector<std::string>{"5|NULL"}));
}

// A value that does not convert to its column's type: the error's number, and nothing after it runs.
struct ConversionCase {
    const char* value;
    const char* column;
    int number;
};

class ConversionError : public EngineTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(ConversionError, AbortsTheBatch) {
    const ConversionCase& c = GetParam();
    ok(kSchema);
    auto items = run(std::string("INSERT INTO item (code, ") + c.column + ") VALUES ('z', " + c.value +
                     ")\n"
                     "INSERT INTO grp (id, name) VALUES (50, 'after')\nDELETE FROM grp WHERE id = 50");
    EXPECT_THAT(errors(items), ElementsAre(c.number));
}

INSTANTIATE_TEST_SUITE_P(Values, ConversionError,
                         ::testing::Values(ConversionCase{"'abc'", "qty", 245}, ConversionCase{"'12x'", "price", 8114},
                                           ConversionCase{"'40000'", "qty", 244}, ConversionCase{"40000", "qty", 220},
                                           ConversionCase{"123456789.5", "price", 8115},
                                           ConversionCase{"'2024-02-30'", "made", 242},
                                           ConversionCase{"'31.12.2024x'", "made", 241},
                                           ConversionCase{"N'слишком длинно'", "note", 8152}),
                         [](const auto& info) { return "error" + std::to_string(info.param.number); });

TEST_F(EngineTest, ConversionErrorsAbortTheBatch) {
    ok(kSchema);
    EXPECT_EQ(error("INSERT INTO item (code) VALUES ('abcde')"), 8152);
    EXPECT_EQ(error("INSERT INTO item (code) VALUES ('abc  ')"), 0);  // trailing blanks are cut silently
    EXPECT_EQ(one("SELECT COUNT(*) FROM item"), "1");
    EXPECT_EQ(firstErrorText(run("INSERT INTO item (code, qty) VALUES ('z', 'abc')")),
              "Conversion failed when converting the varchar value 'abc' to data type smallint.");
    // 245 ends the batch: the statement after it does not run
    auto items = run("INSERT INTO item (code, qty) VALUES ('z', 'abc')\nINSERT INTO grp (id, name) VALUES (60, 'x')");
    EXPECT_EQ(one("SELECT COUNT(*) FROM grp WHERE id = 60"), "0");
    // a duplicate key does not: the next statement runs
    items = run("INSERT INTO grp (id, name) VALUES (1, 'x')\nINSERT INTO grp (id, name) VALUES (60, 'x')");
    EXPECT_EQ(one("SELECT COUNT(*) FROM grp WHERE id = 60"), "1");
}

TEST_F(EngineTest, ValuesConvertAndRoundTrip) {
    ok("CREATE TABLE v (i int, s smallint, ti tinyint, b bigint, bt bit, d decimal(10,2), n numeric(5,0), f float,"
       " r real, m money, c char(3), vc varchar(5), nc nchar(2), nv nvarchar(max), tx text, dt datetime,"
       " sd smalldatetime, da date, d2 datetime2)");
    ok("INSERT INTO v VALUES ('12', 7, 255, 9223372036854775807, 'true', 2.345, '-99999', 1.5e3, 0.25, '$12.3456', "
       "'ab',"
       " 'ab   ', N'ж', N'юникод ✓', 'текст', '2024-01-31 23:59:59.998', '2024-01-31 10:29:31', '20240229',"
       " '2024-05-06T07:08:09.1234567')");
    EXPECT_EQ(one("SELECT * FROM v"),
              "12|7|255|9223372036854775807|1|2.35|-99999|1500|0.25|12.3456|ab |ab   |ж |юникод ✓|текст|"
              "2024-01-31 23:59:59.997|2024-01-31 10:30:00.000|2024-02-29 00:00:00.000|2024-05-06 07:08:09.123");
    // decimals round half away from zero; datetime to 1/300 s
    ok("DELETE FROM v INSERT INTO v (d, dt) VALUES (-2.345, '2024-01-01 00:00:00.001'), (0.005, '20240101 "
       "00:00:00.005')");
    EXPECT_EQ(rows("SELECT d, dt FROM v ORDER BY d"),
              (std::vector<std::string>{"-2.35|2024-01-01 00:00:00.000", "0.01|2024-01-01 00:00:00.007"}));
    // varchar keeps code page 1251: other characters become '?'
    ok("DELETE FROM v INSERT INTO v (vc, nv) VALUES (N'я✓', N'я✓')");
    EXPECT_EQ(one("SELECT vc, nv FROM v"), "я?|я✓");
    // lengths count characters of code page 1251, so five Cyrillic letters fit varchar(5)
    ok("DELETE FROM v INSERT INTO v (vc) VALUES ('абвгд')");
    EXPECT_EQ(error("INSERT INTO v (vc) VALUES ('абвгде')"), 8152);
    EXPECT_EQ(one("SELECT vc FROM v"), "абвгд");
}

// Many parameters, named in the statement in another case than declared (Cyrillic too), and an
// undeclared one: each reference finds its own value.
TEST_F(EngineTest, ParameterNamesInManyParametersAndAnyCase) {
    std::vector<Param> p;
    std::string sum;
    for (int k = 1; k <= 400; ++k) {
        p.push_back(param("@P" + std::to_string(k), "INT", Value::integer(k * k)));
        sum += (k > 1 ? "+@p" : "@p") + std::to_string(k);
    }
    p.push_back(param("@Ёлка", "INT", Value::integer(7)));
    EXPECT_EQ(one("SELECT " + sum + " + @ЁЛКА, @p400 - @P399", p), "21413407|799");
    EXPECT_EQ(error("SELECT @P401", p), 137);
}

// varchar text is held in its collation's code page: a Latin database turns Cyrillic into '?'
// (a CHECK on Cyrillic letters then compares question marks and passes, as on SQL Server), UTF-8
// counts two bytes a Cyrillic letter, nvarchar keeps everything. Collations survive a reopen.
TEST_F(EngineTest, CollationsHoldTheirCodePages) {
    EXPECT_FALSE(engine_->setServerCollation("Klingon_CI_AS"));
    ASSERT_TRUE(engine_->setServerCollation("SQL_Latin1_General_CP1_CI_AS"));
    EXPECT_EQ(one("SELECT SERVERPROPERTY('Collation'), DATABASEPROPERTYEX('master', 'Collation'),"
                  " COLLATIONPROPERTY('SQL_Latin1_General_CP1_CI_AS', 'CodePage'), "
                  "COLLATIONPROPERTY('cyrillic_general_cs_as', 'CodePage'),"
                  " COLLATIONPROPERTY('Latin1_General_100_CI_AS_SC_UTF8', 'CodePage'), "
                  "COLLATIONPROPERTY('Klingon_CI_AS', 'CodePage'),"
                  " DATABASEPROPERTYEX('nosuch', 'Collation')"),
              "SQL_Latin1_General_CP1_CI_AS|SQL_Latin1_General_CP1_CI_AS|1252|1251|65001|NULL|NULL");
    ok("CREATE DATABASE lat");
    ok("CREATE DATABASE cyr COLLATE Cyrillic_General_CI_AS");
    ok("CREATE DATABASE u8 COLLATE Latin1_General_100_CI_AS_SC_UTF8");
    ok("CREATE DATABASE l1 COLLATE Latin1_General_CI_AS");
    EXPECT_EQ(error("CREATE DATABASE bad COLLATE Klingon_CI_AS"), 448);
    EXPECT_EQ(firstErrorText(run("CREATE DATABASE bad COLLATE Klingon_CI_AS")), "Invalid collation 'Klingon_CI_AS'.");
    EXPECT_EQ(error("CREATE TABLE lat.dbo.bad (v varchar(5) COLLATE Klingon_CI_AS)"), 448);
    EXPECT_EQ(one("SELECT COUNT(*) FROM sys.databases WHERE name = 'bad'"), "0");
    struct Case {
        const char* db;
        const char* collation;
        const char* readBack;
        const char* datalength;
        int sexError;
        const char* sex;
    };
    const Case cases[] = {
        {"lat", "SQL_Latin1_General_CP1_CI_AS", "???|Жук|Жук|café", "3", 0, "?"},
        {"l1", "Latin1_General_CI_AS", "???|Жук|Жук|café", "3", 0, "?"},
        {"cyr", "Cyrillic_General_CI_AS", "Жук|Жук|Жук|caf?", "3", 0, "Ж"},
        {"u8", "Latin1_General_100_CI_AS_SC_UTF8", "Жук|Жук|Жук|café", "6", 8152, "<no rows>"},  // two bytes in char(1)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        ok(std::string("USE ") + c.db);
        EXPECT_EQ(one("SELECT DATABASEPROPERTYEX(DB_NAME(), 'Collation')"), c.collation);
        ok("CREATE TABLE t (v varchar(6), n nvarchar(3), k varchar(6) COLLATE Cyrillic_General_CI_AS, e varchar(5),"
           " sex char(1) NULL CHECK ([sex]='Ж' OR [sex]='М'))");
        ok("INSERT INTO t (v, n, k, e) VALUES (@a, @a, @a, @b)",
           {param("@a", "nvarchar(10)", Value::string("Жук")), param("@b", "nvarchar(10)", Value::string("café"))});
        EXPECT_EQ(one("SELECT v, n, k, e FROM t"), c.readBack);
        EXPECT_EQ(one("SELECT DATALENGTH(v) FROM t"), c.datalength);
        EXPECT_EQ(error("INSERT INTO t (sex) VALUES ('Ж')"), c.sexError);
        EXPECT_EQ(one("SELECT sex FROM t WHERE sex IS NOT NULL"), c.sex);
    }
    // UTF-8 lengths count bytes: three Cyrillic letters fill varchar(6), a fourth does not fit
    ok("USE u8");
    EXPECT_EQ(error("INSERT INTO t (v) VALUES (N'Жуки')"), 8152);
    EXPECT_EQ(error("INSERT INTO t (v) VALUES ('abcdeЖ')"), 8152);
    ok("SET ANSI_WARNINGS OFF INSERT INTO t (v) VALUES ('abcdeЖ')");  // cut, never in the middle of a letter
    EXPECT_EQ(one("SELECT v, DATALENGTH(v) FROM t WHERE v LIKE 'abc%'"), "abcde|5");
    ok("SET ANSI_WARNINGS ON");
    reopen();
    EXPECT_EQ(one("SELECT DATABASEPROPERTYEX('lat', 'Collation'), DATABASEPROPERTYEX('u8', 'Collation'),"
                  " DATABASEPROPERTYEX('master', 'Collation')"),
              "SQL_Latin1_General_CP1_CI_AS|Latin1_General_100_CI_AS_SC_UTF8|Cyrillic_General_CI_AS");
    ok("USE lat");
    ok("INSERT INTO t (v, k) VALUES (N'Ёж', N'Ёж')");
    EXPECT_EQ(one("SELECT v, k FROM t WHERE k = N'Ёж'"), "??|Ёж");
}

// WITH (...) of tables, indexes and key constraints takes only the options SQL Server knows, with
// their values; a misspelt or unknown one is refused as SQL Server refuses it.
TEST_F(EngineTest, WithOptionsOnlyThoseSqlServerKnows) {
    struct Case {
        const char* sql;
        int number;
        const char* text;
    };
    const Case cases[] = {
        {"CREATE TABLE t1 (a int NOT NULL, b varchar(5), CONSTRAINT PK_t1 PRIMARY KEY CLUSTERED (a ASC) WITH "
         "(PAD_INDEX = OFF,"
         " STATISTICS_NORECOMPUTE = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS = ON, ALLOW_PAGE_LOCKS = ON, FILLFACTOR "
         "= 90,"
         " OPTIMIZE_FOR_SEQUENTIAL_KEY = OFF) ON [PRIMARY]) ON [PRIMARY] WITH (DATA_COMPRESSION = PAGE)",
         0, ""},
        {"CREATE INDEX i1 ON t1 (b) WITH FILLFACTOR = 80", 0, ""},
        {"CREATE INDEX i2 ON t1 (b) WITH (SORT_IN_TEMPDB = ON, MAXDOP = 4, ONLINE = OFF, DATA_COMPRESSION = ROW)", 0,
         ""},
        {"CREATE TABLE t2 (a int NOT NULL PRIMARY KEY WITH (PAD_INDX = OFF))", 155,
         "'PAD_INDX' is not a recognized CREATE TABLE option."},
        {"CREATE INDEX i3 ON t1 (b) WITH (FOO = ON)", 155, "'FOO' is not a recognized CREATE INDEX option."},
        {"ALTER TABLE t1 ADD CONSTRAINT UQ_t1 UNIQUE (b) WITH (BOGUS = 1)", 155,
         "'BOGUS' is not a recognized ALTER TABLE option."},
        {"CREATE TABLE t3 (a int) WITH (PAD_INDEX = OFF)", 155, "'PAD_INDEX' is not a recognized CREATE TABLE option."},
        {"CREATE INDEX i4 ON t1 (b) WITH (PAD_INDEX = MAYBE)", 102, "Incorrect syntax near 'MAYBE'."},
        {"CREATE INDEX i5 ON t1 (b) WITH (FILLFACTOR = 101)", 102, "Incorrect syntax near '101'."},
        {"CREATE INDEX i6 ON t1 (b) WITH (DATA_COMPRESSION = PARTIAL)", 102, "Incorrect syntax near 'PARTIAL'."},
        {"CREATE TABLE t4 (a int) WITH (DURABILITY = FOREVER)", 102, "Incorrect syntax near 'FOREVER'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto items = run(c.sql);
        auto e = errors(items);
        EXPECT_EQ(e.empty() ? 0 : e[0], c.number);
        EXPECT_EQ(firstErrorText(items), c.text);
    }
    // a refused statement made nothing
    EXPECT_EQ(one("SELECT COUNT(*) FROM sys.objects WHERE name IN ('t2', 't3', 't4', 'UQ_t1')"), "0");
}

TEST_F(EngineTest, ParametersConvertFromTheirDeclaredTypes) {
    ok(kSchema);
    const std::string insert =
        "INSERT INTO item (grp_id, code, price, qty, note, made) SELECT @P1, @P2 a, @P3 AS b, @P4, @P5, @P6";
    std::vector<Param> p = {param("@P1", "INT", Value::integer(2)),
                            param("@P2", "VARCHAR(4)", Value::string("k1")),
                            param("@P3", "DECIMAL(10,3)", Value::decimal(12345, 3)),
                            param("@P4", "VARCHAR(10)", Value::string("42")),
                            param("@P5", "NVARCHAR(10)", Value::string("Ёжик")),
                            param("@P6", "DATETIME2", Value::datetime({2024, 3, 4, 5000000000LL}))};
    EXPECT_EQ(p[5].type.scale, 7);
    ok(insert, p);
    p[1].value = Value::string("k2");
    p[2].value = Value::null();
    p[3].value = Value::string("abc");
    EXPECT_EQ(error(insert, p), 245);
    EXPECT_EQ(firstErrorText(run(insert, p)),
              "Conversion failed when converting the varchar value 'abc' to data type smallint.");
    p[3] = param("@P4", "NVARCHAR(10)", Value::string("x1"));
    EXPECT_EQ(firstErrorText(run(insert, p)),
              "Conversion failed when converting the nvarchar value 'x1' to data type smallint.");
    p[3].value = Value::null();
    p[2] = param("@P3", "NVARCHAR(20)", Value::string("1,5"));
    EXPECT_EQ(firstErrorText(run(insert, p)), "Error converting data type nvarchar to numeric.");
    EXPECT_EQ(rows("SELECT grp_id, code, price, qty, note, made FROM item"),
              (std::vector<std::string>{"2|k1  |12.35|42|Ёжик|2024-03-04 00:00:05.000"}));
    // the describe of a zero-row probe gives the declared types
    auto items = engine_->describe(*session_, "SELECT id, code, price, note, made, flag FROM item WHERE 1=0", {});
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].kind, Item::Kind::ResultSet);
    const auto& c = items[0].columns;
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[0].type.type, Type::Int);
    EXPECT_TRUE(c[0].type.identity);
    EXPECT_EQ(c[1].type.type, Type::Char);
    EXPECT_EQ(c[1].type.length, 4);
    EXPECT_EQ(c[2].type.type, Type::Decimal);
    EXPECT_EQ(c[2].type.precision, 10);
    EXPECT_EQ(c[2].type.scale, 2);
    EXPECT_EQ(c[3].type.type, Type::NVarChar);
    EXPECT_EQ(c[4].type.type, Type::DateTime);
    EXPECT_FALSE(c[5].type.nullable);
    // and so does running it, with no rows
    items = ok("SELECT code, price FROM item WHERE 1=0");
    ASSERT_EQ(items[0].kind, Item::Kind::ResultSet);
    EXPECT_TRUE(items[0].rows.empty());
    EXPECT_EQ(items[0].columns[1].type.scale, 2);
    EXPECT_TRUE(items[1].hasCount);
    EXPECT_EQ(items[1].count, 0);
    items = engine_->describe(*session_, "SELECT nosuch FROM item", {});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].message.number, 207);
}

TEST_F(EngineTest, IdentityInsertRules) {
    ok(kSchema);
    ok("INSERT INTO item (code) VALUES ('a')");
    EXPECT_EQ(one("SELECT SCOPE_IDENTITY()"), "1");
    ok("SET IDENTITY_INSERT item ON");
    EXPECT_EQ(error("INSERT INTO item (code) VALUES ('b')"), 545);
    ok("INSERT INTO item (id, code) VALUES (10, 'b'), (5, 'c')");
    // only one table per session
    ok("CREATE TABLE other (id int IDENTITY(100, 10), x int)");
    EXPECT_EQ(error("SET IDENTITY_INSERT other ON"), 8107);
    EXPECT_EQ(
        firstErrorText(run("SET IDENTITY_INSERT [dbo].[other] ON")),
        "IDENTITY_INSERT is already ON for table 'Shop.dbo.item'. Cannot perform SET operation for table 'dbo.other'.");
    EXPECT_EQ(firstErrorText(run("SET IDENTITY_INSERT grp ON")),
              "Table 'grp' does not have the identity property. Cannot perform SET operation.");
    // another session has its own setting
    Message m;
    auto second = engine_->openSession("Shop", &m);
    ASSERT_TRUE(second);
    auto items = engine_->execute(*second, "INSERT INTO item (id, code) VALUES (20, 'd')", {});
    EXPECT_EQ(errors(items), std::vector<int>{544});
    ok("SET IDENTITY_INSERT item OFF");
    ok("SET IDENTITY_INSERT other ON");
    ok("SET IDENTITY_INSERT other OFF");
    // generated values continue after the highest explicit one
    ok("INSERT INTO item (code) VALUES ('e')");
    EXPECT_EQ(rows("SELECT id, code FROM item"), (std::vector<std::string>{"1|a   ", "5|c   ", "10|b   ", "11|e   "}));
    ok("INSERT INTO other (x) VALUES (1) INSERT INTO other (x) VALUES (2)");
    EXPECT_EQ(rows("SELECT id FROM other"), (std::vector<std::string>{"100", "110"}));
    // a failed insert uses up its identity value, as SQL Server does
    EXPECT_EQ(error("INSERT INTO item (code) VALUES ('a')"), 2601);
    ok("INSERT INTO item (code) VALUES ('f')");
    EXPECT_EQ(one("SELECT MAX(id) FROM item"), "13");
}

TEST_F(EngineTest, DataAndSchemaSurviveReopen) {
    ok(kSchema);
    ok("INSERT INTO item (grp_id, code, price, note, made) VALUES (1, 'a', 1.25, N'Привет', '2024-01-02 "
       "03:04:05.123')");
    ok("DELETE FROM item");
    ok("INSERT INTO item (grp_id, code, price, note, made) VALUES (2, 'b', 99999999.99, N'Ёлка', '2024-01-02 "
       "03:04:05.123')");
    ok("CREATE VIEW v_item AS SELECT i.code, g.name AS grp FROM item i INNER JOIN grp g ON g.id = i.grp_id");
    ok("CREATE PROCEDURE dbo.p_x @a int AS BEGIN SELECT @a END");
    ok("ALTER TABLE grp ADD note varchar(10) NULL, rank int NOT NULL CONSTRAINT DF_grp_rank DEFAULT (3)");
    reopen();
    EXPECT_EQ(rows("SELECT id, note, rank FROM Shop.dbo.grp"), (std::vector<std::string>{"1|NULL|3", "2|NULL|3"}));
    ok("INSERT INTO Shop.dbo.grp (id, name, note) VALUES (3, 'three', 'n')");
    reopen();
    EXPECT_EQ(one("SELECT note, rank FROM Shop..grp WHERE id = 3"), "n|3");
    ok("USE Shop");
    EXPECT_EQ(rows("SELECT id, grp_id, code, price, note, made FROM item"),
              (std::vector<std::string>{"2|2|b   |99999999.99|Ёлка|2024-01-02 03:04:05.123"}));
    EXPECT_EQ(rows("SELECT * FROM v_item"), (std::vector<std::string>{"b   |two"}));
    // constraints and the identity counter came back too
    EXPECT_EQ(error("INSERT INTO grp (id, name) VALUES (1, 'x')"), 2627);
    EXPECT_EQ(error("INSERT INTO item (grp_id, code) VALUES (7, 'q')"), 547);
    ok("INSERT INTO item (code) VALUES ('c')");
    EXPECT_EQ(one("SELECT MAX(id) FROM item"), "4");  // 3 went to the failed insert
    EXPECT_EQ(error("CREATE PROCEDURE p_x AS SELECT 1"), 2714);
    EXPECT_EQ(one("SELECT COUNT(*) FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[item]') AND type in (N'U')"),
              "1");
}

// A process killed right after its statements returned keeps what they reported done.
TEST_F(EngineTest, RowsSurviveAKilledProcess) {
    ok(kSchema);
    session_.reset();
    engine_.reset();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto e = Engine::open(dir_, "");
        Message m;
        auto s = e->openSession("Shop", &m);
        std::vector<Param> p;
        e->parseDeclaration("@P1 VARCHAR(4)", p, &m);
        int bad = 0;
        for (int k = 0; k < 100; ++k) {
            p[0].value = Value::string("k" + std::to_string(k));
            for (auto& i : e->execute(*s, "INSERT INTO item (code) SELECT @P1", p))
                if (i.kind == Item::Kind::Message && i.message.cls > 10) ++bad;
        }
        // a schema change between row changes, then more row changes
        const char* more[] = {"ALTER TABLE item ADD extra int NOT NULL CONSTRAINT DF_extra DEFAULT (5)",
                              "DELETE FROM item WHERE code = 'k1'", "UPDATE item SET qty = 3 WHERE code = 'k2'",
                              "INSERT INTO item (code, extra) VALUES ('last', 6)"};
        for (const char* sql : more)
            for (auto& i : e->execute(*s, sql, {}))
                if (i.kind == Item::Kind::Message && i.message.cls > 10) ++bad;
        e->begin(*s);
        e->execute(*s, "INSERT INTO item (code) VALUES ('open')", {});  // never committed
        kill(getpid(), SIGKILL);
        _exit(bad);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    reopen();
    ok("USE Shop");
    EXPECT_EQ(one("SELECT COUNT(*), MIN(code), MAX(id), SUM(extra) FROM item"), "100|k0  |101|501");
    EXPECT_EQ(rows("SELECT code, qty FROM item WHERE code IN ('k1', 'k2')"), (std::vector<std::string>{"k2  |3"}));
    EXPECT_EQ(one("SELECT COUNT(*) FROM item WHERE code = 'open'"), "0");
    // keys and the identity counter were rebuilt from the log as well
    EXPECT_EQ(error("INSERT INTO item (code) VALUES ('k5')"), 2601);
    ok("INSERT INTO item (code) VALUES ('new')");
    EXPECT_EQ(one("SELECT id FROM item WHERE code = 'new'"), "103");  // 102 went to the duplicate
}

TEST_F(EngineTest, QueriesFiltersAndOrder) {
    ok(kSchema);
    ok("INSERT INTO item (grp_id, code, price, qty) VALUES (1, 'a', 5, 1), (2, 'b', NULL, 2), (1, 'c', 7.5, 3), (NULL, "
       "'d', 1, NULL)");
    struct Case {
        const char* sql;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"SELECT code FROM item WHERE price IS NULL", {"b   "}},
        {"SELECT code FROM item WHERE price IS NOT NULL AND qty <> 1 ORDER BY code DESC", {"c   "}},
        {"SELECT code FROM item WHERE qty < 2 OR price > 6", {"a   ", "c   "}},
        {"SELECT code FROM item WHERE grp_id = 1 ORDER BY price DESC", {"c   ", "a   "}},
        {"SELECT COUNT(*) FROM item", {"4"}},
        {"SELECT COUNT(price), SUM(price), MIN(code), MAX(qty) FROM item", {"3|13.50|a   |3"}},
        {"SELECT grp_id, COUNT(*) AS n FROM item GROUP BY grp_id ORDER BY 1", {"NULL|1", "1|2", "2|1"}},
        {"SELECT grp_id AS g, COUNT(*) FROM item WHERE grp_id IS NOT NULL GROUP BY grp_id ORDER BY g DESC",
         {"2|1", "1|2"}},
        {"SELECT *, code AS c2 FROM grp g, item i WHERE i.grp_id = g.id AND i.code = 'b' ORDER BY c2",
         {"2|two|2|2|b   |NULL|2|NULL|NULL|0|b   "}},
        {"SELECT TOP 2 code FROM item ORDER BY code", {"a   ", "b   "}},
        {"SELECT code FROM item WHERE code LIKE 'C%'", {"c   "}},
        {"SELECT code FROM item WHERE code IN ('a', 'd')", {"a   ", "d   "}},
        {"SELECT code FROM item WHERE 1=0", {}},
        {"SELECT i.code, g.name FROM item i JOIN grp g ON g.id = i.grp_id WHERE g.name = 'two'", {"b   |two"}},
        {"SELECT i.code, g.name FROM item i LEFT JOIN grp g ON g.id = i.grp_id WHERE i.grp_id IS NULL", {"d   |NULL"}},
        {"SELECT name FROM grp WHERE NAME = 'ONE'", {"one"}},
        {"SELECT 1 + 2, 'a' + 'b', N'я' + 'x', 7 / 2, 7.0 / 2", {"3|ab|яx|3|3.500000"}},
        {"SELECT ISNULL(NULL, 5), COALESCE(NULL, NULL, 'z'), LEN('ab  '), UPPER(N'ёж'), CAST('12' AS int) + 1",
         {"5|z|2|ЁЖ|13"}},
        {"SELECT CASE WHEN 1=1 THEN 'y' ELSE 'n' END", {"y"}},
        {"SELECT [name] FROM [dbo].[grp] WHERE [id] BETWEEN 2 AND 5", {"two"}},
        {"SELECT name FROM grp g WHERE EXISTS (SELECT 1 FROM item i WHERE i.grp_id = g.id AND i.qty > 2)", {"one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(rows(c.sql), c.want);
    }
    ok("UPDATE item SET price = price * 2, qty = 9 WHERE code = 'a'");
    EXPECT_EQ(one("SELECT price, qty FROM item WHERE code = 'a'"), "10.00|9");
    EXPECT_EQ(error("UPDATE item SET qty = -5"), 547);
    EXPECT_EQ(error("UPDATE item SET id = 5"), 8102);
    EXPECT_EQ(one("SELECT @@VERSION").substr(0, 20), "Microsoft SQL Server");
}

TEST_F(EngineTest, DdlAsScripted) {
    ok(kSchema);
    ok("IF NOT EXISTS (SELECT * FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[extra]') AND type in (N'U'))\n"
       "BEGIN\nCREATE TABLE [dbo].[extra](\n\t[id] [bigint] NOT NULL,\n\t[t] [text] COLLATE Cyrillic_General_CI_AS "
       "NULL,\n"
       "\t[when] [datetime] NOT NULL CONSTRAINT [DF_extra_when] DEFAULT (getdate()),\n\t[name] [varchar](max) NULL "
       "DEFAULT ('x'),\n"
       "\t[amount] [money] NULL,\n\t[f] [float] NULL,\n\t[small] [smalldatetime] NULL,\n\t[d] [date] NULL,\n"
       " CONSTRAINT [PK_extra] PRIMARY KEY NONCLUSTERED ([id] DESC)WITH (PAD_INDEX = OFF) ON [PRIMARY]\n"
       ") ON [PRIMARY] TEXTIMAGE_ON [PRIMARY]\nEND");
    ok("INSERT INTO extra (id) VALUES (1)");
    auto r = one("SELECT name, YEAR_IS_SET = CASE WHEN [when] > '2020-01-01' THEN 1 ELSE 0 END FROM extra");
    EXPECT_EQ(r, "x|1");
    // the guard keeps a second run from failing
    ok("IF NOT EXISTS (SELECT * FROM sys.objects WHERE object_id = OBJECT_ID(N'[dbo].[extra]') AND type in (N'U'))\n"
       "CREATE TABLE [dbo].[extra] (a int)");
    struct Case {
        const char* sql;
        int number;
    };
    const Case cases[] = {
        {"ALTER TABLE grp ADD CONSTRAINT PK_grp2 PRIMARY KEY (name)", 1779},
        {"ALTER TABLE item ADD CONSTRAINT FK_bad FOREIGN KEY (qty) REFERENCES grp (name)", 1778},
        {"ALTER TABLE item ADD CONSTRAINT FK_bad FOREIGN KEY (qty) REFERENCES nosuch (id)", 1767},
        {"ALTER TABLE item ADD CONSTRAINT DF_item_flag DEFAULT (1) FOR qty", 2714},
        {"ALTER TABLE item ADD CONSTRAINT DF_x DEFAULT (1) FOR flag", 1781},
        {"ALTER TABLE item CHECK CONSTRAINT nosuch", 4917},
        {"CREATE INDEX IX_item_code ON item (code)", 1913},
        {"CREATE INDEX IX_q ON item (nosuch)", 1911},
        {"CREATE TABLE dup (a int, A int)", 2705},
        {"CREATE TABLE ids (a int IDENTITY, b int IDENTITY)", 2744},
        {"CREATE TABLE ids (a varchar(5) IDENTITY)", 2749},
        {"CREATE VIEW v_bad AS SELECT nosuch FROM grp", 207},
        {"DROP VIEW nosuch", 3701},
        {"DROP PROCEDURE nosuch", 3701},
        {"CREATE TABLE [x].[t] (a int)", 2760},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto e = errors(run(c.sql));
        const int first = e.empty() ? 0 : e[0];
        // SQL Server reports some of these as the first of two messages
        EXPECT_TRUE(first == c.number || (c.number == 1778 && first == 1776)) << ::testing::PrintToString(e);
    }
    // unique data is checked when a key is added to a table with rows
    ok("CREATE TABLE k (a int NOT NULL, b int) INSERT INTO k VALUES (1, 1), (1, 2)");
    EXPECT_EQ(errors(run("ALTER TABLE k ADD CONSTRAINT PK_k PRIMARY KEY (a)")), (std::vector<int>{1505, 1750}));
    EXPECT_EQ(errors(run("CREATE UNIQUE INDEX IX_k ON k (a)")), (std::vector<int>{1505}));
    EXPECT_EQ(error("ALTER TABLE k WITH CHECK ADD CONSTRAINT CK_k CHECK (b > 1)"), 547);
    ok("ALTER TABLE k WITH NOCHECK ADD CONSTRAINT CK_k CHECK (b > 1)");
    EXPECT_EQ(error("INSERT INTO k VALUES (3, 0)"), 547);
    ok("ALTER TABLE k NOCHECK CONSTRAINT CK_k");
    ok("INSERT INTO k VALUES (3, 0)");
    ok("ALTER TABLE k ADD c int NULL, d int NOT NULL CONSTRAINT DF_k_d DEFAULT (7)");
    EXPECT_EQ(rows("SELECT a, b, c, d FROM k WHERE a = 3"), (std::vector<std::string>{"3|0|NULL|7"}));
    // views are queryable, modules are kept but not run
    ok("CREATE VIEW [dbo].[v_grp] (gid, gname) AS SELECT id, name FROM grp WHERE id > 1");
    EXPECT_EQ(rows("SELECT gname FROM v_grp"), (std::vector<std::string>{"two"}));
    ok("CREATE FUNCTION dbo.f_x (@a int) RETURNS int AS BEGIN RETURN @a + 1 END");
    ok("CREATE TRIGGER [dbo].[tr_grp] ON [dbo].[grp] AFTER INSERT AS BEGIN SET NOCOUNT ON; DELETE FROM grp END");
    ok("INSERT INTO grp (id, name) VALUES (3, 'three')");
    EXPECT_EQ(one("SELECT COUNT(*) FROM grp"), "3");
    EXPECT_EQ(error("CREATE TRIGGER tr_bad ON nosuch AFTER INSERT AS SELECT 1"), 8197);
    ok("DROP VIEW v_grp DROP FUNCTION f_x DROP TRIGGER tr_grp DROP TABLE extra");
    EXPECT_EQ(error("SELECT * FROM extra"), 208);
    ok("EXEC dbo.sp_executesql @statement = N'INSERT INTO grp (id, name) VALUES (4, N''four'')'");
    EXPECT_EQ(one("SELECT name FROM grp WHERE id = 4"), "four");
    ok("EXEC sp_executesql N'SELECT @a', N'@a int', @a = 5");
}

TEST_F(EngineTest, TransactionsRollBack) {
    ok(kSchema);
    engine_->begin(*session_);
    ok("INSERT INTO grp (id, name) VALUES (3, 'three') DELETE FROM grp WHERE id = 2 UPDATE grp SET name = 'uno' WHERE "
       "id = 1");
    EXPECT_EQ(one("SELECT @@TRANCOUNT"), "1");
    engine_->rollback(*session_);
    EXPECT_EQ(rows("SELECT id, name FROM grp"), (std::vector<std::string>{"1|one", "2|two"}));
    EXPECT_THROW(engine_->commit(*session_), std::runtime_error);
    ok("BEGIN TRAN INSERT INTO grp (id, name) VALUES (3, 'three') COMMIT");
    ok("BEGIN TRANSACTION DELETE FROM grp WHERE id = 3 ROLLBACK TRANSACTION");
    EXPECT_EQ(one("SELECT COUNT(*) FROM grp"), "3");
    ok("SET IMPLICIT_TRANSACTIONS ON INSERT INTO grp (id, name) VALUES (4, 'four')");
    ok("IF @@TRANCOUNT > 0 ROLLBACK");
    ok("SET IMPLICIT_TRANSACTIONS OFF");
    EXPECT_EQ(one("SELECT COUNT(*) FROM grp"), "3");
    // an open transaction is rolled back when its session goes
    Message m;
    auto other = engine_->openSession("Shop", &m);
    engine_->begin(*other);
    engine_->execute(*other, "INSERT INTO grp (id, name) VALUES (9, 'nine')", {});
    other.reset();
    EXPECT_EQ(one("SELECT COUNT(*) FROM grp WHERE id = 9"), "0");
    // and when the engine shuts down with it open
    ok("BEGIN TRAN INSERT INTO grp (id, name) VALUES (9, 'nine')");
    engine_.reset();  // before the session
    session_.reset();
    reopen();
    EXPECT_EQ(one("SELECT COUNT(*) FROM Shop.dbo.grp WHERE id = 9"), "0");
}

TEST_F(EngineTest, ConcurrentSessionsLoseNoRows) {
    ok("CREATE TABLE c (id int IDENTITY PRIMARY KEY, who int, n int)");
    const int threads = 4, perThread = 500;
    std::vector<std::thread> pool;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t]() {
            Message m;
            auto s = engine_->openSession("master", &m);
            std::vector<Param> p = {param("@P1", "INT", Value::integer(t)), param("@P2", "INT", Value::integer(0))};
            for (int k = 0; k < perThread; ++k) {
                p[1].value = Value::integer(k);
                auto items = engine_->execute(*s, "INSERT INTO c (who, n) SELECT @P1, @P2", p);
                for (auto& i : items)
                    if (i.kind == Item::Kind::Message && i.message.cls > 10) ++failures;
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(one("SELECT COUNT(*), COUNT(DISTINCT id), MAX(id) FROM c"), "2000|2000|2000");
    reopen();
    EXPECT_EQ(one("SELECT COUNT(*) FROM c"), "2000");
}

}  // namespace

// --- How errors end a transaction ------------------------------------------------------------------

// One error inside an open transaction, with XACT_ABORT off, set by the batch, or set for every
// session by the server's 'user options': does the transaction survive, does the batch go on?
struct EndCase {
    const char* name;
    const char* failing;  // a statement that fails with `number`
    int number;
    const char* xactAbort;  // "" (off), "SET" (SET XACT_ABORT ON in the batch), "server" (user options 16384)
    bool transactionSurvives, batchGoesOn;
};

class TransactionEnd : public EngineTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TransactionEnd, AsSqlServerEndsIt) {
    const EndCase& c = GetParam();
    ok(kSchema);
    engine_->setDeadlockRow("grp", "name", "victim");
    if (std::string(c.xactAbort) == "server") {
        ASSERT_TRUE(engine_->setUserOptions(16384));
        Message m;
        session_ = engine_->openSession("Shop", &m);
        ASSERT_TRUE(session_);
        EXPECT_EQ(one("SELECT @@OPTIONS & 16384"), "16384");
    }
    std::string set = std::string(c.xactAbort) == "SET" ? "SET XACT_ABORT ON\n" : "";
    auto items = run(set + "BEGIN TRAN\nINSERT INTO grp (id, name) VALUES (10, 'before')\n" + c.failing +
                     "\nINSERT INTO grp (id, name) VALUES (11, 'after')");
    EXPECT_EQ(errors(items), std::vector<int>{c.number});
    for (auto& i : items)
        if (i.kind == Item::Kind::Message && i.message.number == 1205) {
            EXPECT_EQ(i.message.cls, 13);
            EXPECT_THAT(i.message.text, ::testing::EndsWith(") was deadlocked on lock resources with another "
                                                            "process and has been chosen as the deadlock victim. "
                                                            "Rerun the transaction."));
        }
    EXPECT_EQ(session_->transactionCount(), c.transactionSurvives ? 1 : 0);
    EXPECT_EQ(one("SELECT @@TRANCOUNT, XACT_STATE()"), c.transactionSurvives ? "1|1" : "0|0");
    std::string kept = c.transactionSurvives ? (c.batchGoesOn ? "10|11" : "10") : "";
    auto got = rows("SELECT id FROM grp WHERE id IN (10, 11) ORDER BY id");
    std::string joined;
    for (auto& r : got) joined += (joined.empty() ? "" : "|") + r;
    EXPECT_EQ(joined, kept);
    // the client's rollback afterwards: 3903 when the server ended the transaction already
    EXPECT_EQ(error("ROLLBACK"), c.transactionSurvives ? 0 : 3903);
    EXPECT_EQ(one("SELECT COUNT(*) FROM grp WHERE id IN (10, 11)"), "0");
}

const EndCase kEndCases[] = {
    {"DuplicateKey", "INSERT INTO grp (id, name) VALUES (1, 'dup')", 2627, "", true, true},
    {"ForeignKey", "INSERT INTO item (code, grp_id) VALUES ('fk', 99)", 547, "", true, true},
    {"Conversion", "INSERT INTO item (code, qty) VALUES ('z', 'abc')", 245, "", true, false},
    {"DeadlockVictim", "INSERT INTO grp (id, name) VALUES (12, 'victim')", 1205, "", false, false},
    {"DuplicateKeyXactAbort", "INSERT INTO grp (id, name) VALUES (1, 'dup')", 2627, "SET", false, false},
    {"ForeignKeyXactAbort", "INSERT INTO item (code, grp_id) VALUES ('fk', 99)", 547, "SET", false, false},
    {"ConversionXactAbort", "INSERT INTO item (code, qty) VALUES ('z', 'abc')", 245, "SET", false, false},
    {"DeadlockVictimXactAbort", "INSERT INTO grp (id, name) VALUES (12, 'victim')", 1205, "SET", false, false},
    {"DuplicateKeyUserOptions", "INSERT INTO grp (id, name) VALUES (1, 'dup')", 2627, "server", false, false},
    {"ConversionUserOptions", "INSERT INTO item (code, qty) VALUES ('z', 'abc')", 245, "server", false, false},
    {"SyntaxInExecuteSql", "EXEC sp_executesql N'PRINT 1 SELEC 1'", 102, "", true, true},
    {"SyntaxInExecuteSqlXactAbort", "EXEC sp_executesql N'PRINT 1 SELEC 1'", 102, "SET", true, true},
    {"DeadlockVictimUserOptions", "INSERT INTO grp (id, name) VALUES (12, 'victim')", 1205, "server", false, false},
};

INSTANTIATE_TEST_SUITE_P(Errors, TransactionEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A request of several calls inside a transaction manager transaction (how the FreeTDS driver
// sends an array of parameters): once XACT_ABORT has ended the transaction at one call, the calls
// after it run in autocommit and stay, and the client's rollback gets 3903.
TEST_F(EngineTest, CallsAfterTheServerEndedTheTransactionStayStored) {
    ok(kSchema);
    ok("SET XACT_ABORT ON");
    std::vector<Param> p = {param("@P1", "INT", Value::null()), param("@P2", "VARCHAR(20)", Value::null())};
    const std::string sql = "INSERT INTO grp (id, name) VALUES (@P1, @P2)";
    EXPECT_THAT(errors(engine_->beginTransaction(*session_)), ElementsAre());
    std::vector<std::vector<int>> got;
    for (int id : {20, 1, 21, 22}) {
        p[0].value = Value::integer(id);
        p[1].value = Value::string("n" + std::to_string(id));
        got.push_back(errors(engine_->execute(*session_, sql, p)));
    }
    EXPECT_EQ(got, (std::vector<std::vector<int>>{{}, {2627}, {}, {}}));
    EXPECT_EQ(session_->transactionCount(), 0);
    EXPECT_THAT(errors(engine_->rollbackTransaction(*session_)), ElementsAre(3903));
    EXPECT_EQ(rows("SELECT id FROM grp WHERE id >= 20 ORDER BY id"), (std::vector<std::string>{"21", "22"}));
}

// SET options reach @@OPTIONS with SQL Server's bits; the server's user options turn theirs on in
// every new session, and the session may turn them off again.
TEST_F(EngineTest, OptionsBits) {
    EXPECT_EQ(one("SELECT @@OPTIONS"), "5432");
    ok("SET XACT_ABORT ON SET NOCOUNT ON SET ANSI_WARNINGS OFF SET ARITHABORT ON");
    EXPECT_EQ(one("SELECT @@OPTIONS"), std::to_string(5432 + 16384 + 512 - 8 + 64));
    EXPECT_FALSE(engine_->setUserOptions(32768));
    EXPECT_FALSE(engine_->setUserOptions(-1));
    ok("CREATE TABLE u_t (id int)");
    ASSERT_TRUE(engine_->setUserOptions(16384 | 512 | 2 | 64));
    Message m;
    auto s = engine_->openSession("master", &m);
    auto opts = [&](const std::string& sql) {
        for (auto& i : engine_->execute(*s, sql, {}))
            if (i.kind == Item::Kind::ResultSet) return text(i.rows.at(0).at(0));
        return std::string("<none>");
    };
    EXPECT_EQ(opts("SELECT @@OPTIONS"), std::to_string(5432 | 16384 | 512 | 2 | 64));
    // IMPLICIT_TRANSACTIONS from the server: a write opens a transaction
    engine_->execute(*s, "INSERT INTO u_t (id) VALUES (1)", {});
    EXPECT_EQ(s->transactionCount(), 1);
    engine_->execute(*s, "ROLLBACK SET XACT_ABORT OFF SET IMPLICIT_TRANSACTIONS OFF", {});
    EXPECT_EQ(opts("SELECT @@OPTIONS"), std::to_string(5432 | 512 | 64));
    EXPECT_EQ(one("SELECT COUNT(*) FROM u_t"), "0");
}

// --deadlock-row names a row by a column's value as SELECT shows it; a char column's padding does
// not count. Every write of such a row makes its session the victim, other rows go in.
TEST_F(EngineTest, DeadlockRowByTheValueItShows) {
    ok(kSchema);
    struct Case {
        const char* column;
        const char* value;
        const char* hit;   // an INSERT of the named row
        const char* miss;  // one of another row
    };
    const Case cases[] = {
        {"code", "zz", "INSERT INTO item (code) VALUES ('zz')", "INSERT INTO item (code) VALUES ('zzz')"},
        {"price", "1.50", "INSERT INTO item (code, price) VALUES ('p1', 1.5)",
         "INSERT INTO item (code, price) VALUES ('p2', 1.51)"},
    };
    for (const Case& c : cases) {
        engine_->setDeadlockRow("ITEM", c.column, c.value);
        EXPECT_EQ(error(c.hit), 1205) << c.column;
        EXPECT_EQ(error(c.hit), 1205) << c.column << ", the second time";
        EXPECT_EQ(error(c.miss), 0) << c.column;
    }
    engine_->setDeadlockRow("item", "code", "up");
    EXPECT_EQ(error("UPDATE item SET code = 'up' WHERE code = 'zzz'"), 1205);
    EXPECT_EQ(error("UPDATE item SET code = 'p3' WHERE code = 'p2'"), 0);
    EXPECT_EQ(rows("SELECT code FROM item ORDER BY code"), (std::vector<std::string>{"p3  ", "zzz "}));
}

namespace {

// A batch may begin with a procedure's name alone: it runs as EXEC. Anywhere else a bare name is
// not a statement.
TEST_F(EngineTest, BareProcedureNameRunsOnlyAtTheBatchStart) {
    EXPECT_EQ(rows("sp_helpfile").size(), 2u);
    EXPECT_EQ(rows("  sp_helpfile ;").size(), 2u);
    EXPECT_EQ(rows("dbo.sp_helpfile").size(), 2u);
    EXPECT_EQ(rows("sp_executesql N'SELECT 7'"), (std::vector<std::string>{"7"}));
    EXPECT_EQ(error("no_such_proc 1, 2"), 2812);
    EXPECT_EQ(error("PRINT 'a'\nsp_helpfile"), 102);
    EXPECT_EQ(error("IF 1 = 1 sp_helpfile"), 102);
    EXPECT_EQ(error("FROM x"), 156);  // a reserved word is not taken for a procedure
    EXPECT_EQ(firstErrorText(run("THIS IS NOT SQL")), "Incorrect syntax near the keyword 'IS'.");
}

}  // namespace

namespace {

// SAVE TRANSACTION and ROLLBACK TRANSACTION to a savepoint: each case runs its batch in a fresh
// table and says which rows stay, @@TRANCOUNT after it, and the errors it gave.
struct SavepointCase {
    const char* name;
    const char* batch;
    const char* rows;  // ids left once the batch ran (the transaction then committed if open)
    int tranCount;
    std::vector<int> errors;
};

class Savepoints : public EngineTest, public ::testing::WithParamInterface<SavepointCase> {};

TEST_P(Savepoints, RollBackToTheirPoint) {
    const SavepointCase& c = GetParam();
    ok("CREATE TABLE sp_t (id int NOT NULL PRIMARY KEY)");
    auto items = run(c.batch);
    EXPECT_EQ(errors(items), c.errors);
    EXPECT_EQ(one("SELECT @@TRANCOUNT"), std::to_string(c.tranCount));
    if (c.tranCount > 0) ok("COMMIT");
    std::string got;
    for (auto& r : rows("SELECT id FROM sp_t ORDER BY id")) got += (got.empty() ? "" : ",") + r;
    EXPECT_EQ(got, c.rows);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Engine, Savepoints, ::testing::Values(
    SavepointCase{"ToSavepoint", "BEGIN TRAN; INSERT sp_t VALUES (1); SAVE TRAN a; INSERT sp_t VALUES (2); "
                  "ROLLBACK TRAN a; INSERT sp_t VALUES (3)", "1,3", 1, {}},
    SavepointCase{"NestedSavepoints", "BEGIN TRAN; SAVE TRANSACTION a; INSERT sp_t VALUES (1); SAVE TRAN b; "
                  "INSERT sp_t VALUES (2); ROLLBACK TRAN a", "", 1, {}},
    SavepointCase{"LaterSavepointGone", "BEGIN TRAN; SAVE TRAN a; INSERT sp_t VALUES (1); SAVE TRAN b; "
                  "ROLLBACK TRAN a; INSERT sp_t VALUES (2); ROLLBACK TRAN b", "2", 1, {6401}},
    SavepointCase{"SavepointStaysAfterRollback", "BEGIN TRAN; SAVE TRAN a; INSERT sp_t VALUES (1); ROLLBACK TRAN a; "
                  "INSERT sp_t VALUES (2); ROLLBACK TRAN a; INSERT sp_t VALUES (3)", "3", 1, {}},
    SavepointCase{"SameNameTwiceTakesTheLatest", "BEGIN TRAN; SAVE TRAN a; INSERT sp_t VALUES (1); SAVE TRAN a; "
                  "INSERT sp_t VALUES (2); ROLLBACK TRAN a", "1", 1, {}},
    SavepointCase{"NamesCompareExactly", "BEGIN TRAN; SAVE TRAN a; INSERT sp_t VALUES (1); ROLLBACK TRAN A",
                  "1", 1, {6401}},
    SavepointCase{"OutermostNameRollsAllBack", "BEGIN TRAN outer_t; INSERT sp_t VALUES (1); SAVE TRAN a; "
                  "BEGIN TRAN; INSERT sp_t VALUES (2); ROLLBACK TRAN outer_t", "", 0, {}},
    SavepointCase{"InnerTransactionNameRefused", "BEGIN TRAN t1; BEGIN TRAN t2; INSERT sp_t VALUES (1); "
                  "ROLLBACK TRAN t2", "1", 2, {6401}},
    SavepointCase{"PlainRollbackEndsAll", "BEGIN TRAN; SAVE TRAN a; INSERT sp_t VALUES (1); ROLLBACK", "", 0, {}},
    SavepointCase{"SaveWithoutTransaction", "SAVE TRAN a; INSERT sp_t VALUES (1)", "1", 0, {628}},
    SavepointCase{"RollbackToSavepointWithoutTransaction", "ROLLBACK TRAN a", "", 0, {3903}},
    SavepointCase{"SavepointsEndWithTheirTransaction", "BEGIN TRAN; SAVE TRAN a; COMMIT; BEGIN TRAN; "
                  "INSERT sp_t VALUES (1); ROLLBACK TRAN a", "1", 1, {6401}},
    SavepointCase{"SaveNeedsAName", "BEGIN TRAN; SAVE TRAN", "", 0, {156}},
    SavepointCase{"NameOfAtMost32", "BEGIN TRAN; SAVE TRAN a23456789012345678901234567890123", "", 0, {103}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

namespace {

// A string operand of arithmetic converts to the other operand's type, the higher in precedence,
// and its error names that type.
TEST_F(EngineTest, ArithmeticConvertsStringsToTheTypeOfHigherPrecedence) {
    struct Case {
        const char* sql;
        int number;
        const char* text;  // the error, or the value when number is 0
    };
    const Case cases[] = {
        {"SELECT 'abc' + 1", 245, "Conversion failed when converting the varchar value 'abc' to data type int."},
        {"SELECT 1 + 'abc'", 245, "Conversion failed when converting the varchar value 'abc' to data type int."},
        {"SELECT N'x' * CAST(2 AS bigint)", 245,
         "Conversion failed when converting the nvarchar value 'x' to data type bigint."},
        {"SELECT 'abc' - CAST(1 AS smallint)", 245,
         "Conversion failed when converting the varchar value 'abc' to data type smallint."},
        {"SELECT '3000000000' + 1", 248,
         "The conversion of the varchar value '3000000000' overflowed an int column. Use a larger integer column."},
        {"SELECT '41' + 1", 0, "42"},
        {"SELECT '3000000000' + CAST(1 AS bigint)", 0, "3000000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.number == 0) {
            EXPECT_EQ(one(c.sql), c.text);
            continue;
        }
        auto items = run(c.sql);
        EXPECT_EQ(errors(items), std::vector<int>{c.number});
        EXPECT_EQ(firstErrorText(items), c.text);
    }
}

}  // namespace
