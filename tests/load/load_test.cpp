// The stand-in under load: 50 clients insert rows at once through the FreeTDS ODBC driver, half of
// them in transactions, and no row that a client was told is stored goes missing; meanwhile
// clients that send random bytes, truncated packets or oversized lengths get their connections
// closed, and every inserting client goes on inserting after the last of them. The attacks start
// once every client has stored a row, and the clients stop a few seconds after the attacks end,
// however long they took.
#include "TdsMessages.h"
#include "odbc_util.h"
#include "standin_harness.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 50;
// How long the clients go on after the attacks; they go on longer while one of them has not yet
// stored a row since, up to the hang guard.
constexpr auto kAfterAttacks = std::chrono::seconds(3);
// Hang guards, far above what the slowest machine needs: for every client to store its first row,
// for a client to store one after the attacks, and for the server to close a bad client.
constexpr auto kStartGuard = std::chrono::seconds(120);
constexpr auto kAfterGuard = std::chrono::seconds(120);
constexpr int kCloseGuardSeconds = 60;

// The login time-out of every connection, a hang guard.
constexpr int kLoginTimeoutSeconds = 15;

// A COUNT(*) query's result.
long long Count(odbc::Connection& c, const std::string& sql) { return std::stoll(c.rows(sql).at(0)); }

struct Inserter {
    long long succeeded = 0, failed = 0, afterAttacks = 0;
    std::string firstError;
};

// What the clients and the test's thread share.
struct Shared {
    std::atomic<bool> attacksDone{false};
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};  // clients that stored their first row or gave up
    std::atomic<int> resumed{0};  // clients that stored a row after the attacks or gave up
};

// Every other client stores its rows in transactions of kRowsPerTransaction rows, each told stored
// once its commit succeeded; the others insert in autocommit. The transactions make the others
// wait for the database's lock between their requests.
constexpr int kRowsPerTransaction = 2;

void Insert(const std::string& cs, int client, Shared& shared, Inserter& out) {
    const bool transactions = client % 2 == 1;
    bool counted = false, resumed = false;
    auto giveUp = [&] {
        if (!counted) shared.started++;
        if (!resumed) shared.resumed++;
    };
    try {
        odbc::Connection c(cs, kLoginTimeoutSeconds);
        odbc::Statement st(c);
        SQLINTEGER clientId = client, seq = 0;
        SQLLEN ind = 0;
        odbc::Check(SQLPrepare(st.h(), (SQLCHAR*)"INSERT INTO load_rows (client, seq) VALUES (?, ?)", SQL_NTS),
                    SQL_HANDLE_STMT, st.h(), "prepare");
        SQLBindParameter(st.h(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &clientId, 0, &ind);
        SQLBindParameter(st.h(), 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &seq, 0, &ind);
        if (transactions)
            odbc::Check(SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
                        SQL_HANDLE_DBC, c.dbc(), "autocommit off");
        // One row, or in a transaction kRowsPerTransaction rows and the commit: true when stored.
        auto store = [&](int first) {
            const int rows = transactions ? kRowsPerTransaction : 1;
            bool ok = true;
            for (int k = 0; k < rows && ok; ++k) {
                seq = first + k;
                ok = SQL_SUCCEEDED(SQLExecute(st.h()));
                if (!ok && out.firstError.empty()) out.firstError = odbc::DiagnosticText(SQL_HANDLE_STMT, st.h());
                SQLFreeStmt(st.h(), SQL_CLOSE);
            }
            if (!transactions) return ok;
            SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, c.dbc(), ok ? SQL_COMMIT : SQL_ROLLBACK);
            if (ok && !SQL_SUCCEEDED(rc) && out.firstError.empty())
                out.firstError = "commit:" + odbc::DiagnosticText(SQL_HANDLE_DBC, c.dbc());
            return ok && SQL_SUCCEEDED(rc);
        };
        for (int i = 0; !shared.stop.load(); i += transactions ? kRowsPerTransaction : 1) {
            const bool after = shared.attacksDone.load();
            if (store(i)) {
                out.succeeded += transactions ? kRowsPerTransaction : 1;
                if (!counted) {
                    counted = true;
                    shared.started++;
                }
                if (after) {
                    ++out.afterAttacks;
                    if (!resumed) {
                        resumed = true;
                        shared.resumed++;
                    }
                }
            } else {
                ++out.failed;
            }
        }
    } catch (const odbc::Error& e) {  // the connection or the statement's preparation failed
        out.firstError = e.what();
        out.failed = 1;
    }
    giveUp();
}

// Waits until `count` reaches `target` or `guard` has passed.
void WaitFor(const std::atomic<int>& count, int target, Clock::duration guard) {
    const auto until = Clock::now() + guard;
    while (count.load() < target && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// --- Clients that break the protocol ------------------------------------------------------------

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;  // the server may close before it has read everything
        at += size_t(n);
    }
}

// Reads whatever the server sends until it closes the connection; false when it is still open after
// `seconds` (a hang guard far above the moment it should close).
bool ClosedByServer(int fd, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

// Reads one whole reply (up to its end-of-message packet); false when the connection ended first.
bool ReadReply(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        size_t at = 0;
        bool last = false;
        while (at + 8 <= got.size()) {
            const size_t len = size_t(uint8_t(got[at + 2])) << 8 | uint8_t(got[at + 3]);
            if (len < 8 || at + len > got.size()) break;
            last = uint8_t(got[at + 1]) & 1;
            at += len;
            if (last) return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kCloseGuardSeconds * 1000) <= 0) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, size_t(n));
    }
}

std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A client that breaks the protocol: what it sends, optionally after logging in properly.
struct Attack {
    std::string name;
    bool logIn = false;
    std::string bytes;
    bool endInput = false;  // shut down its sending side after the bytes
};

struct AttackResult {
    std::string name;
    bool closed = false;
    std::string failure;  // why it did not end with the server closing the connection
    double seconds = 0;   // from connecting to seeing the connection closed
};

// All the attacks' bytes, made before the clients start so that the attack phase spends its time
// on the server's side of the attacks.
std::vector<Attack> MakeAttacks() {
    std::mt19937 rng(20261218);
    auto random = [&](size_t n) {
        std::string b(n, '\0');
        for (char& c : b) c = char(rng());
        return b;
    };
    std::vector<Attack> attacks;
    for (int i = 0; i < 5; ++i) attacks.push_back({"random bytes " + std::to_string(i), false, random(3000), true});
    for (int i = 0; i < 5; ++i)
        attacks.push_back({"random bytes after login " + std::to_string(i), true, random(3000), true});
    // A batch packet announcing 1000 bytes that stops after 100.
    const std::string truncated = "\x01\x01\x03\xE8\x00\x00\x01\x00" + random(92);
    attacks.push_back({"truncated packet", false, truncated, true});
    attacks.push_back({"truncated packet after login", true, truncated, true});
    // Lengths beyond what the connection allows: the server closes without waiting for the bytes.
    attacks.push_back(
        {"oversized length", false, std::string("\x12\x01\xFF\xFF\x00\x00\x01\x00", 8) + random(100), false});
    attacks.push_back({"oversized length after login", true,
                       std::string("\x01\x01\x7F\xFF\x00\x00\x01\x00", 8) + random(100), false});
    attacks.push_back({"length below the header", true, std::string("\x01\x01\x00\x04\x00\x00\x01\x00", 8), false});
    // A message of many packets larger than any request the server takes.
    std::string huge;
    huge.reserve(20000 * 4096);
    for (int i = 0; i < 20000; ++i) huge += std::string("\x01\x00\x10\x00\x00\x00\x01\x00", 8) + std::string(4088, 'x');
    attacks.push_back({"request too large", true, std::move(huge), false});
    return attacks;
}

std::vector<AttackResult> RunAttacks(const harness::Standin& s, const std::vector<Attack>& attacks) {
    const std::string login = tdsfuzz::Packets(0x12, tdsfuzz::Prelogin());
    const std::string login7 = tdsfuzz::Packets(0x10, tdsfuzz::Login7(u"sa", U16(s.password()), u"loaddb"));
    std::vector<AttackResult> results;
    for (const Attack& attack : attacks) {
        AttackResult a;
        a.name = attack.name;
        const auto start = Clock::now();
        auto done = [&](const std::string& failure) {
            a.failure = failure;
            a.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            results.push_back(a);
        };
        const int fd = Connect(s.port());
        if (fd < 0) {
            done("could not connect");
            continue;
        }
        if (attack.logIn) {
            SendAll(fd, login);
            const bool pre = ReadReply(fd);
            SendAll(fd, login7);
            if (!pre || !ReadReply(fd)) {
                ::close(fd);
                done("the login before the attack failed");
                continue;
            }
        }
        SendAll(fd, attack.bytes);
        if (attack.endInput) ::shutdown(fd, SHUT_WR);
        a.closed = ClosedByServer(fd, kCloseGuardSeconds);
        ::close(fd);
        done(a.closed ? "" : "the connection stayed open");
    }
    return results;
}

TEST(Load, FiftyClientsLoseNoRowWhileBadClientsAreDropped) {
    harness::Standin s;
    ASSERT_NO_THROW(
        odbc::Connection(s.odbcConnectionString("master"), kLoginTimeoutSeconds).exec("CREATE DATABASE loaddb"));
    const std::string cs = s.odbcConnectionString("loaddb");
    ASSERT_NO_THROW(
        odbc::Connection(cs, kLoginTimeoutSeconds)
            .exec("CREATE TABLE [dbo].[load_rows] ([id] [int] IDENTITY(1,1) NOT NULL, [client] [int] NOT NULL, "
                  "[seq] [int] NOT NULL, CONSTRAINT [PK_load_rows] PRIMARY KEY CLUSTERED ([client] ASC, [seq] ASC))"));

    const std::vector<Attack> attacks = MakeAttacks();
    Shared shared;
    std::vector<Inserter> inserters(kClients);
    std::vector<std::thread> threads;
    const auto begin = Clock::now();
    for (int k = 0; k < kClients; ++k)
        threads.emplace_back(Insert, cs, k, std::ref(shared), std::ref(inserters[size_t(k)]));

    WaitFor(shared.started, kClients, kStartGuard);
    const auto attacksBegin = Clock::now();
    const std::vector<AttackResult> results = RunAttacks(s, attacks);
    shared.attacksDone = true;
    const auto attacksEnd = Clock::now();
    EXPECT_NO_THROW(odbc::Connection(cs, kLoginTimeoutSeconds)) << "the server no longer takes new clients";
    std::this_thread::sleep_until(attacksEnd + kAfterAttacks);
    WaitFor(shared.resumed, kClients, kAfterGuard);
    shared.stop = true;
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    for (const AttackResult& a : results) {
        EXPECT_TRUE(a.closed) << a.name << ": " << a.failure;
        std::printf("[ figure ] attack \"%s\": %.3f s\n", a.name.c_str(), a.seconds);
    }
    std::printf("[ figure ] clients started in %.1f s, attacks took %.1f s\n",
                std::chrono::duration<double>(attacksBegin - begin).count(),
                std::chrono::duration<double>(attacksEnd - attacksBegin).count());

    odbc::Connection check(cs, kLoginTimeoutSeconds);
    long long sent = 0;
    for (int k = 0; k < kClients; ++k) {
        const Inserter& in = inserters[size_t(k)];
        EXPECT_EQ(in.failed, 0) << "client " << k << ": " << in.firstError;
        EXPECT_GT(in.afterAttacks, 0) << "client " << k << " stopped inserting during the attacks";
        EXPECT_EQ(Count(check, "SELECT COUNT(*) FROM load_rows WHERE client = " + std::to_string(k)), in.succeeded)
            << "client " << k;
        sent += in.succeeded;
    }
    const long long stored = Count(check, "SELECT COUNT(*) FROM load_rows");
    EXPECT_EQ(stored, sent);
    std::printf("[ figure ] %d clients for %.1f s: %lld rows told stored, %lld rows stored (%.0f rows/s); "
                "%zu bad clients, all closed: %s\n",
                kClients, seconds, sent, stored, double(sent) / seconds, results.size(),
                std::all_of(results.begin(), results.end(), [](const AttackResult& a) { return a.closed; }) ? "yes"
                                                                                                            : "no");
}

}  // namespace
