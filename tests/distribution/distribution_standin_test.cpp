// The distribution against the SQL Server stand-in, through the FreeTDS ODBC driver: every batch of
// base.sql runs in a fresh database, each reference table has exactly its file's columns, and
// every row of every file loads in list order and reads back unchanged.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "distribution_text.h"
#include "odbc_util.h"
#include "standin_harness.h"

namespace {

using Text = std::u16string;
using Cell = std::optional<Text>;
using Row = std::vector<Cell>;

std::string Narrow(const Text& s) { return dist::Utf16ToUtf8(s); }

SQLWCHAR* Wide(Text& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// Runs a batch and every result it produces; returns the diagnostics of a failure, else "".
std::string Execute(const odbc::Connection& conn, Text sql) {
    try {
        odbc::Statement st(conn);
        SQLRETURN rc = SQLExecDirectW(st.h(), Wide(sql), SQLINTEGER(sql.size()));
        odbc::Check(rc, SQL_HANDLE_STMT, st.h(), "execute");
        while (SQL_SUCCEEDED(rc)) odbc::Check(rc = SQLMoreResults(st.h()), SQL_HANDLE_STMT, st.h(), "more results");
        return "";
    } catch (const odbc::Error& e) {
        return e.what();
    }
}

// The number of result columns of a query that returns no rows; -1 and *error on failure.
int ColumnCount(const odbc::Connection& conn, Text sql, std::string* error) {
    try {
        odbc::Statement st(conn);
        odbc::Check(SQLExecDirectW(st.h(), Wide(sql), SQLINTEGER(sql.size())), SQL_HANDLE_STMT, st.h(), "execute");
        SQLSMALLINT n = -1;
        SQLNumResultCols(st.h(), &n);
        return n;
    } catch (const odbc::Error& e) {
        *error = e.what();
        return -1;
    }
}

// All rows of a query, every field read as text; NULL stays apart from any text.
std::vector<Row> Rows(const odbc::Connection& conn, Text sql, std::string* error) {
    std::vector<Row> rows;
    try {
        odbc::Statement st(conn);
        odbc::Check(SQLExecDirectW(st.h(), Wide(sql), SQLINTEGER(sql.size())), SQL_HANDLE_STMT, st.h(), "execute");
        SQLSMALLINT n = 0;
        SQLNumResultCols(st.h(), &n);
        SQLRETURN rc;
        while (SQL_SUCCEEDED(rc = SQLFetch(st.h()))) {
            Row row;
            for (SQLSMALLINT c = 1; c <= n; ++c) {
                std::vector<SQLWCHAR> buf(4096);
                SQLLEN ind = 0;
                odbc::Check(SQLGetData(st.h(), c, SQL_C_WCHAR, buf.data(), SQLLEN(buf.size() * sizeof(SQLWCHAR)), &ind),
                            SQL_HANDLE_STMT, st.h(), "get data");
                if (ind == SQL_NULL_DATA)
                    row.emplace_back();
                else
                    row.emplace_back(Text(reinterpret_cast<char16_t*>(buf.data()), size_t(ind) / sizeof(SQLWCHAR)));
            }
            rows.push_back(std::move(row));
        }
        odbc::Check(rc, SQL_HANDLE_STMT, st.h(), "fetch");
    } catch (const odbc::Error& e) {
        *error = e.what();
    }
    return rows;
}

Text Decode(const std::string& cp1251) { return dist::DecodeCp1251(cp1251); }

struct DataFile {
    std::string header;  // the header line as written
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

DataFile ReadDataFile(const std::string& table) {
    DataFile f;
    auto lines = dist::SplitCrlfLines(dist::ReadFile(dist::DistributionDir() + "/" + table + ".csv"));
    f.header = lines.at(0);
    f.columns = dist::SplitValues(f.header).values;
    for (size_t i = 1; i < lines.size(); ++i) f.rows.push_back(dist::SplitValues(lines[i]).values);
    return f;
}

// One stand-in and one database for the whole program, with base.sql run into it once.
struct Shared {
    std::unique_ptr<harness::Standin> standin;
    std::unique_ptr<odbc::Connection> conn;
    std::string database;
    size_t batches = 0;
    std::vector<std::string> batchFailures;
    std::string setupError;
};

Shared& State() {
    static Shared s;
    return s;
}

class StandinEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Shared& s = State();
        try {
            s.standin = std::make_unique<harness::Standin>();
        } catch (const std::exception& e) {
            s.setupError = std::string("the stand-in did not start: ") + e.what();
            return;
        }
        // The connection string holds the password: a failed login reports only the driver's messages.
        try {
            s.conn = std::make_unique<odbc::Connection>(s.standin->odbcConnectionString("master"));
        } catch (const odbc::Error& e) {
            s.setupError = std::string("login failed: ") + e.what();
            return;
        }
        std::random_device rd;
        s.database = harness::TestDatabaseName("velm_dist_" + std::to_string(rd() % 1000000));
        if (auto err = Execute(*s.conn, Decode("CREATE DATABASE [" + s.database + "]")); !err.empty()) {
            s.setupError = "CREATE DATABASE failed: " + err;
            return;
        }
        // The script as the installation runs it: template name replaced, cut at "GO\r\n".
        std::string script = dist::ReadFile(dist::DistributionDir() + "/base.sql");
        script = dist::ReplaceNoCase(script, "VelmVUS2", s.database);
        const auto batches = dist::SplitBatches(script);
        s.batches = batches.size();
        for (size_t i = 0; i < batches.size(); ++i) {
            if (auto err = Execute(*s.conn, Decode(batches[i])); !err.empty())
                s.batchFailures.push_back("batch " + std::to_string(i + 1) + ": " + err +
                                          Narrow(Decode(batches[i].substr(0, 400))));
        }
    }
    void TearDown() override {
        State().conn.reset();
        State().standin.reset();  // stops a stand-in, drops the database on a real server
    }
};

class DistributionOnStandin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(State().setupError.empty()) << State().setupError; }
    const odbc::Connection& conn() { return *State().conn; }
};

TEST_F(DistributionOnStandin, EveryBatchOfTheScriptRuns) {
    EXPECT_GE(State().batches, 40u);
    for (const auto& f : State().batchFailures) ADD_FAILURE() << f;
}

class TableOnStandin : public DistributionOnStandin, public ::testing::WithParamInterface<dist::TableEntry> {};

TEST_P(TableOnStandin, HasExactlyTheHeadersColumns) {
    const std::string table = GetParam().name;
    const DataFile f = ReadDataFile(table);
    std::string error;
    int n = ColumnCount(conn(), Decode("SELECT " + f.header + " FROM " + table + " WHERE 1=0"), &error);
    EXPECT_EQ(n, int(f.columns.size())) << error;
    error.clear();
    int all = ColumnCount(conn(), Decode("SELECT * FROM " + table + " WHERE 1=0"), &error);
    EXPECT_EQ(all, int(f.columns.size())) << "columns beyond the header " << error;
}

INSTANTIATE_TEST_SUITE_P(Distribution, TableOnStandin, ::testing::ValuesIn(dist::ReferenceTables()),
                         [](const auto& info) { return std::string(info.param.name); });

// Inserts a file's rows the way the installation does: one prepared INSERT ... SELECT with a
// text parameter per column, NULL for an empty value. Returns the first failure, or "".
std::string LoadTable(const odbc::Connection& conn, const std::string& table, const DataFile& f) {
    std::string markers;
    for (size_t i = 0; i < f.columns.size(); ++i) markers += i ? ",?" : "?";
    Text sql = Decode("INSERT INTO " + table + " (" + f.header + ") SELECT " + markers);
    odbc::Statement st(conn);
    std::string where = "prepare";
    try {
        odbc::Check(SQLPrepareW(st.h(), Wide(sql), SQLINTEGER(sql.size())), SQL_HANDLE_STMT, st.h(), "prepare");
        const size_t cols = f.columns.size();
        constexpr size_t kChars = 4000;
        std::vector<std::vector<SQLWCHAR>> bufs(cols, std::vector<SQLWCHAR>(kChars + 1));
        std::vector<SQLLEN> inds(cols);
        for (size_t c = 0; c < cols; ++c) {
            odbc::Check(SQLBindParameter(st.h(), SQLUSMALLINT(c + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                         kChars, 0, bufs[c].data(), SQLLEN(bufs[c].size() * sizeof(SQLWCHAR)),
                                         &inds[c]),
                        SQL_HANDLE_STMT, st.h(), "bind");
        }
        for (size_t r = 0; r < f.rows.size(); ++r) {
            where = "line " + std::to_string(r + 2);
            const auto& row = f.rows[r];
            if (row.size() != cols) return where + ": wrong value count";
            for (size_t c = 0; c < cols; ++c) {
                if (row[c].empty()) {
                    inds[c] = SQL_NULL_DATA;
                    continue;
                }
                Text v = Decode(row[c]);
                if (v.size() > kChars) return where + ": value too long for the test";
                std::copy(v.begin(), v.end(), bufs[c].begin());
                bufs[c][v.size()] = 0;
                inds[c] = SQLLEN(v.size() * sizeof(SQLWCHAR));
            }
            SQLRETURN rc = SQLExecute(st.h());
            odbc::Check(rc, SQL_HANDLE_STMT, st.h(), "insert");
            while (SQL_SUCCEEDED(rc)) odbc::Check(rc = SQLMoreResults(st.h()), SQL_HANDLE_STMT, st.h(), "more results");
        }
    } catch (const odbc::Error& e) {
        return where + ": " + e.what();
    }
    return "";
}

// Loads one table's file and reads every value back; a failed check ends this table only.
void LoadAndReadBack(const odbc::Connection& conn, const dist::TableEntry& t) {
    const std::string table = t.name;
    const DataFile f = ReadDataFile(table);
    if (t.identity) {
        ASSERT_EQ(Execute(conn, Decode("SET IDENTITY_INSERT " + table + " ON")), "");
    }
    std::string failure = LoadTable(conn, table, f);
    if (t.identity) {
        EXPECT_EQ(Execute(conn, Decode("SET IDENTITY_INSERT " + table + " OFF")), "");
    }
    EXPECT_EQ(failure, "") << "loading " << table;
    if (!failure.empty()) return;

    // Every value comes back as the file has it (NULL for an empty value).
    std::string error;
    std::vector<Row> got = Rows(conn, Decode("SELECT " + f.header + " FROM " + table), &error);
    ASSERT_EQ(error, "");
    std::vector<Row> want;
    for (const auto& row : f.rows) {
        Row r;
        for (const auto& v : row) {
            if (v.empty())
                r.emplace_back();
            else
                r.emplace_back(Decode(v));
        }
        want.push_back(std::move(r));
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size());
    size_t shown = 0;
    for (size_t i = 0; i < got.size() && shown < 5; ++i) {
        if (got[i] == want[i]) continue;
        ++shown;
        std::string g, w;
        for (const auto& c : got[i]) g += (c ? Narrow(*c) : "NULL") + "|";
        for (const auto& c : want[i]) w += (c ? Narrow(*c) : "NULL") + "|";
        ADD_FAILURE() << "row differs:\n  read back: " << g << "\n  in file:   " << w;
    }
}

// In list order, as the installation loads them: one table after another in one session.
TEST_F(DistributionOnStandin, EveryRowLoadsInListOrderAndReadsBack) {
    for (const auto& t : dist::ReferenceTables()) {
        SCOPED_TRACE(t.name);
        LoadAndReadBack(conn(), t);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StandinEnvironment);
    return RUN_ALL_TESTS();
}
