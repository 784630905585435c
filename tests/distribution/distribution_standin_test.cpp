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
#include "standin_harness.h"

namespace {

using Text = std::u16string;
using Cell = std::optional<Text>;
using Row = std::vector<Cell>;

std::string Narrow(const Text& s) { return dist::Utf16ToUtf8(s); }

// Every diagnostic record of a handle, one per line.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0}, text[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRecA(type, handle, i, state, &native, text, sizeof text, &len);
        if (!SQL_SUCCEEDED(rc)) break;
        out += std::string(reinterpret_cast<char*>(state)) + " (" + std::to_string(native) + ") " +
               reinterpret_cast<char*>(text) + "\n";
    }
    return out.empty() ? "no diagnostics\n" : out;
}

class Statement {
public:
    explicit Statement(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_); }
    ~Statement() {
        if (h_) SQLFreeHandle(SQL_HANDLE_STMT, h_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT get() const { return h_; }
    std::string error() const { return Diagnostics(SQL_HANDLE_STMT, h_); }

private:
    SQLHSTMT h_ = nullptr;
};

SQLWCHAR* Wide(Text& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// One ODBC connection to the stand-in; all statements of a test share its session.
class Connection {
public:
    explicit Connection(const std::string& connectionString) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        std::string cs = connectionString;
        SQLRETURN rc = SQLDriverConnectA(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS,
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        // The connection string holds the password: only the driver's messages are kept.
        if (!SQL_SUCCEEDED(rc)) error_ = Diagnostics(SQL_HANDLE_DBC, dbc_);
        else connected_ = true;
    }
    ~Connection() {
        if (connected_) SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    bool connected() const { return connected_; }
    const std::string& error() const { return error_; }
    SQLHDBC get() const { return dbc_; }

    // Runs a batch and every result it produces; returns the diagnostics of a failure, else "".
    std::string Execute(Text sql) {
        Statement st(dbc_);
        SQLRETURN rc = SQLExecDirectW(st.get(), Wide(sql), SQLINTEGER(sql.size()));
        while (SQL_SUCCEEDED(rc)) rc = SQLMoreResults(st.get());
        if (rc != SQL_NO_DATA) return st.error();
        return "";
    }

    // The number of result columns of a query that returns no rows; -1 and *error on failure.
    int ColumnCount(Text sql, std::string* error) {
        Statement st(dbc_);
        SQLRETURN rc = SQLExecDirectW(st.get(), Wide(sql), SQLINTEGER(sql.size()));
        if (!SQL_SUCCEEDED(rc)) {
            *error = st.error();
            return -1;
        }
        SQLSMALLINT n = -1;
        SQLNumResultCols(st.get(), &n);
        return n;
    }

    // All rows of a query, every field read as text.
    std::vector<Row> Rows(Text sql, std::string* error) {
        std::vector<Row> rows;
        Statement st(dbc_);
        SQLRETURN rc = SQLExecDirectW(st.get(), Wide(sql), SQLINTEGER(sql.size()));
        if (!SQL_SUCCEEDED(rc)) {
            *error = st.error();
            return rows;
        }
        SQLSMALLINT n = 0;
        SQLNumResultCols(st.get(), &n);
        while (SQL_SUCCEEDED(rc = SQLFetch(st.get()))) {
            Row row;
            for (SQLSMALLINT c = 1; c <= n; ++c) {
                std::vector<SQLWCHAR> buf(4096);
                SQLLEN ind = 0;
                rc = SQLGetData(st.get(), c, SQL_C_WCHAR, buf.data(), SQLLEN(buf.size() * sizeof(SQLWCHAR)), &ind);
                if (!SQL_SUCCEEDED(rc)) {
                    *error = st.error();
                    return rows;
                }
                if (ind == SQL_NULL_DATA) row.emplace_back();
                else row.emplace_back(Text(reinterpret_cast<char16_t*>(buf.data()), size_t(ind) / sizeof(SQLWCHAR)));
            }
            rows.push_back(std::move(row));
        }
        if (rc != SQL_NO_DATA) *error = st.error();
        return rows;
    }

private:
    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    bool connected_ = false;
    std::string error_;
};

Text Decode(const std::string& cp1251) { return dist::DecodeCp1251(cp1251); }

struct DataFile {
    std::string header;                   // the header line as written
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
    std::unique_ptr<Connection> conn;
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
        s.conn = std::make_unique<Connection>(s.standin->odbcConnectionString("master"));
        if (!s.conn->connected()) {
            s.setupError = "login failed: " + s.conn->error();
            return;
        }
        std::random_device rd;
        s.database = "velm_dist_" + std::to_string(rd() % 1000000);
        if (auto err = s.conn->Execute(Decode("CREATE DATABASE [" + s.database + "]")); !err.empty()) {
            s.setupError = "CREATE DATABASE failed: " + err;
            return;
        }
        // The script as the installation runs it: template name replaced, cut at "GO\r\n".
        std::string script = dist::ReadFile(dist::DistributionDir() + "/base.sql");
        script = dist::ReplaceNoCase(script, "VelmVUS2", s.database);
        const auto batches = dist::SplitBatches(script);
        s.batches = batches.size();
        for (size_t i = 0; i < batches.size(); ++i) {
            if (auto err = s.conn->Execute(Decode(batches[i])); !err.empty())
                s.batchFailures.push_back("batch " + std::to_string(i + 1) + ": " + err +
                                          Narrow(Decode(batches[i].substr(0, 400))));
        }
    }
    void TearDown() override {
        State().conn.reset();
        if (State().standin) State().standin->stop();
        State().standin.reset();
    }
};

class DistributionOnStandin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(State().setupError.empty()) << State().setupError;
    }
    Connection& conn() { return *State().conn; }
};

TEST_F(DistributionOnStandin, EveryBatchOfTheScriptRuns) {
    EXPECT_GE(State().batches, 40u);
    for (const auto& f : State().batchFailures) ADD_FAILURE() << f;
}

class TableOnStandin : public DistributionOnStandin,
                       public ::testing::WithParamInterface<dist::TableEntry> {};

TEST_P(TableOnStandin, HasExactlyTheHeadersColumns) {
    const std::string table = GetParam().name;
    const DataFile f = ReadDataFile(table);
    std::string error;
    int n = conn().ColumnCount(Decode("SELECT " + f.header + " FROM " + table + " WHERE 1=0"), &error);
    EXPECT_EQ(n, int(f.columns.size())) << error;
    error.clear();
    int all = conn().ColumnCount(Decode("SELECT * FROM " + table + " WHERE 1=0"), &error);
    EXPECT_EQ(all, int(f.columns.size())) << "columns beyond the header " << error;
}

INSTANTIATE_TEST_SUITE_P(Distribution, TableOnStandin, ::testing::ValuesIn(dist::ReferenceTables()),
                         [](const auto& info) { return std::string(info.param.name); });

// Inserts a file's rows the way the installation does: one prepared INSERT ... SELECT with a
// text parameter per column, NULL for an empty value. Returns the first failure, or "".
std::string LoadTable(Connection& conn, const std::string& table, const DataFile& f) {
    std::string markers;
    for (size_t i = 0; i < f.columns.size(); ++i) markers += i ? ",?" : "?";
    Text sql = Decode("INSERT INTO " + table + " (" + f.header + ") SELECT " + markers);
    Statement st(conn.get());
    if (!SQL_SUCCEEDED(SQLPrepareW(st.get(), Wide(sql), SQLINTEGER(sql.size())))) return "prepare: " + st.error();

    const size_t cols = f.columns.size();
    constexpr size_t kChars = 4000;
    std::vector<std::vector<SQLWCHAR>> bufs(cols, std::vector<SQLWCHAR>(kChars + 1));
    std::vector<SQLLEN> inds(cols);
    for (size_t c = 0; c < cols; ++c) {
        SQLRETURN rc = SQLBindParameter(st.get(), SQLUSMALLINT(c + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                        kChars, 0, bufs[c].data(), SQLLEN(bufs[c].size() * sizeof(SQLWCHAR)),
                                        &inds[c]);
        if (!SQL_SUCCEEDED(rc)) return "bind: " + st.error();
    }
    for (size_t r = 0; r < f.rows.size(); ++r) {
        const auto& row = f.rows[r];
        if (row.size() != cols) return "line " + std::to_string(r + 2) + ": wrong value count";
        for (size_t c = 0; c < cols; ++c) {
            if (row[c].empty()) {
                inds[c] = SQL_NULL_DATA;
                continue;
            }
            Text v = Decode(row[c]);
            if (v.size() > kChars) return "line " + std::to_string(r + 2) + ": value too long for the test";
            std::copy(v.begin(), v.end(), bufs[c].begin());
            bufs[c][v.size()] = 0;
            inds[c] = SQLLEN(v.size() * sizeof(SQLWCHAR));
        }
        SQLRETURN rc = SQLExecute(st.get());
        while (SQL_SUCCEEDED(rc)) rc = SQLMoreResults(st.get());
        if (rc != SQL_NO_DATA) return "line " + std::to_string(r + 2) + ": " + st.error();
    }
    return "";
}

TEST_F(DistributionOnStandin, EveryRowLoadsInListOrderAndReadsBack) {
    for (const auto& t : dist::ReferenceTables()) {
        const std::string table = t.name;
        SCOPED_TRACE(table);
        const DataFile f = ReadDataFile(table);
        if (t.identity) {
            ASSERT_EQ(conn().Execute(Decode("SET IDENTITY_INSERT " + table + " ON")), "");
        }
        std::string failure = LoadTable(conn(), table, f);
        if (t.identity) {
            EXPECT_EQ(conn().Execute(Decode("SET IDENTITY_INSERT " + table + " OFF")), "");
        }
        EXPECT_EQ(failure, "") << "loading " << table;
        if (!failure.empty()) continue;

        // Every value comes back as the file has it (NULL for an empty value).
        std::string error;
        std::vector<Row> got = conn().Rows(Decode("SELECT " + f.header + " FROM " + table), &error);
        ASSERT_EQ(error, "");
        std::vector<Row> want;
        for (const auto& row : f.rows) {
            Row r;
            for (const auto& v : row) {
                if (v.empty()) r.emplace_back();
                else r.emplace_back(Decode(v));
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
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StandinEnvironment);
    return RUN_ALL_TESTS();
}
