// The stand-in program end to end, driven by clients nobody here wrote: the FreeTDS ODBC driver,
// FreeTDS's tsql and python3-tds. Each suite starts its own stand-in through the harness.
#include "odbc_util.h"
#include "process_util.h"
#include "standin_harness.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#ifndef STANDIN_TEST_DIR
#define STANDIN_TEST_DIR "."
#endif

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using odbc::Check;

// One stand-in shared by the tests of a suite; each test uses its own tables.
class Shared : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<harness::Standin>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static harness::Standin& server() { return *server_; }
    static std::unique_ptr<odbc::Connection> connect(const std::string& db = "master") {
        return std::make_unique<odbc::Connection>(server_->odbcConnectionString(db));
    }
    static std::unique_ptr<harness::Standin> server_;
};
std::unique_ptr<harness::Standin> Shared::server_;

// The native error numbers of a failing statement; empty when it succeeded.
std::vector<SQLINTEGER> Errors(odbc::Connection& c, const std::string& sql) {
    try {
        c.exec(sql);
        return {};
    } catch (const odbc::Error& e) {
        std::vector<SQLINTEGER> n;
        for (const auto& d : e.diags) n.push_back(d.native);
        return n;
    }
}

// --- Login -------------------------------------------------------------------------------------

using StandinLogin = Shared;

TEST_F(StandinLogin, AcceptsTheLoginAndRefusesBadPasswordOrDatabase) {
    auto c = connect();
    auto dbs = c->rows("SELECT name FROM sysdatabases ORDER BY 1");
    EXPECT_EQ(dbs, (std::vector<std::string>{"master", "model", "msdb", "tempdb"}));

    std::string cs = server().odbcConnectionString();
    std::string wrong = cs;
    wrong.replace(wrong.find(server().password()), server().password().size(), harness::RandomPassword());
    try {
        odbc::Connection bad(wrong);
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const odbc::Error& e) {
        EXPECT_TRUE(e.has(18456)) << e.what();
    }
    try {
        odbc::Connection bad(server().odbcConnectionString("no_such_database"));
        ADD_FAILURE() << "an unknown database was accepted";
    } catch (const odbc::Error& e) {
        EXPECT_TRUE(e.has(4060)) << e.what();
        EXPECT_TRUE(e.has(18456)) << e.what();
    }
    // The trace shows the logins but no password.
    std::string trace = server().readTrace();
    EXPECT_THAT(trace, HasSubstr("LOGIN user=sa"));
    EXPECT_EQ(trace.find(server().password()), std::string::npos);
}

// --- Statements --------------------------------------------------------------------------------

using StandinBatches = Shared;

TEST_F(StandinBatches, SeveralStatementsInOneBatch) {
    auto c = connect();
    auto rows = c->rows("CREATE TABLE [dbo].[b_people] ([id] [int] NOT NULL, [name] [varchar](20) NULL)\r\n"
                        "-- a comment between statements\r\n"
                        "INSERT INTO b_people (id, name) VALUES (1, 'one')\n"
                        "/* and a block\n comment */ INSERT INTO [b_people] (id, name) VALUES (2, 'two');\n"
                        "SELECT id, name FROM B_PEOPLE ORDER BY id");
    EXPECT_EQ(rows, (std::vector<std::string>{"1|one", "2|two"}));
    EXPECT_THAT(server().readTrace(), HasSubstr("BATCH CREATE TABLE [dbo].[b_people]"));
}

TEST_F(StandinBatches, ChangingTheCatalogReachesTheDriver) {
    auto c = connect();
    c->exec("CREATE DATABASE [cat_db]");
    auto name = odbc::W("cat_db");
    Check(SQLSetConnectAttrW(c->dbc(), SQL_ATTR_CURRENT_CATALOG, name.data(), SQL_NTS), SQL_HANDLE_DBC, c->dbc(),
          "set catalog");
    SQLWCHAR now[64] = {};
    SQLINTEGER len = 0;
    Check(SQLGetConnectAttrW(c->dbc(), SQL_ATTR_CURRENT_CATALOG, now, sizeof now, &len), SQL_HANDLE_DBC, c->dbc(),
          "get catalog");
    EXPECT_EQ(odbc::U(now, size_t(len) / sizeof(SQLWCHAR)), "cat_db");
    c->exec("CREATE TABLE in_cat (id int NULL)");
    auto other = connect("cat_db");
    EXPECT_EQ(other->rows("SELECT COUNT(*) FROM in_cat"), (std::vector<std::string>{"0"}));
}

// The longest operator chain the engine accepts is evaluated on a connection's thread; a longer one is refused.
TEST_F(StandinBatches, LongOperatorChainsOnAConnection) {
    auto c = connect();
    std::string chain = "1";
    for (int k = 1; k < 3001; ++k) chain += "+1";
    EXPECT_EQ(c->rows("SELECT " + chain), (std::vector<std::string>{"3001"}));
    for (int k = 0; k < 100000; ++k) chain += "+1";
    EXPECT_THAT(Errors(*c, "SELECT " + chain), ::testing::Contains(8631));
    EXPECT_EQ(c->rows("SELECT 1"), (std::vector<std::string>{"1"}));
}

TEST_F(StandinBatches, IdentityRules) {
    auto c = connect();
    c->exec("CREATE TABLE id_a (id int IDENTITY(1,1) NOT NULL, name varchar(10) NULL)");
    c->exec("CREATE TABLE id_b (id int IDENTITY(1,1) NOT NULL, name varchar(10) NULL)");
    c->exec("CREATE TABLE id_none (id int NULL)");
    EXPECT_THAT(Errors(*c, "SET IDENTITY_INSERT id_none ON"), ::testing::Contains(8106));
    EXPECT_THAT(Errors(*c, "INSERT INTO id_a (id, name) VALUES (10, 'x')"), ::testing::Contains(544));
    c->exec("SET IDENTITY_INSERT id_a ON");
    EXPECT_THAT(Errors(*c, "SET IDENTITY_INSERT id_b ON"), ::testing::Contains(8107));
    c->exec("INSERT INTO id_a (id, name) VALUES (10, 'x')");
    c->exec("SET IDENTITY_INSERT id_a OFF");
    c->exec("INSERT INTO id_a (name) VALUES ('y')");
    EXPECT_EQ(c->rows("SELECT id, name FROM id_a ORDER BY id"), (std::vector<std::string>{"10|x", "11|y"}));
    // The setting belongs to the session: another connection may switch another table on.
    auto other = connect();
    EXPECT_TRUE(Errors(*other, "SET IDENTITY_INSERT id_b ON").empty());
}

struct ErrorCase {
    const char* name;
    const char* setup;
    const char* statement;
    SQLINTEGER number;
    SQLINTEGER alternative;  // another number SQL Server versions use for the same fault, or 0
    const char* state;
};

const ErrorCase kErrors[] = {
    {"duplicate_primary_key",
     "CREATE TABLE e_pk (id int NOT NULL CONSTRAINT PK_e_pk PRIMARY KEY) INSERT INTO e_pk (id) VALUES (1)",
     "INSERT INTO e_pk (id) VALUES (1)", 2627, 0, "23000"},
    {"duplicate_unique_index",
     "CREATE TABLE e_ux (id int NOT NULL, code varchar(10) NULL) CREATE UNIQUE INDEX IX_e_ux ON e_ux (code) INSERT "
     "INTO e_ux (id, code) VALUES (1, 'a')",
     "INSERT INTO e_ux (id, code) VALUES (2, 'a')", 2601, 0, "23000"},
    {"null_into_not_null", "CREATE TABLE e_nn (id int NOT NULL)", "INSERT INTO e_nn (id) VALUES (NULL)", 515, 0,
     "23000"},
    {"foreign_key",
     "CREATE TABLE e_p (id int NOT NULL CONSTRAINT PK_e_p PRIMARY KEY) CREATE TABLE e_c (id int NOT NULL, pid int NULL "
     "CONSTRAINT FK_e_c_p FOREIGN KEY REFERENCES e_p (id))",
     "INSERT INTO e_c (id, pid) VALUES (1, 5)", 547, 0, "23000"},
    {"conversion", "CREATE TABLE e_cv (id int NULL)", "INSERT INTO e_cv (id) VALUES ('abc')", 245, 0, "22018"},
    {"truncation", "CREATE TABLE e_tr (s varchar(3) NULL)", "INSERT INTO e_tr (s) VALUES ('abcdef')", 8152, 2628,
     nullptr},
    {"overflow", "CREATE TABLE e_of (d decimal(4,2) NULL)", "INSERT INTO e_of (d) VALUES (12345)", 8115, 0, nullptr},
    {"unknown_object", "", "SELECT * FROM e_no_such_table", 208, 0, "42S02"},
    {"unknown_column", "CREATE TABLE e_col (id int NULL)", "SELECT nope FROM e_col", 207, 0, "42S22"},
    {"object_exists", "CREATE TABLE e_ex (id int NULL)", "CREATE TABLE e_ex (id int NULL)", 2714, 0, "42S01"},
    {"database_exists", "", "CREATE DATABASE master", 1801, 0, nullptr},
    {"syntax", "CREATE TABLE e_sx (id int NULL)", "INSERT INTO e_sx (id) VALUES (1,)", 102, 0, "42000"},
    {"syntax_near_keyword", "", "SELECT * FROM FROM", 156, 0, "42000"},
};

std::ostream& operator<<(std::ostream& o, const ErrorCase& c) { return o << c.name; }

class StandinErrors : public Shared, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(StandinErrors, ReachTheClientWithTheirNumber) {
    const ErrorCase& ec = GetParam();
    auto c = connect();
    if (*ec.setup) c->exec(ec.setup);
    try {
        c->exec(ec.statement);
        FAIL() << ec.statement << " succeeded";
    } catch (const odbc::Error& e) {
        ASSERT_FALSE(e.diags.empty());
        bool found = false;
        for (const auto& d : e.diags) {
            if (d.native == ec.number || (ec.alternative && d.native == ec.alternative)) {
                found = true;
                if (ec.state) {
                    EXPECT_EQ(d.state, ec.state) << d.text;
                }
                EXPECT_THAT(d.text, HasSubstr("[SQL Server]"));
            }
        }
        EXPECT_TRUE(found) << e.what();
    }
    // The connection goes on serving after the error.
    EXPECT_EQ(c->rows("SELECT COUNT(*) FROM sysdatabases").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Each, StandinErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Parameters ----------------------------------------------------------------------------------

struct TypedCase {
    const char* name;
    const char* column;   // declared column type
    SQLSMALLINT sqlType;  // bound SQL type (the text below is converted by the driver)
    SQLULEN size;
    SQLSMALLINT digits;
    const char* input;
    const char* expected;  // read back as text
};

const TypedCase kTyped[] = {
    {"int", "int", SQL_INTEGER, 0, 0, "-2147483648", "-2147483648"},
    {"smallint", "smallint", SQL_SMALLINT, 0, 0, "-32768", "-32768"},
    {"tinyint", "tinyint", SQL_TINYINT, 0, 0, "255", "255"},
    {"bigint", "bigint", SQL_BIGINT, 0, 0, "-9223372036854775808", "-9223372036854775808"},
    {"bit", "bit", SQL_BIT, 0, 0, "1", "1"},
    {"decimal", "decimal(12,3)", SQL_DECIMAL, 12, 3, "-123456789.125", "-123456789.125"},
    {"numeric", "numeric(20,5)", SQL_NUMERIC, 20, 5, "123456789012345.12345", "123456789012345.12345"},
    {"float", "float", SQL_DOUBLE, 0, 0, "1.5", "1.5"},
    {"real", "real", SQL_REAL, 0, 0, "-0.25", "-0.25"},
    {"money", "money", SQL_DECIMAL, 19, 4, "12.3456", "12.3456"},
    {"char", "char(5)", SQL_CHAR, 5, 0, "ab", "ab   "},
    {"varchar", "varchar(40)", SQL_VARCHAR, 40, 0, "Съешь же ещё", "Съешь же ещё"},
    {"nchar", "nchar(3)", SQL_WCHAR, 3, 0, "Ёж", "Ёж "},
    {"nvarchar", "nvarchar(40)", SQL_WVARCHAR, 40, 0, "Ёлка – ελληνικά", "Ёлка – ελληνικά"},
    {"varchar_max", "varchar(max)", SQL_LONGVARCHAR, 100000, 0, "длинный текст", "длинный текст"},
    {"nvarchar_max", "nvarchar(max)", SQL_WLONGVARCHAR, 100000, 0, "длинный ελληνικά", "длинный ελληνικά"},
    {"text", "text", SQL_LONGVARCHAR, 100000, 0, "текст", "текст"},
    {"ntext", "ntext", SQL_WLONGVARCHAR, 100000, 0, "ελληνικά", "ελληνικά"},
    {"datetime", "datetime", SQL_TYPE_TIMESTAMP, 23, 3, "2024-02-29 13:45:30.123", "2024-02-29 13:45:30.123"},
    {"smalldatetime", "smalldatetime", SQL_TYPE_TIMESTAMP, 16, 0, "2024-02-29 13:45:00", "2024-02-29 13:45:00"},
    {"date", "date", SQL_TYPE_DATE, 10, 0, "1999-12-31", "1999-12-31"},
};

std::ostream& operator<<(std::ostream& o, const TypedCase& c) { return o << c.name; }

class StandinParams : public Shared, public ::testing::WithParamInterface<TypedCase> {};

// A prepared insert of a value and of NULL into a column of the type; both read back.
TEST_P(StandinParams, ValueAndNullIntoTypedColumn) {
    const TypedCase& tc = GetParam();
    auto c = connect();
    std::string table = std::string("p_") + tc.name;
    c->exec("CREATE TABLE " + table + " (k int NOT NULL, v " + tc.column + " NULL)");
    odbc::Statement st(*c);
    auto sql = odbc::W("INSERT INTO " + table + " (k, v) VALUES (?, ?)");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    SQLINTEGER k = 0;
    SQLLEN kInd = 0, vInd = SQL_NTS;
    auto value = odbc::W(tc.input);
    Check(SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &kInd), SQL_HANDLE_STMT,
          st.h(), "bind");
    Check(SQLBindParameter(st.h(), 2, SQL_PARAM_INPUT, SQL_C_WCHAR, tc.sqlType, tc.size, tc.digits, value.data(),
                           SQLLEN(value.size() * sizeof(SQLWCHAR)), &vInd),
          SQL_HANDLE_STMT, st.h(), "bind");
    k = 1;
    Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute value");
    k = 2;
    vInd = SQL_NULL_DATA;
    Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute null");
    EXPECT_EQ(c->rows("SELECT k, v FROM " + table + " ORDER BY k"),
              (std::vector<std::string>{std::string("1|") + tc.expected, "2|NULL"}));
}

// SQL Server's limits on a request: more than 2,100 parameters (8003) and float values that are not numbers
// (8023) are refused; the connection goes on. The values come from the driver, as a client's would.
TEST_F(StandinParams, LimitsOfARequest) {
    auto c = connect();
    auto refused = [&](const std::string& sql, int count, const std::vector<double>& values) {
        odbc::Statement st(*c);
        auto w = odbc::W(sql);
        std::vector<double> bound(values);
        std::vector<SQLLEN> ind(size_t(count), 0);
        for (int k = 0; k < count; ++k)
            Check(SQLBindParameter(st.h(), SQLUSMALLINT(k + 1), SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                   &bound[size_t(k)], 0, &ind[size_t(k)]),
                  SQL_HANDLE_STMT, st.h(), "bind");
        SQLRETURN rc = SQLExecDirectW(st.h(), w.data(), SQL_NTS);
        std::vector<SQLINTEGER> natives;
        if (!SQL_SUCCEEDED(rc))
            for (const auto& d : odbc::Diagnostics(SQL_HANDLE_STMT, st.h())) natives.push_back(d.native);
        return natives;
    };
    auto marks = [](int n) {
        std::string list;
        for (int k = 0; k < n; ++k) list += k ? ",?" : "?";
        return list;
    };
    // The driver sends sp_executesql with the statement and the declarations as two more parameters.
    EXPECT_TRUE(refused("SELECT 1 WHERE 1 IN (" + marks(2098) + ")", 2098, std::vector<double>(2098, 1.0)).empty());
    EXPECT_THAT(refused("SELECT 1 WHERE 1 IN (" + marks(2099) + ")", 2099, std::vector<double>(2099, 1.0)),
                ::testing::Contains(8003));
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_THAT(refused("SELECT ?, ?", 2, {1.5, bad}), ::testing::Contains(8023)) << bad;
    EXPECT_TRUE(refused("SELECT ?, ?", 2, {1.5, -2.25}).empty());
    EXPECT_EQ(c->rows("SELECT 3"), (std::vector<std::string>{"3"}));
}

INSTANTIATE_TEST_SUITE_P(EachType, StandinParams, ::testing::ValuesIn(kTyped),
                         [](const auto& info) { return std::string(info.param.name); });

using StandinPrepared = Shared;

TEST_F(StandinPrepared, ExecuteLoopOfTheLoadersInsert) {
    auto c = connect();
    c->exec("CREATE TABLE l_rows (id int NOT NULL CONSTRAINT PK_l_rows PRIMARY KEY, name varchar(40) NULL)");
    odbc::Statement st(*c);
    // The loader's form: INSERT ... SELECT with aliased parameters.
    auto sql = odbc::W("INSERT INTO l_rows (id, name) SELECT ? a, ? AS b");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    SQLINTEGER id = 0;
    SQLCHAR name[41] = {};
    SQLLEN idInd = 0, nameInd = SQL_NTS;
    SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    SQLBindParameter(st.h(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, sizeof name, &nameInd);
    for (id = 1; id <= 200; ++id) {
        std::snprintf(reinterpret_cast<char*>(name), sizeof name, "row %d", int(id));
        Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute");
        SQLLEN count = -1;
        SQLRowCount(st.h(), &count);
        ASSERT_EQ(count, 1) << "row " << id;
    }
    // A duplicate through the same prepared statement fails with its number and the loop goes on.
    id = 7;
    SQLRETURN rc = SQLExecute(st.h());
    ASSERT_FALSE(SQL_SUCCEEDED(rc));
    auto diags = odbc::Diagnostics(SQL_HANDLE_STMT, st.h());
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].native, 2627);
    id = 201;
    Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute after error");
    EXPECT_EQ(c->rows("SELECT COUNT(*) FROM l_rows"), (std::vector<std::string>{"201"}));
    EXPECT_EQ(c->rows("SELECT name FROM l_rows WHERE id = 200"), (std::vector<std::string>{"row 200"}));
    std::string trace = server().readTrace();
    EXPECT_THAT(trace, HasSubstr("RPC sp_prepexec"));
    EXPECT_THAT(trace, HasSubstr("RPC sp_execute handle="));
    EXPECT_THAT(trace, HasSubstr("@P2 VARCHAR(40)='row 200'"));
}

TEST_F(StandinPrepared, DescribeColumnsOfAZeroRowSelect) {
    auto c = connect();
    c->exec("CREATE TABLE d_t (id int NOT NULL, name varchar(100) NULL, born datetime NULL, amount decimal(12,3) NULL, "
            "wide nvarchar(50) NULL)");
    odbc::Statement st(*c);
    auto sql = odbc::W("SELECT id, name, born, amount, wide FROM d_t WHERE 1=0");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    SQLSMALLINT cols = 0;
    Check(SQLNumResultCols(st.h(), &cols), SQL_HANDLE_STMT, st.h(), "num result cols");
    ASSERT_EQ(cols, 5);
    struct Expect {
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLSMALLINT nullable;
    };
    const Expect expect[] = {{SQL_INTEGER, 10, 0, SQL_NO_NULLS},
                             {SQL_VARCHAR, 100, 0, SQL_NULLABLE},
                             {SQL_TYPE_TIMESTAMP, 23, 3, SQL_NULLABLE},
                             {SQL_DECIMAL, 12, 3, SQL_NULLABLE},
                             {SQL_WVARCHAR, 50, 0, SQL_NULLABLE}};
    for (SQLUSMALLINT k = 1; k <= 5; ++k) {
        SQLWCHAR name[64];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        Check(SQLDescribeColW(st.h(), k, name, 64, &nameLen, &type, &size, &digits, &nullable), SQL_HANDLE_STMT, st.h(),
              "describe");
        const Expect& e = expect[k - 1];
        if (e.type == SQL_DECIMAL)
            EXPECT_TRUE(type == SQL_DECIMAL || type == SQL_NUMERIC) << type;
        else
            EXPECT_EQ(type, e.type) << "column " << k;
        EXPECT_EQ(size, e.size) << "column " << k;
        EXPECT_EQ(digits, e.digits) << "column " << k;
        EXPECT_EQ(nullable, e.nullable) << "column " << k;
    }
    Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute");
    EXPECT_EQ(SQLFetch(st.h()), SQL_NO_DATA);
}

TEST_F(StandinPrepared, CyrillicRoundTripsInVarcharAndNvarchar) {
    auto c = connect();
    c->exec("CREATE TABLE cy (k int NOT NULL, v varchar(50) NULL, n nvarchar(50) NULL)");
    const std::string text = "Съешь же ещё этих мягких булок, Ёё №";
    c->exec("INSERT INTO cy (k, v, n) VALUES (1, '" + text + "', N'" + text + "')");
    odbc::Statement st(*c);
    auto sql = odbc::W("INSERT INTO cy (k, v, n) VALUES (2, ?, ?)");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    auto w = odbc::W(text);
    SQLLEN ind = SQL_NTS;
    SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 50, 0, w.data(), SQLLEN(w.size() * 2), &ind);
    SQLBindParameter(st.h(), 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 50, 0, w.data(), SQLLEN(w.size() * 2),
                     &ind);
    Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute");
    EXPECT_EQ(c->rows("SELECT v, n FROM cy ORDER BY k"),
              (std::vector<std::string>{text + "|" + text, text + "|" + text}));
    // A varchar column holds code page 1251: other scripts become '?', as on a Russian server.
    c->exec("INSERT INTO cy (k, v, n) VALUES (3, N'日本', N'日本')");
    EXPECT_EQ(c->rows("SELECT v, n FROM cy WHERE k = 3"), (std::vector<std::string>{"??|日本"}));
}

// On a server with a Latin default, each database's collation reaches the FreeTDS driver (at
// login, on USE and with every column), so varchar values go out and come back in that database's
// code page: Latin keeps 'é' and loses Cyrillic, Cyrillic the reverse, UTF-8 keeps both.
TEST(StandinCollations, VarcharTravelsInEachDatabasesCodePage) {
    harness::StandinOptions options;
    options.extraArgs = {"--collation", "SQL_Latin1_General_CP1_CI_AS"};
    harness::Standin server(options);
    odbc::Connection master(server.odbcConnectionString());
    EXPECT_EQ(master.rows("SELECT SERVERPROPERTY('Collation'), DATABASEPROPERTYEX('master', 'Collation')"),
              (std::vector<std::string>{"SQL_Latin1_General_CP1_CI_AS|SQL_Latin1_General_CP1_CI_AS"}));
    master.exec("CREATE DATABASE lat");
    master.exec("CREATE DATABASE cyr COLLATE Cyrillic_General_CI_AS");
    master.exec("CREATE DATABASE u8 COLLATE Latin1_General_100_CI_AS_SC_UTF8");
    EXPECT_THAT(Errors(master, "CREATE DATABASE bad COLLATE Klingon_CI_AS"), ::testing::Contains(448));
    // The driver itself converts a parameter into the code page the server announced (and refuses
    // characters that code page lacks): each parameter here is one that fits.
    const std::string text = "Жук café";
    struct Case {
        const char* db;
        const char* literalBack;
        const char* param;
    };
    const Case cases[] = {{"lat", "??? café", "café"}, {"cyr", "Жук caf?", "Жук"}, {"u8", "Жук café", "Жук café"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        odbc::Connection conn(server.odbcConnectionString(c.db));
        conn.exec("CREATE TABLE t (k int NOT NULL, v varchar(20) NULL, n nvarchar(20) NULL)");
        conn.exec("INSERT INTO t (k, v, n) VALUES (1, N'" + text + "', N'" + text + "')");
        odbc::Statement st(conn);
        auto sql = odbc::W("INSERT INTO t (k, v, n) VALUES (2, ?, ?)");
        Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
        auto w = odbc::W(c.param);
        SQLLEN ind = SQL_NTS;
        SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 20, 0, w.data(), SQLLEN(w.size() * 2),
                         &ind);
        SQLBindParameter(st.h(), 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, w.data(), SQLLEN(w.size() * 2),
                         &ind);
        Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute");
        EXPECT_EQ(
            conn.rows("SELECT v, n FROM t ORDER BY k"),
            (std::vector<std::string>{std::string(c.literalBack) + "|" + text, std::string(c.param) + "|" + c.param}));
    }
    // USE carries the new database's collation to the driver: a Cyrillic parameter survives in cyr
    master.exec("USE cyr");
    odbc::Statement st(master);
    auto sql = odbc::W("INSERT INTO t (k, v) VALUES (3, ?)");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    auto w = odbc::W("Ёжик");
    SQLLEN ind = SQL_NTS;
    SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 20, 0, w.data(), SQLLEN(w.size() * 2), &ind);
    Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute");
    EXPECT_EQ(master.rows("SELECT v FROM t WHERE k = 3"), (std::vector<std::string>{"Ёжик"}));
}

// The same from pytds, a client written independently of this project.
TEST(StandinCollations, PytdsReadsEachDatabasesCodePage) {
    harness::StandinOptions options;
    options.extraArgs = {"--collation", "SQL_Latin1_General_CP1_CI_AS"};
    harness::Standin server(options);
    auto r = proc::Run({"/usr/bin/python3", STANDIN_TEST_DIR "/pytds_collations.py", std::to_string(server.port())},
                       server.password() + "\n", 120);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("all checks passed"));
}

// --- Bulk copy -----------------------------------------------------------------------------------

// freebcp (FreeTDS) copies rows in with INSERT BULK and a bulk load message, and out with a query.
// Each case loads a file into a fresh table; a refused row undoes its whole batch and the server's
// error reaches freebcp. The rows stored are read back through the ODBC driver.
TEST(StandinBulkCopy, FreebcpInAndOut) {
    harness::Standin server;
    odbc::Connection master(server.odbcConnectionString("master"));
    master.exec("CREATE DATABASE bcp");
    odbc::Connection c(server.odbcConnectionString("bcp"));
    const std::string dir = ::testing::TempDir() + "standin_bcp_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    auto freebcp = [&](const std::string& table, const std::string& direction, const std::string& file,
                       const std::vector<std::string>& extra) {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "TDSVER=7.4",
                                      "freebcp",
                                      "bcp.dbo." + table,
                                      direction,
                                      file,
                                      "-c",
                                      "-S",
                                      "127.0.0.1:" + std::to_string(server.port()),
                                      "-U",
                                      "sa",
                                      "-P",
                                      "-"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return proc::Run(argv, server.password() + "\n", 60);
    };
    struct Case {
        const char* name;
        const char* data;               // tab-separated: id, name, qty, price
        std::vector<std::string> args;  // freebcp's options
        const char* error;              // the server's message, or nullptr
        std::vector<std::string> rows;  // stored afterwards
    };
    const Case cases[] = {
        {"new identities; an empty field takes the default",
         "9\tapple\t3\t1.50\n9\tpear\t\t2.25\n",
         {},
         nullptr,
         {"1|apple|3|1.50", "2|pear|5|2.25"}},
        {"identity kept with -E; KEEP_NULLS keeps NULL",
         "10\tfig\t\t1.00\n",
         {"-E", "-h", "KEEP_NULLS"},
         nullptr,
         {"10|fig|NULL|1.00"}},
        {"without CHECK_CONSTRAINTS the CHECK is not checked",
         "20\tkiwi\t-1\t2.00\n",
         {"-E"},
         nullptr,
         {"20|kiwi|-1|2.00"}},
        {"CHECK_CONSTRAINTS refuses the batch",
         "30\tok\t1\t1.00\n31\tneg\t-1\t2.00\n",
         {"-E", "-h", "CHECK_CONSTRAINTS"},
         "Msg 547",
         {}},
        {"a duplicate key refuses the batch", "40\ta\t1\t1.00\n40\tb\t1\t1.00\n", {"-E"}, "Msg 2627", {}},
        {"NULL into NOT NULL refuses the batch", "50\tx\t1\t1.00\n51\t\t1\t1.00\n", {"-E"}, "Msg 515", {}},
        {"a foreign key is checked with CHECK_CONSTRAINTS",
         "60\tgone\t1\t1.00\n",
         {"-E", "-h", "CHECK_CONSTRAINTS"},
         "Msg 547",
         {}},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string table = "t" + std::to_string(++n);
        c.exec("CREATE TABLE " + table +
               " (id int IDENTITY(1,1) PRIMARY KEY, name varchar(20) NOT NULL, qty int NULL DEFAULT 5, price "
               "decimal(10,2) NULL, CHECK (qty >= 0))");
        if (std::string(k.name).find("foreign") != std::string::npos) {
            c.exec("CREATE TABLE names_" + table + " (name varchar(20) PRIMARY KEY)");
            c.exec("ALTER TABLE " + table + " ADD CONSTRAINT fk_" + table + " FOREIGN KEY (name) REFERENCES names_" +
                   table + " (name)");
        }
        std::string file = dir + "/" + table + ".txt";
        std::ofstream(file) << k.data;
        auto r = freebcp(table, "in", file, k.args);
        if (k.error)
            EXPECT_THAT(r.output, HasSubstr(k.error));
        else
            EXPECT_THAT(r.output, Not(HasSubstr("Msg "))) << r.output;
        EXPECT_EQ(c.rows("SELECT id, name, qty, price FROM " + table + " ORDER BY id"), k.rows) << r.output;
    }
    // long and wide types: text and ntext (sent with text pointers), varchar(max), nvarchar; empty fields are NULL
    c.exec("CREATE TABLE wide (id int, tx text NULL, nt ntext NULL, vm varchar(max) NULL, nv nvarchar(30) NULL)");
    std::ofstream(dir + "/wide.txt") << "1\thello text\tЖук ntext\tbig\tЁж\n2\t\t\t\t\n";
    auto wide = freebcp("wide", "in", dir + "/wide.txt", {});
    EXPECT_THAT(wide.output, Not(HasSubstr("Msg "))) << wide.output;
    EXPECT_EQ(c.rows("SELECT id, tx, nt, vm, nv FROM wide ORDER BY id"),
              (std::vector<std::string>{"1|hello text|Жук ntext|big|Ёж", "2|NULL|NULL|NULL|NULL"}));
    // the rows reached the server as a bulk load
    EXPECT_THAT(server.readTrace(), HasSubstr("BULK LOAD 4 columns, 2 rows"));
    EXPECT_THAT(server.readTrace(), HasSubstr("BULK LOAD 3 columns, 2 rows"));
    // out: the first table's rows as freebcp writes them
    auto r = freebcp("t1", "out", dir + "/out.txt", {});
    EXPECT_EQ(r.status, 0) << r.output;
    std::ifstream in(dir + "/out.txt");
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "1\tapple\t3\t1.50\n2\tpear\t5\t2.25\n");
    harness::RemoveTree(dir);
}

// --- The server as a program -------------------------------------------------------------------

TEST(StandinProgram, DataSurvivesACleanStopAndAKill) {
    harness::Standin server;
    {
        odbc::Connection c(server.odbcConnectionString());
        c.exec("CREATE DATABASE keep_db");
    }
    {
        odbc::Connection c(server.odbcConnectionString("keep_db"));
        c.exec("CREATE TABLE kept (id int NOT NULL, name nvarchar(20) NULL)");
        c.exec("INSERT INTO kept (id, name) VALUES (1, N'первый')");
    }
    int status = server.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    server.start();
    {
        odbc::Connection c(server.odbcConnectionString("keep_db"));
        EXPECT_EQ(c.rows("SELECT id, name FROM kept"), (std::vector<std::string>{"1|первый"}));
        c.exec("INSERT INTO kept (id, name) VALUES (2, N'второй')");
    }
    server.kill();
    server.start();
    odbc::Connection c(server.odbcConnectionString("keep_db"));
    EXPECT_EQ(c.rows("SELECT id, name FROM kept ORDER BY id"), (std::vector<std::string>{"1|первый", "2|второй"}));
}

// Databases are read when first used after a restart: one never used is still listed, found by
// id, read by a query from another database, dropped, and a new database gets an id of its own.
TEST(StandinProgram, DatabasesUsedAfterARestartWithoutALogin) {
    harness::Standin server;
    {
        odbc::Connection c(server.odbcConnectionString());
        c.exec("CREATE DATABASE lazy_a CREATE DATABASE lazy_b");
        c.exec("CREATE TABLE lazy_a.dbo.t (id int NOT NULL PRIMARY KEY, v nvarchar(10) NULL)");
        c.exec("INSERT INTO lazy_a.dbo.t (id, v) VALUES (1, N'раз'), (2, N'два')");
        c.exec("CREATE TABLE lazy_b.dbo.u (id int IDENTITY(1,1) NOT NULL, v int NULL)");
        c.exec("INSERT INTO lazy_b.dbo.u (v) VALUES (10), (20)");
    }
    server.stop();
    server.start();
    odbc::Connection c(server.odbcConnectionString());
    EXPECT_EQ(c.rows("SELECT name FROM sys.databases WHERE name LIKE 'lazy%' ORDER BY name"),
              (std::vector<std::string>{"lazy_a", "lazy_b"}));
    EXPECT_EQ(c.rows("SELECT DB_NAME(DB_ID('lazy_b'))"), (std::vector<std::string>{"lazy_b"}));
    EXPECT_EQ(c.rows("SELECT id, v FROM lazy_a.dbo.t ORDER BY id"), (std::vector<std::string>{"1|раз", "2|два"}));
    EXPECT_THAT(Errors(c, "INSERT INTO lazy_a.dbo.t (id, v) VALUES (2, N'x')"), ::testing::Contains(2627));
    c.exec("INSERT INTO lazy_b.dbo.u (v) VALUES (30)");
    EXPECT_EQ(c.rows("SELECT id, v FROM lazy_b.dbo.u ORDER BY id"), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
    c.exec("DROP DATABASE lazy_a");
    c.exec("CREATE DATABASE lazy_c");
    EXPECT_EQ(c.rows("SELECT COUNT(*) FROM sys.databases a JOIN sys.databases b ON a.database_id = b.database_id"),
              c.rows("SELECT COUNT(*) FROM sys.databases"));
}

// --latency holds every reply: a round trip cannot be quicker than the latency given.
TEST(StandinProgram, LatencyHoldsEveryReply) {
    harness::StandinOptions options;
    options.extraArgs = {"--latency", "250"};
    harness::Standin server(options);
    odbc::Connection c(server.odbcConnectionString());
    for (int k = 0; k < 2; ++k) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.rows("SELECT 1"), (std::vector<std::string>{"1"}));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    }
}

TEST(StandinProgram, ServesSeveralClientsAtOnce) {
    harness::Standin server;
    odbc::Connection setup(server.odbcConnectionString());
    setup.exec("CREATE TABLE many (id int NOT NULL CONSTRAINT PK_many PRIMARY KEY, who int NULL)");
    std::vector<std::thread> threads;
    std::vector<std::string> failures(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            try {
                odbc::Connection c(server.odbcConnectionString());
                for (int k = 0; k < 100; ++k)
                    c.exec("INSERT INTO many (id, who) VALUES (" + std::to_string(t * 1000 + k) + ", " +
                           std::to_string(t) + ")");
            } catch (const std::exception& e) {
                failures[size_t(t)] = e.what();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(setup.rows("SELECT COUNT(*) FROM many"), (std::vector<std::string>{"400"}));
}

// Sends raw bytes on a new connection and waits until the server closes it.
void SendRaw(int port, const std::string& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char buf[4096];
    while (recv(fd, buf, sizeof buf, 0) > 0) {}
    close(fd);
}

TEST(StandinProgram, AMalformedPacketLeavesTheServerServing) {
    harness::Standin server;
    odbc::Connection before(server.odbcConnectionString());
    SendRaw(server.port(), std::string("\x12\x01\xFF\xFF\x00\x00\x01\x00", 8) + std::string(300, 'x'));  // oversized
    SendRaw(server.port(),
            std::string("\x10\x01\x00\x10\x00\x00\x01\x00\xFF\xFF\xFF\x7F\x00\x00\x00\x00", 16));  // truncated login
    SendRaw(server.port(), std::string(100, '\xEE'));
    // Each connection ended by an error leaves its line in the trace.
    std::string trace = server.readTrace();
    size_t dropped = 0;
    for (size_t at = trace.find("DROPPED"); at != std::string::npos; at = trace.find("DROPPED", at + 1)) ++dropped;
    EXPECT_GE(dropped, 2u) << trace;
    EXPECT_EQ(before.rows("SELECT COUNT(*) FROM sysdatabases").size(), 1u);
    odbc::Connection after(server.odbcConnectionString());
    auto names = after.rows("SELECT name FROM sysdatabases ORDER BY 1");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "master");
}

TEST(StandinProgram, BadUsageExitsWithCode2) {
    std::string dir = harness::MakeTempDir("velm-usage");
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string exe = harness::StandinExecutable();
    const std::vector<std::vector<std::string>> cases = {
        {exe, "--data-dir", dir + "/d", "--bogus"},
        {exe, "--port", "0"},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--logins", dir + "/no-such-file"},
        {exe, "--data-dir", dir + "/d", "--port", std::to_string(ntohs(addr.sin_port))},
        {exe, "--data-dir", dir + "/d", "--port", "seventy"},
        {exe, "--data-dir"},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--login-timeout", "-1"},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--statement-memory", "lots"},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--latency", "-5"},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--collation", "Klingon_CI_AS"},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--user-options", "32768"},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--user-options", "-1"},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--deadlock-row", "no_column=1"},
    };
    for (const auto& args : cases) {
        auto r = proc::Run(args, "", 20);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.output;
        EXPECT_THAT(r.output, HasSubstr("sqlserver-standin:")) << shown;
        EXPECT_THAT(r.output, Not(HasSubstr("listening on"))) << shown;
    }
    close(taken);
    harness::RemoveTree(dir);
}

// --- Hostile clients and exhausted resources ----------------------------------------------------

// A raw TCP connection to the stand-in.
int RawConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval guard{60, 0};  // a hang guard, not a verdict
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    return fd;
}

// Sends an empty PRELOGIN; true when the server answers it, false when it closed the connection.
bool AnswersPrelogin(int fd) {
    const char prelogin[] = {0x12, 0x01, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00, char(0xFF)};
    if (send(fd, prelogin, sizeof prelogin, MSG_NOSIGNAL) != ssize_t(sizeof prelogin)) return false;
    char reply[512];
    return recv(fd, reply, sizeof reply, 0) > 0;
}

// CPU seconds the process has used (user and system). Unused in the sanitizer build, which leaves
// out the one test that reads it.
[[maybe_unused]] double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> f; ++k) {
        if (k == 14) utime = std::stoull(f);
        if (k == 15) stime = std::stoull(f);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Fills tbig with 300 rows of 1,000 characters.
void MakeBigTable(odbc::Connection& c) {
    c.exec("CREATE TABLE ten (id int NOT NULL)");
    c.exec("INSERT INTO ten (id) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
    c.exec("CREATE TABLE tbig (id int NOT NULL, s varchar(1000) NOT NULL)");
    c.exec("INSERT INTO tbig (id, s) SELECT a.id * 100 + b.id * 10 + c.id, '" + std::string(1000, 'x') +
           "' FROM ten a, ten b, ten c WHERE a.id < 3");
}

TEST(StandinResources, AClientThatNeverLogsInIsClosedAfterTheLoginTimeOut) {
    harness::StandinOptions options;
    options.extraArgs = {"--login-timeout", "1"};
    harness::Standin server(options);
    odbc::Connection loggedIn(server.odbcConnectionString());
    int idle = RawConnect(server.port());
    ASSERT_GE(idle, 0);
    char b;
    EXPECT_EQ(recv(idle, &b, 1, 0), 0) << "the server did not close the idle connection";
    close(idle);
    int slow = RawConnect(server.port());
    ASSERT_TRUE(AnswersPrelogin(slow));  // a PRELOGIN is not a login
    EXPECT_EQ(recv(slow, &b, 1, 0), 0) << "the server did not close the connection that never logged in";
    close(slow);
    EXPECT_EQ(loggedIn.rows("SELECT 2"), (std::vector<std::string>{"2"}));
}

// Memory a statement must keep is bounded (701 beyond it); a join that keeps few rows is built row by row and
// passes under a budget far smaller than the rows it looks at.
TEST(StandinResources, StatementMemoryBudget) {
    harness::StandinOptions options;
    options.extraArgs = {"--statement-memory", "8"};
    harness::Standin server(options);
    odbc::Connection c(server.odbcConnectionString());
    MakeBigTable(c);
    auto kept = c.rows("SELECT a.id, a.s FROM tbig a, tbig b WHERE b.id < 5");
    EXPECT_EQ(kept.size(), 1500u);
    EXPECT_EQ(c.rows("SELECT COUNT(*) FROM tbig a JOIN tbig b ON b.id = a.id JOIN tbig c ON c.id = b.id JOIN tbig d ON "
                     "d.id = c.id"),
              (std::vector<std::string>{"300"}));
    EXPECT_THAT(Errors(c, "SELECT a.s, b.s FROM tbig a, tbig b"), ::testing::Contains(701));
    EXPECT_THAT(Errors(c, "SELECT a.s FROM tbig a, tbig b ORDER BY b.s"), ::testing::Contains(701));
    EXPECT_EQ(c.rows("SELECT COUNT(*) FROM tbig"), (std::vector<std::string>{"300"}));
}

TEST(StandinResources, ShutdownStopsALongStatement) {
    harness::Standin server;
    odbc::Connection c(server.odbcConnectionString());
    MakeBigTable(c);
    std::thread client([&] {
        // 8.1e9 combinations: hours of work, ended by the shutdown.
        (void)Errors(c, "SELECT COUNT(*) FROM tbig a, tbig b, tbig c, tbig d WHERE a.id + b.id + c.id + d.id < 0");
    });
    for (int k = 0; k < 600 && server.readTrace().find("tbig d WHERE") == std::string::npos; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = server.stop();  // SIGTERM, and SIGKILL after 5 s
    client.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STANDIN_TEST_ASAN 1
#endif
#endif
// The next two are left out of the sanitizer build: its runtime needs the address space, and at the
// descriptor limit its own checks (which open a pipe) fail where the program does not.
#if !defined(__SANITIZE_ADDRESS__) && !defined(STANDIN_TEST_ASAN)
TEST(StandinResources, OutOfDescriptorsTheServerWaitsAndServesAgain) {
    harness::StandinOptions options;
    options.limits = {{RLIMIT_NOFILE, 48}};
    harness::Standin server(options);
    std::vector<int> clients;
    for (int k = 0; k < 60; ++k) clients.push_back(RawConnect(server.port()));
    // Some of them wait in the backlog: the server cannot accept them now. It must not spin.
    double before = CpuSeconds(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double used = CpuSeconds(server.pid()) - before;
    EXPECT_LT(used, 0.5) << "CPU seconds used in 2 s while out of descriptors";
    for (int fd : clients) close(fd);
    odbc::Connection c(server.odbcConnectionString());
    EXPECT_EQ(c.rows("SELECT 1"), (std::vector<std::string>{"1"}));
}

// Under a limit of the address space a connection's thread cannot always be created, and a statement can run out
// of memory: each is that one request's failure.
TEST(StandinResources, OutOfThreadsAndMemoryOnlyTheRequestFails) {
    harness::StandinOptions options;
    options.limits = {{RLIMIT_AS, 160ul << 20}};
    options.extraArgs = {"--statement-memory", "0"};
    harness::Standin server(options);
    std::vector<int> clients;
    bool refused = false;
    for (int k = 0; k < 200 && !refused; ++k) {
        int fd = RawConnect(server.port());
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        refused = !AnswersPrelogin(fd);
    }
    EXPECT_TRUE(refused) << "every one of " << clients.size() << " connections got a thread";
    for (int fd : clients) close(fd);
    std::unique_ptr<odbc::Connection> c;
    for (int k = 0; k < 100 && !c; ++k) {  // the threads of the closed connections end one by one
        try {
            c = std::make_unique<odbc::Connection>(server.odbcConnectionString());
        } catch (const odbc::Error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(c) << "no connection after the others were closed";
    MakeBigTable(*c);
    EXPECT_THAT(Errors(*c, "SELECT a.s, b.s FROM tbig a, tbig b"), ::testing::Contains(701));
    EXPECT_EQ(c->rows("SELECT COUNT(*) FROM tbig"), (std::vector<std::string>{"300"}));
}
#endif

// --- Other clients -----------------------------------------------------------------------------

TEST(StandinClients, Tsql) {
    harness::Standin server;
    // tsql asks for the password and reads it from standard input; the rest are its commands.
    std::string input = server.password() + "\n" +
                        "CREATE TABLE ts (id int NOT NULL, name varchar(20) NULL)\n"
                        "INSERT INTO ts (id, name) VALUES (1, 'Ёжик')\n"
                        "SELECT id, name FROM ts\ngo\n"
                        "INSERT INTO ts (id) VALUES (NULL)\ngo\nquit\n";
    std::string home = harness::MakeTempDir("velm-tsql");
    std::ofstream(home + "/freetds.conf") << "[global]\n";
    setenv("FREETDSCONF", (home + "/freetds.conf").c_str(), 1);
    auto r = proc::Run({"tsql", "-H", "127.0.0.1", "-p", std::to_string(server.port()), "-U", "sa"}, input, 60);
    unsetenv("FREETDSCONF");
    harness::RemoveTree(home);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("1\tЁжик"));
    EXPECT_THAT(r.output, HasSubstr("Msg 515"));
    EXPECT_EQ(r.output.find(server.password()), std::string::npos);
}

TEST(StandinClients, Pytds) {
    harness::Standin server;
    auto r = proc::Run({"/usr/bin/python3", STANDIN_TEST_DIR "/pytds_client.py", std::to_string(server.port())},
                       server.password() + "\n", 120);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("all checks passed"));
    EXPECT_EQ(server.readTrace().find(server.password()), std::string::npos);
}

// The conformance table: one row per wire type and per procedure, through pytds.
TEST(StandinClients, PytdsConformance) {
    harness::Standin server;
    auto r = proc::Run({"/usr/bin/python3", STANDIN_TEST_DIR "/pytds_conformance.py", std::to_string(server.port())},
                       server.password() + "\n", 120);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("all rows passed")) << server.readTrace();
}

// The same through pyodbc over the FreeTDS ODBC driver.
TEST(StandinClients, PyodbcConformance) {
    harness::Standin server;
    auto r = proc::Run({"/usr/bin/python3", STANDIN_TEST_DIR "/pyodbc_conformance.py", std::to_string(server.port())},
                       server.password() + "\n", 120);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("all rows passed")) << server.readTrace();
}

}  // namespace
