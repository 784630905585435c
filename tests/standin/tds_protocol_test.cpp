// The TDS side against the FreeTDS ODBC driver and raw sockets, over a fake engine that echoes
// what it receives: every parameter type the driver sends must come back as it went out.
#include "fake_engine.h"
#include "odbc_util.h"
#include "standin_harness.h"
#include "tds_server.h"
#include "tds_values.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A TDS server on 127.0.0.1 in this process, over the fake engine.
class EchoServer {
public:
    // The bounds of what one connection may keep prepared (ServerContext's defaults unless given).
    explicit EchoServer(size_t maxPrepared = standin::tds::ServerContext().maxPrepared,
                        size_t maxPreparedBytes = standin::tds::ServerContext().maxPreparedBytes) {
        ctx_.maxPrepared = maxPrepared;
        ctx_.maxPreparedBytes = maxPreparedBytes;
        dir_ = harness::MakeTempDir("velm-tds");
        trace_ = std::make_unique<standin::tds::Trace>(dir_ + "/trace.log");
        password_ = harness::RandomPassword();
        ctx_.engine = &engine_;
        ctx_.logins = {{"sa", password_}};
        ctx_.trace = trace_.get();
        ctx_.serverName = "TEST";
        server_ = std::make_unique<standin::tds::Server>(ctx_);
        server_->listen(0);
        if (pipe(stop_) != 0) throw std::runtime_error("pipe");
        thread_ = std::thread([this] { server_->serve(stop_[0]); });
    }
    ~EchoServer() {
        char c = 1;
        (void)!write(stop_[1], &c, 1);
        thread_.join();
        close(stop_[0]);
        close(stop_[1]);
        harness::RemoveTree(dir_);
    }
    int port() const { return server_->port(); }
    const std::string& password() const { return password_; }
    std::string connectionString(const std::string& db = "master", const std::string& password = "") const {
        return "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=" + std::to_string(port()) + ";TDS_Version=7.4;UID=sa;PWD={" +
               (password.empty() ? password_ : password) + "};DATABASE=" + db + ";ClientCharset=UTF-8";
    }
    std::string trace() const {
        std::ifstream in(dir_ + "/trace.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fake::Engine engine_;

private:
    std::string dir_, password_;
    std::unique_ptr<standin::tds::Trace> trace_;
    standin::tds::ServerContext ctx_;
    std::unique_ptr<standin::tds::Server> server_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

using odbc::Check;

TEST(TdsLogin, AcceptsKnownLoginAndRefusesOthers) {
    EchoServer server;
    EXPECT_NO_THROW(odbc::Connection c(server.connectionString()));
    try {
        odbc::Connection c(server.connectionString("master", "wrong" + harness::RandomPassword()));
        FAIL() << "a wrong password was accepted";
    } catch (const odbc::Error& e) {
        EXPECT_TRUE(e.has(18456)) << e.what();
        EXPECT_THAT(std::string(e.what()), HasSubstr("Login failed for user 'sa'."));
    }
    try {
        odbc::Connection c(server.connectionString("nosuchdb"));
        FAIL() << "an unknown database was accepted";
    } catch (const odbc::Error& e) {
        EXPECT_TRUE(e.has(4060)) << e.what();
        EXPECT_TRUE(e.has(18456)) << e.what();
    }
    // Encryption is not supported: a client that requires it does not get in.
    EXPECT_THROW(odbc::Connection c(server.connectionString() + ";Encryption=require"), odbc::Error);
    std::string trace = server.trace();
    EXPECT_THAT(trace, HasSubstr("LOGIN user=sa"));
    EXPECT_EQ(trace.find(server.password()), std::string::npos);
}

struct ParamCase {
    const char* name;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    const char* input;
    const char* expected;
};

// Each value goes out as the SQL type given (the driver converts the text on the client and sends
// its own wire type), comes back through the fake engine as a column of the declared type, and
// is read back as text.
const ParamCase kParams[] = {
    {"int", SQL_INTEGER, 0, 0, "-2147483648", "-2147483648"},
    {"smallint", SQL_SMALLINT, 0, 0, "-32768", "-32768"},
    {"tinyint", SQL_TINYINT, 0, 0, "255", "255"},
    {"bigint", SQL_BIGINT, 0, 0, "9223372036854775807", "9223372036854775807"},
    {"bit", SQL_BIT, 0, 0, "1", "1"},
    {"decimal", SQL_DECIMAL, 10, 2, "-12345678.91", "-12345678.91"},
    {"numeric38", SQL_NUMERIC, 38, 4, "1234567890123456789012345678901234.5678",
     "1234567890123456789012345678901234.5678"},
    {"double", SQL_DOUBLE, 0, 0, "1.5", "1.5"},
    {"real", SQL_REAL, 0, 0, "-0.25", "-0.25"},
    {"timestamp", SQL_TYPE_TIMESTAMP, 27, 7, "2024-02-29 13:45:30.1234567", "2024-02-29 13:45:30.1234567"},
    {"date", SQL_TYPE_DATE, 10, 0, "1999-12-31", "1999-12-31"},
    // TIME arrives as datetime2 on 1900-01-01 (DATETIMEOFFSET, which the driver does not convert
    // from text, is in the pytds table).
    {"time", SQL_TYPE_TIME, 16, 7, "13:45:30.1234567", "1900-01-01 13:45:30.1234567"},
    {"varchar", SQL_VARCHAR, 40, 0, "Съешь же ещё этих мягких булок", "Съешь же ещё этих мягких булок"},
    {"wvarchar", SQL_WVARCHAR, 40, 0, "Ёлка – ελληνικά", "Ёлка – ελληνικά"},
    {"longvarchar", SQL_LONGVARCHAR, 100000, 0, "длинный текст", "длинный текст"},
    {"wlongvarchar", SQL_WLONGVARCHAR, 100000, 0, "длинный ελληνικά", "длинный ελληνικά"},
};

std::ostream& operator<<(std::ostream& o, const ParamCase& c) { return o << c.name; }

class TdsParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(TdsParams, ValueAndNullRoundTrip) {
    const ParamCase& pc = GetParam();
    EchoServer server;
    odbc::Connection conn(server.connectionString());
    for (bool null : {false, true}) {
        odbc::Statement st(conn);
        auto sql = odbc::W("ECHO ?");
        Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
        auto value = odbc::W(pc.input);
        SQLLEN ind = null ? SQL_NULL_DATA : SQL_NTS;
        Check(SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_WCHAR, pc.sqlType, pc.size, pc.digits, value.data(),
                               SQLLEN(value.size() * sizeof(SQLWCHAR)), &ind),
              SQL_HANDLE_STMT, st.h(), "bind");
        Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute");
        auto rows = st.fetchAll();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], null ? "NULL" : pc.expected) << server.trace();
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TdsParams, ::testing::ValuesIn(kParams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TdsRpc, PreparedStatementRunsManyTimesUnderOneHandle) {
    EchoServer server;
    odbc::Connection conn(server.connectionString());
    odbc::Statement st(conn);
    auto sql = odbc::W("ECHO ?, ?");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    SQLINTEGER n = 0;
    SQLCHAR text[41] = {};
    SQLLEN nInd = 0, textInd = SQL_NTS;
    Check(SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &nInd), SQL_HANDLE_STMT,
          st.h(), "bind");
    Check(SQLBindParameter(st.h(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text, sizeof text, &textInd),
          SQL_HANDLE_STMT, st.h(), "bind");
    for (n = 0; n < 50; ++n) {
        std::snprintf(reinterpret_cast<char*>(text), sizeof text, "row %d", int(n));
        Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute");
        auto rows = st.fetchAll();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], std::to_string(n) + "|row " + std::to_string(n));
    }
    SQLFreeStmt(st.h(), SQL_CLOSE);
    {
        // Re-preparing the statement handle releases the old server-side handle.
        auto other = odbc::W("ECHO ?");
        Check(SQLPrepareW(st.h(), other.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare again");
        Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute again");
        st.fetchAll();
    }
    std::string trace = server.trace();
    EXPECT_THAT(trace, HasSubstr("RPC sp_unprepare handle=1"));
    size_t prepexec = 0, execute = 0;
    for (size_t at = 0; (at = trace.find("RPC sp_prepexec", at)) != std::string::npos; ++at) ++prepexec;
    for (size_t at = 0; (at = trace.find("RPC sp_execute ", at)) != std::string::npos; ++at) ++execute;
    EXPECT_EQ(prepexec, 2u);
    EXPECT_EQ(execute, 49u);
    EXPECT_THAT(trace, HasSubstr("@P1 INT=49, @P2 VARCHAR(40)='row 49'"));
}

TEST(TdsRpc, DirectExecutionWithParametersUsesExecuteSql) {
    EchoServer server;
    odbc::Connection conn(server.connectionString());
    odbc::Statement st(conn);
    SQLINTEGER n = 7;
    SQLLEN ind = 0;
    SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &ind);
    auto sql = odbc::W("ECHO ?");
    Check(SQLExecDirectW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "exec direct");
    EXPECT_EQ(st.fetchAll(), (std::vector<std::string>{"7"}));
    EXPECT_THAT(server.trace(), HasSubstr("RPC sp_executesql sql=ECHO @P1 decl=@P1 INT params=@P1 INT=7"));
}

TEST(TdsRpc, DescribeBeforeExecuteShowsDeclaredTypes) {
    EchoServer server;
    odbc::Connection conn(server.connectionString());
    odbc::Statement st(conn);
    auto sql = odbc::W("ECHO ?, ?, ?, ?");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    SQLINTEGER i = 0;
    SQLCHAR v[101] = "x", d[20] = "1.5", ts[30] = "2024-01-01 00:00:00";
    SQLLEN ind = 0, nts = SQL_NTS;
    SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, &ind);
    SQLBindParameter(st.h(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, v, sizeof v, &nts);
    SQLBindParameter(st.h(), 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, d, sizeof d, &nts);
    SQLBindParameter(st.h(), 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 3, ts, sizeof ts, &nts);
    SQLSMALLINT cols = 0;
    Check(SQLNumResultCols(st.h(), &cols), SQL_HANDLE_STMT, st.h(), "num result cols");
    ASSERT_EQ(cols, 4);
    struct Expect {
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    };
    const Expect expect[] = {
        {SQL_INTEGER, 10, 0}, {SQL_VARCHAR, 100, 0}, {SQL_DECIMAL, 10, 2}, {SQL_TYPE_TIMESTAMP, 0, 7}};
    for (SQLUSMALLINT c = 1; c <= 4; ++c) {
        SQLWCHAR name[64];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        Check(SQLDescribeColW(st.h(), c, name, 64, &nameLen, &type, &size, &digits, &nullable), SQL_HANDLE_STMT, st.h(),
              "describe");
        // The driver reports decimal columns as SQL_NUMERIC; precision and scale are what matter.
        if (expect[c - 1].type == SQL_DECIMAL) {
            EXPECT_TRUE(type == SQL_DECIMAL || type == SQL_NUMERIC) << type;
        } else {
            EXPECT_EQ(type, expect[c - 1].type) << "column " << c;
        }
        if (expect[c - 1].size) {
            EXPECT_EQ(size, expect[c - 1].size) << "column " << c;
        }
        EXPECT_EQ(digits, expect[c - 1].digits) << "column " << c;
    }
    EXPECT_THAT(server.trace(), HasSubstr("RPC sp_prepare "));
    // And it still runs under the handle that sp_prepare returned.
    Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute");
    auto rows = st.fetchAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "0|x|1.50|2024-01-01 00:00:00.0000000");
}

TEST(TdsReplies, LargeResultsAndValuesSpanManyPackets) {
    EchoServer server;
    odbc::Connection conn(server.connectionString());
    auto rows = conn.rows("ROWS 3000");
    ASSERT_EQ(rows.size(), 3000u);
    std::string text;
    for (int k = 0; k < 30; ++k) text += "Привет, мир";
    EXPECT_EQ(rows[2999], "2999|" + text + "|" + text);

    // A 300,000-character value: a request of many packets and a PLP reply of many chunks.
    std::string big;
    for (int k = 0; k < 30000; ++k) big += "ДжиньЁ0123";
    odbc::Statement st(conn);
    auto sql = odbc::W("ECHO ?");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    auto value = odbc::W(big);
    SQLLEN ind = SQL_NTS;
    Check(SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, big.size(), 0, value.data(),
                           SQLLEN(value.size() * sizeof(SQLWCHAR)), &ind),
          SQL_HANDLE_STMT, st.h(), "bind");
    Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute");
    auto back = st.fetchAll();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0] == big) << "lengths " << back[0].size() << " vs " << big.size();
}

TEST(TdsReplies, SeveralResultsAndErrorsReachTheClient) {
    EchoServer server;
    odbc::Connection conn(server.connectionString());
    EXPECT_EQ(conn.rows("MULTI"), (std::vector<std::string>{"1", "2", "3"}));
    try {
        conn.exec("FAIL");
        FAIL() << "the error did not reach the client";
    } catch (const odbc::Error& e) {
        ASSERT_FALSE(e.diags.empty());
        EXPECT_EQ(e.diags[0].native, 2627);
        EXPECT_EQ(e.diags[0].state, "23000");
        EXPECT_THAT(e.diags[0].text, HasSubstr("Violation of PRIMARY KEY constraint 'PK_t'"));
    }
    // The connection is still usable after the error.
    EXPECT_EQ(conn.rows("MULTI").size(), 3u);
}

TEST(TdsTransactions, AutocommitOffUsesTransactionManagerRequests) {
    EchoServer server;
    odbc::Connection conn(server.connectionString());
    Check(SQLSetConnectAttr(conn.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, conn.dbc(), "autocommit off");
    conn.exec("SOMETHING");
    Check(SQLEndTran(SQL_HANDLE_DBC, conn.dbc(), SQL_COMMIT), SQL_HANDLE_DBC, conn.dbc(), "commit");
    conn.exec("SOMETHING");
    Check(SQLEndTran(SQL_HANDLE_DBC, conn.dbc(), SQL_ROLLBACK), SQL_HANDLE_DBC, conn.dbc(), "rollback");
    EXPECT_GE(server.engine_.begins.load(), 1);
    EXPECT_EQ(server.engine_.commits.load(), 1);
    EXPECT_EQ(server.engine_.rollbacks.load(), 1);
}

// Raw bytes on a fresh connection; returns what the server sent back before it closed
// (or the first reply when it keeps the connection).
std::string SendRaw(int port, const std::string& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "no connect";
    }
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
    close(fd);
    return got;
}

std::string Packet(uint8_t type, const std::string& payload, size_t declaredLength = 0) {
    size_t len = declaredLength ? declaredLength : payload.size() + 8;
    std::string p = {char(type), 0x01, char(len >> 8), char(len), 0, 0, 1, 0};
    return p + payload;
}

TEST(TdsRobustness, MalformedPacketsCloseOnlyTheirConnection) {
    EchoServer server;
    odbc::Connection before(server.connectionString());
    std::string login(94, '\0');
    login[0] = 94;  // record length
    login[4] = 0x04;
    login[7] = 0x74;  // TDS 7.4
    login[40] = char(0xF0);
    login[41] = char(0x7F);  // user name offset far outside the record
    login[42] = 10;
    const std::pair<const char*, std::string> cases[] = {
        {"length below the header", Packet(0x12, "", 4)},
        {"length above any packet size", Packet(0x12, std::string(100, 'x'), 0xFFFF)},
        {"truncated PRELOGIN option table", Packet(0x12, std::string("\x00\x00", 2))},
        {"PRELOGIN option outside the packet", Packet(0x12, std::string("\x01\x7F\x00\x00\x01\xFF", 6))},
        {"LOGIN7 string outside the record", Packet(0x10, login)},
        {"LOGIN7 shorter than its fixed part", Packet(0x10, std::string("\x10\x00\x00\x00", 4))},
        {"a batch before the login", Packet(0x01, std::string("s\0e\0l\0", 6))},
        {"garbage", std::string(64, '\xEE')},
    };
    for (const auto& [name, bytes] : cases) {
        std::string reply = SendRaw(server.port(), bytes);
        EXPECT_TRUE(reply.empty() || uint8_t(reply[0]) == 0x04) << name;
    }
    // The connection opened before still works, and new ones are accepted.
    EXPECT_EQ(before.rows("MULTI").size(), 3u);
    odbc::Connection after(server.connectionString());
    EXPECT_EQ(after.rows("ROWS 2").size(), 2u);
}

TEST(TdsCodecs, TextConversionsKeepEveryCharacter) {
    using namespace standin::tds;
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(char(b));
    for (int codePage : {1251, 1252}) {
        SCOPED_TRACE(codePage);
        std::string utf8 = standin::CodePageToUtf8(reinterpret_cast<const uint8_t*>(all.data()), all.size(), codePage);
        std::string back;
        standin::AppendInCodePage(back, utf8, codePage);
        EXPECT_EQ(back, all);
        EXPECT_EQ(standin::LimitToCodePage(utf8, codePage), utf8);
        EXPECT_EQ(standin::CodePageBytes(utf8, codePage), all.size());
    }
    // what a code page lacks becomes '?'; each keeps its own letters
    struct Case {
        int codePage;
        const char* in;
        const char* limited;
    };
    for (const Case& c : {Case{1251, "日本 Жé ok", "?? Ж? ok"}, Case{1252, "日本 Жé ok", "?? ?é ok"},
                          Case{65001, "日本 Жé ok", "日本 Жé ok"}}) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(standin::LimitToCodePage(c.in, c.codePage), c.limited);
        std::string bytes;
        standin::AppendInCodePage(bytes, c.in, c.codePage);
        EXPECT_EQ(standin::CodePageToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c.codePage),
                  c.limited);
    }
    EXPECT_EQ(standin::CodePageBytes("Жук", 65001), 6u);
    // the code page a client's collation bytes name
    const uint8_t cyrillic[5] = {0x19, 0x04, 0xD0, 0x00, 0x00}, sqlLatin[5] = {0x09, 0x04, 0xD0, 0x00, 0x34},
                  latin[5] = {0x09, 0x04, 0xD0, 0x00, 0x00}, utf8[5] = {0x09, 0x04, 0xD0, 0x14, 0x00};
    EXPECT_EQ(standin::CodePageOfWire(cyrillic), 1251);
    EXPECT_EQ(standin::CodePageOfWire(sqlLatin), 1252);
    EXPECT_EQ(standin::CodePageOfWire(latin), 1252);
    EXPECT_EQ(standin::CodePageOfWire(utf8), 65001);
    std::string u16;
    AppendUtf16(u16, "a\xF0\x9F\x98\x80я");  // a surrogate pair in the middle
    EXPECT_EQ(u16.size(), 8u);
    EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const uint8_t*>(u16.data()), u16.size()), "a\xF0\x9F\x98\x80я");
    const uint8_t lone[] = {0x00, 0xD8, 0x41, 0x00};
    EXPECT_EQ(Utf16ToUtf8(lone, 4), std::string("\xEF\xBF\xBD") + "A");
}

TEST(TdsCodecs, CalendarArithmetic) {
    using namespace standin::tds;
    const struct {
        int y, m, d;
        int64_t days;
    } cases[] = {
        {1, 1, 1, 0}, {1900, 1, 1, 693595}, {1970, 1, 1, 719162}, {2000, 2, 29, 730178}, {9999, 12, 31, 3652058}};
    for (const auto& c : cases) {
        EXPECT_EQ(DaysFromCivil(c.y, c.m, c.d), c.days) << c.y;
        int y, m, d;
        CivilFromDays(c.days, y, m, d);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
}

}  // namespace

namespace {

// Older protocol versions: the login is answered with the version asked for, and replies use
// that version's token layouts (row counts, line numbers, no PLP or date types before 7.2/7.3).
class TdsVersions : public ::testing::TestWithParam<const char*> {};

TEST_P(TdsVersions, LoginQueriesAndParameters) {
    EchoServer server;
    std::string cs = server.connectionString();
    cs.replace(cs.find("TDS_Version=7.4"), 15, std::string("TDS_Version=") + GetParam());
    odbc::Connection conn(cs);
    EXPECT_EQ(conn.rows("MULTI"), (std::vector<std::string>{"1", "2", "3"}));
    auto rows = conn.rows("ROWS 1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].substr(0, 14), "0|Привет");
    try {
        conn.exec("FAIL");
        ADD_FAILURE() << "no error";
    } catch (const odbc::Error& e) {
        EXPECT_TRUE(e.has(2627)) << e.what();
    }
    odbc::Statement st(conn);
    auto sql = odbc::W("ECHO ?, ?");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    SQLINTEGER n = 42;
    auto text = odbc::W("Ёлка");
    SQLLEN nInd = 0, textInd = SQL_NTS;
    SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &nInd);
    SQLBindParameter(st.h(), 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, text.data(), SQLLEN(text.size() * 2),
                     &textInd);
    for (int k = 0; k < 3; ++k) {
        Check(SQLExecute(st.h()), SQL_HANDLE_STMT, st.h(), "execute");
        EXPECT_EQ(st.fetchAll(), (std::vector<std::string>{"42|Ёлка"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Each, TdsVersions, ::testing::Values("7.1", "7.2", "7.3", "7.4"), [](const auto& info) {
    std::string s = info.param;
    s[1] = '_';
    return "tds" + s;
});

}  // namespace

namespace {

// A LOGIN7 record as a client builds it: UTF-16LE strings at offsets, the password scrambled.
std::string Login7(const std::string& user, const std::string& password, uint32_t version, bool integrated) {
    auto u16 = [](const std::string& ascii) {
        std::string s;
        for (char c : ascii) {
            s += c;
            s += '\0';
        }
        return s;
    };
    std::string fixed(94, '\0'), data;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) fixed[at + k] = char(v >> (8 * k));
    };
    auto field = [&](size_t at, const std::string& text) {
        size_t off = 94 + data.size();
        fixed[at] = char(off);
        fixed[at + 1] = char(off >> 8);
        fixed[at + 2] = char(text.size() / 2);
        fixed[at + 3] = char(text.size() / 2 >> 8);
        data += text;
    };
    put32(4, version);
    put32(8, 4096);
    if (integrated) fixed[25] = char(0x80);
    std::string pw = u16(password);
    for (char& c : pw) {
        uint8_t b = uint8_t(c);
        b = uint8_t(b << 4 | b >> 4);
        c = char(b ^ 0xA5);
    }
    field(36, u16("host"));
    field(40, u16(user));
    field(44, pw);
    field(48, u16("raw"));
    field(68, u16(""));
    put32(0, uint32_t(94 + data.size()));
    return fixed + data;
}

// Sends one message on an open socket and reads one whole reply (its payload), or "" when the
// server closed the connection first.
std::string Exchange(int fd, uint8_t type, const std::string& payload) {
    std::string p = Packet(type, payload);
    (void)!send(fd, p.data(), p.size(), MSG_NOSIGNAL);
    std::string got, body;
    char buf[8192];
    for (;;) {
        size_t at = 0;
        body.clear();
        while (at + 8 <= got.size()) {
            size_t len = size_t(uint8_t(got[at + 2])) << 8 | uint8_t(got[at + 3]);
            if (len < 8 || at + len > got.size()) break;
            body += got.substr(at + 8, len - 8);
            if (uint8_t(got[at + 1]) & 1) return body;
            at += len;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return "";
        got.append(buf, size_t(n));
    }
}

int Open(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The number of the first ERROR token in a reply, or 0.
int FirstError(const std::string& reply) {
    size_t at = reply.find('\xAA');
    if (at == std::string::npos || at + 7 > reply.size()) return 0;
    return int(uint8_t(reply[at + 3]) | uint8_t(reply[at + 4]) << 8 | uint8_t(reply[at + 5]) << 16);
}

TEST(TdsRawLogin, IntegratedLoginIsRefusedAndSqlLoginAnsweredAsSqlServerDoes) {
    EchoServer server;
    {
        int fd = Open(server.port());
        // Even with a valid SQL login in the record, the integrated flag decides.
        std::string reply = Exchange(fd, 0x10, Login7("sa", server.password(), 0x74000004, true));
        EXPECT_EQ(FirstError(reply), 18456);
        EXPECT_THAT(reply, Not(HasSubstr(std::string(1, '\xAD')))) << "no LOGINACK for a refused login";
        close(fd);
    }
    {
        int fd = Open(server.port());
        std::string reply = Exchange(fd, 0x10, Login7("sa", server.password(), 0x74000004, false));
        EXPECT_EQ(FirstError(reply), 0);
        EXPECT_THAT(reply, HasSubstr(std::string("\xE3\x08\x00\x07\x05\x19\x04\xD0\x00\x00\x00", 11)))
            << "collation ENVCHANGE: Cyrillic_General_CI_AS";
        size_t ack = reply.find('\xAD');
        ASSERT_NE(ack, std::string::npos);
        EXPECT_EQ(reply.substr(ack + 4, 4), std::string("\x74\x00\x00\x04", 4)) << "TDS 7.4 in LOGINACK";
        // ATTENTION with nothing running: a DONE carrying the attention bit.
        std::string done = Exchange(fd, 0x06, "");
        ASSERT_GE(done.size(), 3u);
        EXPECT_EQ(uint8_t(done[0]), 0xFD);
        EXPECT_TRUE(uint8_t(done[1]) & 0x20);
        close(fd);
    }
    {
        // TDS 7.0 and older are not served: the connection is closed without a reply.
        int fd = Open(server.port());
        EXPECT_EQ(Exchange(fd, 0x10, Login7("sa", server.password(), 0x70000000, false)), "");
        close(fd);
    }
}

}  // namespace

namespace {

// sp_executesql (by procedure id) of one NVARCHAR statement, as raw RPC bytes without headers.
std::string ExecuteSqlCall(const std::string& ascii) {
    std::string s = {'\xFF', '\xFF', 10, 0, 0, 0};  // procedure id 10, no option flags
    s += std::string("\x00\x00\xE7\x40\x1F", 5);    // unnamed, input, NVARCHAR(4000)
    s += std::string(reinterpret_cast<const char*>(standin::tds::kCollation), 5);
    size_t bytes = ascii.size() * 2;
    s += char(bytes);
    s += char(bytes >> 8);
    for (char c : ascii) {
        s += c;
        s += '\0';
    }
    return s;
}

TEST(TdsRawRpc, TwoCallsInOneRequestEachEndWithDoneproc) {
    EchoServer server;
    int fd = Open(server.port());
    ASSERT_FALSE(FirstError(Exchange(fd, 0x10, Login7("sa", server.password(), 0x74000004, false))));
    const std::string headers(
        "\x16\x00\x00\x00\x12\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00", 22);
    std::string reply = Exchange(fd, 0x03, headers + ExecuteSqlCall("MULTI") + '\xFF' + ExecuteSqlCall("MULTI"));
    close(fd);
    ASSERT_GE(reply.size(), 13u);
    // The reply ends with the second call's DONEPROC, final; the first call's DONEPROC carries DONE_MORE.
    EXPECT_EQ(uint8_t(reply[reply.size() - 13]), 0xFE);
    EXPECT_EQ(uint8_t(reply[reply.size() - 12]) & 0x01, 0);
    EXPECT_THAT(reply, HasSubstr(std::string("\xFE\x01\x00\x00\x00", 5)));
    size_t calls = 0;
    for (size_t at = 0; (at = server.trace().find("RPC sp_executesql sql=MULTI", at)) != std::string::npos; ++at)
        ++calls;
    EXPECT_EQ(calls, 2u);
}

}  // namespace

namespace {

TEST(TdsRawTransactions, CommitWithoutBeginIsAnErrorAndBeginCommitGiveTheirEnvchanges) {
    EchoServer server;
    int fd = Open(server.port());
    ASSERT_FALSE(FirstError(Exchange(fd, 0x10, Login7("sa", server.password(), 0x74000004, false))));
    const std::string headers(
        "\x16\x00\x00\x00\x12\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00", 22);
    const std::string commit = headers + std::string("\x07\x00\x00\x00", 4);  // no name, no new transaction
    const std::string begin = headers + std::string("\x05\x00\x00\x00", 4);   // isolation unchanged, no name

    std::string reply = Exchange(fd, 0x0E, commit);
    EXPECT_EQ(FirstError(reply), 3902);
    ASSERT_GE(reply.size(), 13u);
    EXPECT_EQ(uint8_t(reply[reply.size() - 13]), 0xFD);
    EXPECT_TRUE(uint8_t(reply[reply.size() - 12]) & 0x02) << "DONE with the error bit";

    reply = Exchange(fd, 0x0E, begin);
    EXPECT_EQ(FirstError(reply), 0);
    EXPECT_EQ(reply.substr(0, 5), std::string("\xE3\x0B\x00\x08\x08", 5)) << "ENVCHANGE begin transaction";
    reply = Exchange(fd, 0x0E, commit);
    EXPECT_EQ(FirstError(reply), 0);
    EXPECT_EQ(reply.substr(0, 5), std::string("\xE3\x0B\x00\x09\x00", 5)) << "ENVCHANGE commit transaction";
    close(fd);
    EXPECT_EQ(server.engine_.commits.load(), 1);
}

}  // namespace

namespace {

// The tokens of a reply holding only messages, return statuses and DONE tokens: "AA", "79=1",
// "FF:0003" (a DONE token with its status).
std::vector<std::string> Tokens(const std::string& reply) {
    std::vector<std::string> out;
    size_t at = 0;
    auto u16 = [&](size_t k) { return unsigned(uint8_t(reply[k])) | unsigned(uint8_t(reply[k + 1])) << 8; };
    while (at < reply.size()) {
        uint8_t t = uint8_t(reply[at]);
        char buf[32];
        if (t == 0xAA || t == 0xAB || t == 0xE3) {
            std::snprintf(buf, sizeof buf, "%02X", t);
            at += 3 + u16(at + 1);
        } else if (t == 0x79) {
            std::snprintf(buf, sizeof buf, "79=%u", u16(at + 1));
            at += 5;
        } else if (t == 0xFD || t == 0xFE || t == 0xFF) {
            std::snprintf(buf, sizeof buf, "%02X:%04X", t, u16(at + 1));
            at += 13;
        } else {
            std::snprintf(buf, sizeof buf, "?%02X", t);
            out.push_back(buf);
            break;
        }
        out.push_back(buf);
    }
    return out;
}

// A failed statement inside a procedure call: DONE_ERROR goes on the statement's DONEINPROC, the
// return status says the call failed, and the call's own DONEPROC is final without the error bit.
// A call that cannot run at all (no such procedure) ends with DONE_ERROR on its DONEPROC.
TEST(TdsRawRpc, FailedStatementFlagsItsDoneinprocNotTheDoneproc) {
    EchoServer server;
    int fd = Open(server.port());
    ASSERT_FALSE(FirstError(Exchange(fd, 0x10, Login7("sa", server.password(), 0x74000004, false))));
    const std::string headers(
        "\x16\x00\x00\x00\x12\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00", 22);
    EXPECT_THAT(Tokens(Exchange(fd, 0x03, headers + ExecuteSqlCall("FAIL"))),
                ::testing::ElementsAre("AA", "FF:0003", "79=1", "FE:0000"));
    EXPECT_THAT(Tokens(Exchange(fd, 0x03, headers + ExecuteSqlCall("OTHER"))),
                ::testing::ElementsAre("FF:0001", "79=0", "FE:0000"));
    std::string byName = std::string("\x07\x00", 2);
    for (char c : std::string("no_proc")) byName += std::string{c, '\0'};
    byName += std::string("\x00\x00", 2);
    EXPECT_THAT(Tokens(Exchange(fd, 0x03, headers + byName)), ::testing::ElementsAre("AA", "79=1", "FE:0002"));
    close(fd);
}

// A bulk load whose column has a type the stand-in does not read (uniqueidentifier) is refused with
// SQL Server's 4816 naming that column; one without COLMETADATA is malformed and ends the connection.
TEST(TdsRawBulkLoad, UnknownColumnTypeIsRefusedAndTheConnectionGoesOn) {
    EchoServer server;
    int fd = Open(server.port());
    ASSERT_FALSE(FirstError(Exchange(fd, 0x10, Login7("sa", server.password(), 0x74000004, false))));
    std::string colmetadata("\x81\x02\x00", 3);
    colmetadata += std::string("\x00\x00\x00\x00\x09\x00\x26\x04\x01\x61\x00", 11);  // int "a"
    colmetadata += std::string("\x00\x00\x00\x00\x09\x00\x24\x10\x01\x62\x00", 11);  // uniqueidentifier "b"
    std::string reply = Exchange(fd, 0x07, colmetadata + "\xD1");
    EXPECT_EQ(FirstError(reply), 4816);
    std::string colid;
    standin::tds::AppendUtf16(colid, "colid 2");
    EXPECT_NE(reply.find(colid), std::string::npos);
    EXPECT_FALSE(Exchange(fd, 0x07, colmetadata).empty());  // still connected
    EXPECT_TRUE(Exchange(fd, 0x07, std::string("\xD1\x00", 2)).empty());
    close(fd);
}

}  // namespace

namespace {

// An NVARCHAR(4000) RPC parameter holding ASCII text.
std::string NvarcharParam(const std::string& ascii) {
    std::string s = std::string("\x00\x00\xE7\x40\x1F", 5);
    s += std::string(reinterpret_cast<const char*>(standin::tds::kCollation), 5);
    size_t bytes = ascii.size() * 2;
    s += char(bytes);
    s += char(bytes >> 8);
    for (char c : ascii) s += std::string{c, '\0'};
    return s;
}

const std::string
    kRpcHeaders("\x16\x00\x00\x00\x12\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00", 22);

// sp_prepare (id 11): an output handle, no declaration, the statement.
std::string PrepareCall(const std::string& sql) {
    return kRpcHeaders + std::string("\xFF\xFF\x0B\x00\x00\x00", 6) + std::string("\x00\x01\x26\x04\x00", 5) +
           NvarcharParam("") + NvarcharParam(sql);
}

// sp_unprepare (id 15) of a handle.
std::string UnprepareCall(int handle) {
    std::string s = kRpcHeaders + std::string("\xFF\xFF\x0F\x00\x00\x00", 6) + std::string("\x00\x00\x26\x04\x04", 5);
    for (int k = 0; k < 4; ++k) s += char(handle >> (8 * k));
    return s;
}

// A connection keeps a bounded number of prepared statements and bytes of them: beyond either,
// preparing fails with 701 and the connection goes on; unpreparing makes room again.
TEST(TdsRawRpc, PreparedStatementsAreBoundedPerConnection) {
    EchoServer server(3, 2500);
    int fd = Open(server.port());
    ASSERT_FALSE(FirstError(Exchange(fd, 0x10, Login7("sa", server.password(), 0x74000004, false))));
    // The first error of the reply to one call (0: none); the reply must come.
    auto call = [&](const std::string& payload) {
        std::string reply = Exchange(fd, 0x03, payload);
        EXPECT_FALSE(reply.empty()) << "the connection was closed";
        return FirstError(reply);
    };
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(call(PrepareCall("OTHER")), 0) << k;
    EXPECT_EQ(call(PrepareCall("OTHER")), 701) << "a fourth handle";
    EXPECT_EQ(call(UnprepareCall(2)), 0);
    EXPECT_EQ(call(PrepareCall("OTHER")), 0) << "room again after sp_unprepare";
    for (int handle : {1, 3, 4}) EXPECT_EQ(call(UnprepareCall(handle)), 0) << handle;
    const std::string big(1494, 'x');  // with "OTHER ", 1,500 bytes
    EXPECT_EQ(call(PrepareCall("OTHER " + big)), 0);
    EXPECT_EQ(call(PrepareCall("OTHER " + big)), 701) << "over the bytes";
    EXPECT_EQ(call(UnprepareCall(5)), 0);
    EXPECT_EQ(call(PrepareCall("OTHER " + big)), 0);
    close(fd);
}

// A trace line is cut after its first 4,000 bytes, saying how long it was.
TEST(TdsTrace, LongLinesAreCutWithTheirLength) {
    EchoServer server;
    odbc::Connection c(server.connectionString());
    const std::string tail = std::string(3987, 'a') + "Я" + std::string(6000, 'b');
    c.exec("OTHER " + tail);
    std::string trace = server.trace();
    const std::string line = "BATCH OTHER " + tail;
    size_t at = trace.find("BATCH OTHER ");
    ASSERT_NE(at, std::string::npos);
    std::string got = trace.substr(at, trace.find('\n', at) - at);
    // 4,000 bytes end inside the two-byte letter: the cut comes after it.
    ASSERT_EQ(got.size(), 4001 + std::string("... [cut, 10000 bytes in all]").size());
    EXPECT_EQ(got, line.substr(0, 4001) + "... [cut, " + std::to_string(line.size()) + " bytes in all]");
}

}  // namespace

namespace {

// A varchar parameter is read in the code page of its collation's LCID; one whose code page the
// stand-in has no table for is refused with a message naming it, never stored as other letters.
TEST(TdsRawRpc, VarcharParametersAreReadByTheirCollationsCodePage) {
    struct Case {
        const char* name;
        uint16_t lcid;
        const char* utf16;  // the byte 0xE4 read back as UTF-16, or nullptr when refused
        const char* refusal;
    };
    const Case cases[] = {
        {"Russian, 1251", 0x0419, "\x34\x04", nullptr},
        {"German, 1252", 0x0407, "\xE4\x00", nullptr},
        {"Serbian Cyrillic, 1251", 0x0C1A, "\x34\x04", nullptr},
        {"Japanese, 932", 0x0411, nullptr, "code page 932 (collation LCID 0x0411)"},
        {"Polish, 1250", 0x0415, nullptr, "code page 1250 (collation LCID 0x0415)"},
    };
    EchoServer server;
    int fd = Open(server.port());
    ASSERT_FALSE(FirstError(Exchange(fd, 0x10, Login7("sa", server.password(), 0x74000004, false))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string call = kRpcHeaders + std::string("\xFF\xFF\x0A\x00\x00\x00", 6) + NvarcharParam("ECHO") +
                           NvarcharParam("@p nvarchar(10)");
        call += std::string("\x00\x00\xA7\x0A\x00", 5);  // unnamed, input, VARCHAR(10)
        call += {char(c.lcid & 0xFF), char(c.lcid >> 8), '\xD0', '\x00', '\x00'};
        call += std::string("\x01\x00\xE4", 3);
        std::string reply = Exchange(fd, 0x03, call);
        ASSERT_FALSE(reply.empty());
        if (c.utf16) {
            EXPECT_EQ(FirstError(reply), 0);
            EXPECT_THAT(reply, HasSubstr(std::string("\x02\x00", 2) + std::string(c.utf16, 2)));
        } else {
            EXPECT_EQ(FirstError(reply), 50000);
            std::string ascii;  // the message's UTF-16 text with its zero bytes dropped
            for (char ch : reply)
                if (ch) ascii += ch;
            EXPECT_THAT(ascii, HasSubstr(c.refusal));
        }
    }
    close(fd);
}

}  // namespace
