// Transactions and locks of the stand-in program, through the FreeTDS ODBC driver: a request of many
// calls after the server ended its transaction, connections that wait for another's open
// transaction (and see only what it committed), lock time-outs, deadlock victims, a client gone
// with its transaction open, and a second stand-in refused on a data folder one serves.
#include "TdsMessages.h"
#include "odbc_util.h"
#include "process_util.h"
#include "standin_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using odbc::Check;
using ::testing::Contains;
using ::testing::HasSubstr;
using Rows = std::vector<std::string>;

// What a statement ended with: the native numbers and texts of its diagnostics (empty: success).
struct Outcome {
    std::vector<SQLINTEGER> numbers;
    std::vector<std::string> states, texts;
    Rows rows;
};

Outcome Attempt(odbc::Connection& c, const std::string& sql) {
    Outcome o;
    try {
        o.rows = c.rows(sql);
    } catch (const odbc::Error& e) {
        for (const auto& d : e.diags) {
            o.numbers.push_back(d.native);
            o.states.push_back(d.state);
            o.texts.push_back(d.text);
        }
    }
    return o;
}

void ManualCommit(odbc::Connection& c) {
    Check(SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                            SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, c.dbc(), "autocommit off");
}

// SQLEndTran: the native numbers of its diagnostics.
std::vector<SQLINTEGER> EndTran(odbc::Connection& c, bool commit) {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, c.dbc(), commit ? SQL_COMMIT : SQL_ROLLBACK);
    std::vector<SQLINTEGER> n;
    if (rc != SQL_SUCCESS)
        for (const auto& d : odbc::Diagnostics(SQL_HANDLE_DBC, c.dbc())) n.push_back(d.native);
    return n;
}

// Waits until the stand-in's trace holds `text` (the request of another thread has arrived), with
// a hang guard; the outcome a test checks does not depend on how long the request then waits.
void WaitForTrace(const harness::Standin& s, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s.readTrace().find(text) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // the request is in; give its thread the moment it needs to reach the lock
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// --- A request of many calls after the server ended the transaction ----------------------------

// The driver sends an array of parameters as one request of sp_execute calls inside its
// transaction. When the server ends that transaction at one call (XACT_ABORT from the script or
// from the server's user options, a deadlock victim), the calls after it run in autocommit and
// stay stored, and the client's rollback gets 3903.
struct ArrayCase {
    const char* name;
    std::vector<std::string> args;
    const char* set;  // sent before the transaction begins
    bool duplicate;   // the third row repeats a stored key (else it is the deadlock row)
    int number;
};

class ArrayRequest : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(ArrayRequest, CallsAfterTheServerEndedTheTransactionStay) {
    const ArrayCase& c = GetParam();
    harness::StandinOptions options;
    options.extraArgs = c.args;
    harness::Standin server(options);
    odbc::Connection loader(server.odbcConnectionString("master"));
    loader.exec("CREATE TABLE a_rows (id int NOT NULL PRIMARY KEY, name varchar(20) NOT NULL)");
    loader.exec("INSERT INTO a_rows (id, name) VALUES (3, 'stored')");
    if (*c.set) loader.exec(c.set);
    ManualCommit(loader);

    odbc::Statement st(loader);
    auto sql = odbc::W("INSERT INTO a_rows (id, name) VALUES (?, ?)");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    constexpr int kRows = 6;
    SQLINTEGER ids[kRows] = {1, 2, c.duplicate ? 3 : 33, 4, 5, 6};
    SQLCHAR names[kRows][21] = {"n1", "n2", "victim", "n4", "n5", "n6"};
    SQLLEN idInd[kRows], nameInd[kRows];
    SQLUSMALLINT status[kRows] = {};
    for (int k = 0; k < kRows; ++k) {
        idInd[k] = 0;
        nameInd[k] = SQL_NTS;
    }
    SQLSetStmtAttr(st.h(), SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(st.h(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(kRows)), 0);
    SQLSetStmtAttr(st.h(), SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idInd);
    SQLBindParameter(st.h(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names, 21, nameInd);
    SQLRETURN rc = SQLExecute(st.h());
    EXPECT_NE(rc, SQL_SUCCESS);
    std::vector<SQLINTEGER> natives;
    for (const auto& d : odbc::Diagnostics(SQL_HANDLE_STMT, st.h())) natives.push_back(d.native);
    EXPECT_THAT(natives, Contains(c.number));
    SQLFreeStmt(st.h(), SQL_CLOSE);

    // Another connection sees at once what the server committed: the rows after the failing one.
    odbc::Connection other(server.odbcConnectionString("master"));
    EXPECT_EQ(other.rows("SELECT id FROM a_rows ORDER BY id"), (Rows{"3", "4", "5", "6"}));
    EXPECT_EQ(loader.rows("SELECT @@TRANCOUNT, XACT_STATE()"), (Rows{"0|0"}));
    EXPECT_THAT(EndTran(loader, false), Contains(3903));
    EXPECT_EQ(other.rows("SELECT COUNT(*) FROM a_rows"), (Rows{"4"}));
    // all six calls reached the server
    EXPECT_THAT(server.readTrace(), HasSubstr("@P1 INT=6"));
}

const ArrayCase kArrayCases[] = {
    {"XactAbortFromTheScript", {}, "SET XACT_ABORT ON", true, 2627},
    {"XactAbortFromUserOptions", {"--user-options", "16384"}, "", true, 2627},
    {"DeadlockVictim", {"--deadlock-row", "a_rows.name=victim"}, "", false, 1205},
};

INSTANTIATE_TEST_SUITE_P(ServerEnds, ArrayRequest, ::testing::ValuesIn(kArrayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without XACT_ABORT the failing call ends only itself: the transaction goes on and rolls back whole.
TEST(ArrayRequestWithoutXactAbort, TheTransactionRollsBackWhole) {
    harness::Standin server;
    odbc::Connection loader(server.odbcConnectionString("master"));
    loader.exec("CREATE TABLE a_rows (id int NOT NULL PRIMARY KEY)");
    loader.exec("INSERT INTO a_rows (id) VALUES (3)");
    ManualCommit(loader);
    odbc::Statement st(loader);
    auto sql = odbc::W("INSERT INTO a_rows (id) VALUES (?)");
    Check(SQLPrepareW(st.h(), sql.data(), SQL_NTS), SQL_HANDLE_STMT, st.h(), "prepare");
    SQLINTEGER ids[4] = {1, 3, 4, 5};
    SQLLEN ind[4] = {};
    SQLSetStmtAttr(st.h(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(4)), 0);
    SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, ind);
    EXPECT_NE(SQLExecute(st.h()), SQL_SUCCESS);
    SQLFreeStmt(st.h(), SQL_CLOSE);
    EXPECT_EQ(loader.rows("SELECT @@TRANCOUNT, XACT_STATE()"), (Rows{"1|1"}));
    EXPECT_EQ(loader.rows("SELECT id FROM a_rows ORDER BY id"), (Rows{"1", "3", "4", "5"}));
    EXPECT_TRUE(EndTran(loader, false).empty());
    EXPECT_EQ(loader.rows("SELECT id FROM a_rows ORDER BY id"), (Rows{"3"}));
}

// --- Isolation --------------------------------------------------------------------------------

// A reader and a writer against another connection's open transaction wait until it ends and then
// see only what it committed; a rollback leaves what other connections stored.
struct IsolationCase {
    const char* name;
    const char* statement;  // run by the second connection while the first holds its transaction
    bool commit;            // how the first ends
    Rows rows;              // what the statement returns
    int number;             // its error, 0 none
    Rows after;             // the table once both are done
};

class Isolation : public ::testing::TestWithParam<IsolationCase> {};

TEST_P(Isolation, WaitsAndSeesOnlyCommittedRows) {
    const IsolationCase& c = GetParam();
    harness::Standin server;
    odbc::Connection first(server.odbcConnectionString("master"));
    first.exec("CREATE TABLE iso (id int NOT NULL PRIMARY KEY, name varchar(20) NOT NULL)");
    first.exec("INSERT INTO iso (id, name) VALUES (0, 'committed')");
    ManualCommit(first);
    first.exec("INSERT INTO iso (id, name) VALUES (1, 'draft')");
    odbc::Connection second(server.odbcConnectionString("master"));
    auto waiting = std::async(std::launch::async, [&] { return Attempt(second, c.statement); });
    WaitForTrace(server, c.statement);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the second connection did not wait for the open transaction";
    first.exec("UPDATE iso SET name = 'final' WHERE id = 1");
    EXPECT_TRUE(EndTran(first, c.commit).empty());
    Outcome o = waiting.get();
    EXPECT_EQ(o.rows, c.rows);
    if (c.number)
        EXPECT_THAT(o.numbers, Contains(c.number));
    else
        EXPECT_TRUE(o.numbers.empty()) << (o.texts.empty() ? "" : o.texts[0]);
    EXPECT_EQ(second.rows("SELECT id, name FROM iso ORDER BY id"), c.after);
}

const IsolationCase kIsolationCases[] = {
    {"ReaderAfterCommit",
     "SELECT id, name FROM iso ORDER BY id",
     true,
     {"0|committed", "1|final"},
     0,
     {"0|committed", "1|final"}},
    {"ReaderAfterRollback", "SELECT id, name FROM iso ORDER BY id", false, {"0|committed"}, 0, {"0|committed"}},
    {"WriterOfTheSameKeyAfterCommit",
     "INSERT INTO iso (id, name) VALUES (1, 'other')",
     true,
     {},
     2627,
     {"0|committed", "1|final"}},
    {"WriterOfTheSameKeyAfterRollback",
     "INSERT INTO iso (id, name) VALUES (1, 'other')",
     false,
     {},
     0,
     {"0|committed", "1|other"}},
    {"WriterOfAnotherKeyAfterRollback",
     "INSERT INTO iso (id, name) VALUES (2, 'other')",
     false,
     {},
     0,
     {"0|committed", "2|other"}},
    {"DeleteAfterRollback", "DELETE FROM iso WHERE id >= 0", false, {}, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(AgainstAnOpenTransaction, Isolation, ::testing::ValuesIn(kIsolationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// SET LOCK_TIMEOUT ends a wait with 1222, which ends only the statement: the waiting session's own
// transaction goes on, unless XACT_ABORT is on.
TEST(LockTimeOut, EndsTheWaitWith1222) {
    harness::Standin server;
    odbc::Connection first(server.odbcConnectionString("master"));
    first.exec("CREATE DATABASE other_db");
    first.exec("CREATE TABLE held (id int NOT NULL)");
    first.exec("CREATE TABLE other_db.dbo.mine (id int NOT NULL)");
    ManualCommit(first);
    first.exec("INSERT INTO held (id) VALUES (1)");
    odbc::Connection second(server.odbcConnectionString("master"));
    struct Case {
        const char* timeout;
        bool xactAbort;
    };
    for (const Case& c : {Case{"0", false}, Case{"200", false}, Case{"100", true}}) {
        std::string shown = std::string(c.timeout) + (c.xactAbort ? " with XACT_ABORT" : "");
        Outcome o = Attempt(second, std::string("SET XACT_ABORT ") + (c.xactAbort ? "ON" : "OFF") +
                                        " SET LOCK_TIMEOUT " + c.timeout +
                                        " BEGIN TRAN INSERT INTO other_db.dbo.mine (id) VALUES (7) SELECT COUNT(*) "
                                        "FROM held");
        ASSERT_THAT(o.numbers, Contains(1222)) << shown;
        EXPECT_THAT(o.texts, Contains(HasSubstr("Lock request time out period exceeded."))) << shown;
        const std::string open = c.xactAbort ? "0" : "1";
        EXPECT_EQ(second.rows("SELECT @@LOCK_TIMEOUT, @@TRANCOUNT"), (Rows{std::string(c.timeout) + "|" + open}))
            << shown;
        EXPECT_EQ(second.rows("SELECT COUNT(*) FROM other_db.dbo.mine"), (Rows{open})) << shown;
        second.exec("IF @@TRANCOUNT > 0 ROLLBACK");
    }
    EXPECT_TRUE(EndTran(first, true).empty());
    EXPECT_EQ(second.rows("SELECT COUNT(*) FROM held"), (Rows{"1"}));
}

// A client's query time-out cancels a statement waiting for a lock (the driver sends an
// ATTENTION): the connection goes on; with XACT_ABORT on, its transaction is rolled back.
TEST(LockWait, CancelledByTheClientsQueryTimeOut) {
    harness::Standin server;
    odbc::Connection first(server.odbcConnectionString("master"));
    first.exec("CREATE DATABASE mine_db");
    first.exec("CREATE TABLE held (id int NOT NULL)");
    first.exec("CREATE TABLE mine_db.dbo.mine (id int NOT NULL)");
    ManualCommit(first);
    first.exec("INSERT INTO held (id) VALUES (1)");
    odbc::Connection second(server.odbcConnectionString("master"));
    for (bool xactAbort : {false, true}) {
        second.exec(std::string("SET XACT_ABORT ") + (xactAbort ? "ON" : "OFF") +
                    " BEGIN TRAN INSERT INTO mine_db.dbo.mine (id) VALUES (5)");
        odbc::Statement st(second);
        SQLSetStmtAttr(st.h(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
        auto sql = odbc::W("SELECT COUNT(*) FROM held");
        EXPECT_FALSE(SQL_SUCCEEDED(SQLExecDirectW(st.h(), sql.data(), SQL_NTS)));
        auto diags = odbc::Diagnostics(SQL_HANDLE_STMT, st.h());
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ(diags[0].state, "HYT00") << diags[0].text;
        EXPECT_EQ(second.rows("SELECT @@TRANCOUNT"), (Rows{xactAbort ? "0" : "1"})) << xactAbort;
        EXPECT_EQ(second.rows("SELECT COUNT(*) FROM mine_db.dbo.mine"), (Rows{xactAbort ? "0" : "1"})) << xactAbort;
        second.exec("IF @@TRANCOUNT > 0 ROLLBACK");
    }
    EXPECT_THAT(server.readTrace(), HasSubstr("ATTENTION"));
    EXPECT_TRUE(EndTran(first, true).empty());
    EXPECT_EQ(second.rows("SELECT COUNT(*) FROM held"), (Rows{"1"}));
}

// A client that goes with its transaction open: rolled back, its lock freed for the one waiting.
TEST(LockHolder, GoneWithItsTransactionOpen) {
    harness::Standin server;
    auto first = std::make_unique<odbc::Connection>(server.odbcConnectionString("master"));
    first->exec("CREATE TABLE gone (id int NOT NULL)");
    ManualCommit(*first);
    first->exec("INSERT INTO gone (id) VALUES (1)");
    odbc::Connection second(server.odbcConnectionString("master"));
    auto waiting = std::async(std::launch::async, [&] { return Attempt(second, "SELECT COUNT(*) FROM gone"); });
    WaitForTrace(server, "BATCH SELECT COUNT(*) FROM gone");
    first.reset();
    Outcome o = waiting.get();
    EXPECT_TRUE(o.numbers.empty());
    EXPECT_EQ(o.rows, (Rows{"0"}));
}

// --- Deadlocks --------------------------------------------------------------------------------

// Two transactions that each wait for the other's database: the one of lower deadlock priority
// (between equals, the one cheaper to roll back) gets 1205 with SQL Server's text, its transaction
// rolled back; the other goes on.
struct DeadlockCase {
    const char* name;
    const char* firstPriority;
    const char* secondPriority;
    int secondRows;  // rows the second has written before the cycle (the first: one)
    bool firstIsVictim;
};

class Deadlock : public ::testing::TestWithParam<DeadlockCase> {};

TEST_P(Deadlock, OneSessionIsTheVictim) {
    const DeadlockCase& c = GetParam();
    harness::Standin server;
    {
        odbc::Connection setup(server.odbcConnectionString("master"));
        for (const char* db : {"dl_one", "dl_two"}) {
            setup.exec(std::string("CREATE DATABASE ") + db);
            setup.exec(std::string("CREATE TABLE ") + db + ".dbo.t (who varchar(10) NOT NULL)");
        }
    }
    odbc::Connection first(server.odbcConnectionString("master")), second(server.odbcConnectionString("master"));
    first.exec(std::string("SET DEADLOCK_PRIORITY ") + c.firstPriority);
    second.exec(std::string("SET DEADLOCK_PRIORITY ") + c.secondPriority);
    ManualCommit(first);
    ManualCommit(second);
    first.exec("INSERT INTO dl_one.dbo.t (who) VALUES ('first')");
    Rows secondRows;
    for (int k = 0; k < c.secondRows; ++k) {
        secondRows.push_back("second " + std::string(1, char('a' + k)));
        second.exec("INSERT INTO dl_two.dbo.t (who) VALUES ('" + secondRows.back() + "')");
    }
    auto firstWaits = std::async(std::launch::async,
                                 [&] { return Attempt(first, "INSERT INTO dl_two.dbo.t (who) VALUES ('first 2')"); });
    WaitForTrace(server, "first 2");
    Outcome closing = Attempt(second, "INSERT INTO dl_one.dbo.t (who) VALUES ('second 2')");
    Outcome waited = firstWaits.get();
    Outcome& victim = c.firstIsVictim ? waited : closing;
    Outcome& survivor = c.firstIsVictim ? closing : waited;
    ASSERT_EQ(victim.numbers, std::vector<SQLINTEGER>{1205});
    EXPECT_THAT(victim.texts[0], ::testing::MatchesRegex(".*Transaction \\(Process ID [0-9]+\\) was deadlocked on "
                                                         "lock resources with another process and has been chosen as "
                                                         "the deadlock victim. Rerun the transaction."));
    EXPECT_TRUE(survivor.numbers.empty()) << (survivor.texts.empty() ? "" : survivor.texts[0]);
    odbc::Connection& v = c.firstIsVictim ? first : second;
    odbc::Connection& s = c.firstIsVictim ? second : first;
    EXPECT_EQ(v.rows("SELECT @@TRANCOUNT"), (Rows{"0"}));
    EXPECT_TRUE(EndTran(s, true).empty());
    odbc::Connection check(server.odbcConnectionString("master"));
    EXPECT_EQ(check.rows("SELECT who FROM dl_one.dbo.t ORDER BY who"),
              c.firstIsVictim ? Rows{"second 2"} : Rows{"first"});
    EXPECT_EQ(check.rows("SELECT who FROM dl_two.dbo.t ORDER BY who"), c.firstIsVictim ? secondRows : Rows{"first 2"});
}

const DeadlockCase kDeadlockCases[] = {
    {"WaitingSessionOfLowPriority", "LOW", "NORMAL", 1, true},
    {"ClosingSessionOfLowPriority", "HIGH", "-3", 1, false},
    {"EqualPrioritiesTheCheaperRollbackGivesWay", "NORMAL", "NORMAL", 3, true},
};

INSTANTIATE_TEST_SUITE_P(Cycle, Deadlock, ::testing::ValuesIn(kDeadlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What the client is told about its transaction -------------------------------------------

// A client of raw TDS messages, to read the transaction ENVCHANGEs that the driver keeps to itself.
class RawClient {
public:
    explicit RawClient(const harness::Standin& s) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(s.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval guard{30, 0};  // a hang guard
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        send(tdsfuzz::Packets(0x12, tdsfuzz::Prelogin()));
        reply();
        std::u16string password(s.password().begin(), s.password().end());
        send(tdsfuzz::Packets(0x10, tdsfuzz::Login7(u"sa", password, u"master")));
        reply();
    }
    ~RawClient() { ::close(fd_); }
    // Sends a SQL batch (with the transaction descriptor header) and returns the reply's payload.
    std::string batch(const std::string& ascii) {
        std::string p;
        auto u32 = [&](uint32_t v) { p.append(reinterpret_cast<const char*>(&v), 4); };
        u32(22);
        u32(18);
        p.append("\x02\x00", 2);
        p.append(8, '\0');
        u32(1);
        for (char c : ascii) p.append({c, '\0'});
        send(tdsfuzz::Packets(0x01, p));
        return reply();
    }

private:
    void send(const std::string& b) { ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    std::string reply() {
        std::string payload;
        for (;;) {
            char h[8];
            if (!read(h, 8)) throw std::runtime_error("connection closed");
            size_t len = size_t(uint8_t(h[2])) << 8 | uint8_t(h[3]);
            std::string body(len - 8, '\0');
            if (!read(&body[0], body.size())) throw std::runtime_error("connection closed");
            payload += body;
            if (h[1] & 1) return payload;
        }
    }
    bool read(char* to, size_t n) {
        while (n > 0) {
            ssize_t got = ::recv(fd_, to, n, 0);
            if (got <= 0) return false;
            to += got;
            n -= size_t(got);
        }
        return true;
    }
    int fd_ = -1;
};

// The transaction ENVCHANGEs of a reply, in order: "begin D", "commit D" or "rollback D" with the
// descriptor's first byte as D. Found by their fixed shape (type 8, 9 or 10 with an 8-byte value).
std::vector<std::string> TransactionChanges(const std::string& r) {
    std::vector<std::string> out;
    for (size_t k = 0; k + 14 <= r.size(); ++k) {
        if (uint8_t(r[k]) != 0xE3 || r[k + 1] != 11 || r[k + 2] != 0) continue;
        uint8_t type = uint8_t(r[k + 3]);
        if (type == 8 && r[k + 4] == 8 && r[k + 13] == 0)
            out.push_back("begin " + std::to_string(uint8_t(r[k + 5])));
        else if ((type == 9 || type == 10) && r[k + 4] == 0 && r[k + 5] == 8)
            out.push_back((type == 9 ? "commit " : "rollback ") + std::to_string(uint8_t(r[k + 6])));
    }
    return out;
}

// As SQL Server, the reply tells the client when its transaction began and ended, also when the
// server ended it (XACT_ABORT, a deadlock victim); nested BEGINs and COMMITs say nothing.
TEST(TransactionEnvChange, TheClientLearnsWhenTheServerEndsItsTransaction) {
    harness::StandinOptions options;
    options.extraArgs = {"--deadlock-row", "e_t.id=9"};
    harness::Standin server(options);
    RawClient c(server);
    using V = std::vector<std::string>;
    EXPECT_EQ(TransactionChanges(c.batch("CREATE TABLE e_t (id int PRIMARY KEY) INSERT INTO e_t VALUES (1)")), V{});
    EXPECT_EQ(TransactionChanges(c.batch("BEGIN TRAN INSERT INTO e_t VALUES (2) BEGIN TRAN COMMIT")), V{"begin 1"});
    EXPECT_EQ(TransactionChanges(c.batch("SET XACT_ABORT ON INSERT INTO e_t VALUES (1)")), V{"rollback 1"});
    EXPECT_EQ(TransactionChanges(c.batch("SET XACT_ABORT OFF BEGIN TRAN COMMIT")), (V{"begin 2", "commit 2"}));
    EXPECT_EQ(TransactionChanges(c.batch("BEGIN TRAN INSERT INTO e_t VALUES (9)")), (V{"begin 3", "rollback 3"}));
    EXPECT_EQ(TransactionChanges(c.batch("SET IMPLICIT_TRANSACTIONS ON INSERT INTO e_t VALUES (3) ROLLBACK")),
              (V{"begin 4", "rollback 4"}));
}

// --- The data folder --------------------------------------------------------------------------

// Every file of a folder with its size and modification time.
std::map<std::string, std::string> Listing(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        out[e.path().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                                 std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

TEST(DataFolder, ASecondStandinIsRefusedAndChangesNothing) {
    harness::Standin server;
    {
        odbc::Connection c(server.odbcConnectionString("master"));
        c.exec("CREATE DATABASE kept_db");
        c.exec("CREATE TABLE kept_db.dbo.t (id int NOT NULL)");
        c.exec("INSERT INTO kept_db.dbo.t (id) VALUES (1)");
    }
    auto before = Listing(server.dataDir());
    auto r = proc::Run({harness::StandinExecutable(), "--data-dir", server.dataDir(), "--port", "0"}, "", 30);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_THAT(r.output, HasSubstr("is already served by another stand-in"));
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("listening on")));
    EXPECT_EQ(Listing(server.dataDir()), before);
    odbc::Connection c(server.odbcConnectionString("kept_db"));
    EXPECT_EQ(c.rows("SELECT COUNT(*) FROM t"), (Rows{"1"}));
    // once the first has stopped, the folder may be served again
    server.stop();
    server.start();
    odbc::Connection again(server.odbcConnectionString("kept_db"));
    EXPECT_EQ(again.rows("SELECT COUNT(*) FROM t"), (Rows{"1"}));
}

}  // namespace
