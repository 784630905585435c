// The stand-in's encryption, through the FreeTDS ODBC driver and raw sockets: what each client
// setting gets from a stand-in that offers TLS, one that forces it and one that has none, what
// sys.dm_exec_connections says, and the refusals.
#include "odbc_util.h"
#include "process_util.h"
#include "standin_harness.h"
#include "test_certificates.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

enum class Server { NoTls, Offers, Forces };

harness::StandinOptions OptionsFor(Server server, const harness::TestCertificates& certs) {
    harness::StandinOptions o;
    if (server != Server::NoTls) o.extraArgs = {"--tls-cert", certs.selfSigned, "--tls-key", certs.selfSignedKey};
    if (server == Server::Forces) o.extraArgs.push_back("--force-encryption");
    return o;
}

class StandinTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs_ = new harness::TestCertificates(); }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override { VELM_SKIP_ON_REAL_SERVER("the stand-in's TLS options, process and trace"); }
    static inline harness::TestCertificates* certs_ = nullptr;
};

// What the session's row of sys.dm_exec_connections says, or "refused" with the trace's reason.
std::string EncryptOption(const harness::Standin& s, const std::string& encryption) {
    try {
        odbc::Connection c(s.odbcConnectionString() + ";Encryption=" + encryption, 10);
        const auto rows = c.rows("SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID");
        return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
    } catch (const odbc::Error&) {
        return "refused";
    }
}

TEST_F(StandinTls, EachClientSettingGetsWhatSqlServerGives) {
    struct Case {
        Server server;
        const char* client;  // the driver's Encryption setting
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {Server::Offers, "off",     "FALSE"},    // claims no support: the login goes in the clear
        {Server::Offers, "request", "FALSE"},    // the login alone is encrypted
        {Server::Offers, "require", "TRUE"},
        {Server::Forces, "off",     "refused"},
        {Server::Forces, "request", "TRUE"},     // the server requires: everything is encrypted
        {Server::Forces, "require", "TRUE"},
        {Server::NoTls,  "request", "FALSE"},
        {Server::NoTls,  "require", "refused"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client) + (c.server == Server::Forces   ? " against a forcing server"
                                              : c.server == Server::Offers ? " against a server offering TLS"
                                                                           : " against a server without TLS"));
        harness::Standin s(OptionsFor(c.server, *certs_));
        EXPECT_EQ(EncryptOption(s, c.client), c.expected);
        const std::string trace = s.readTrace();
        if (std::string(c.expected) == "refused") {
            EXPECT_THAT(trace, Not(HasSubstr("LOGIN ")));
        }
        if (c.server == Server::Forces && std::string(c.client) == "off") {
            EXPECT_THAT(trace, HasSubstr("DROPPED a client that does not encrypt"));
        }
    }
}

// The view lists every session with its own encryption.
TEST_F(StandinTls, ConnectionsViewListsEachSession) {
    harness::Standin s(OptionsFor(Server::Offers, *certs_));
    odbc::Connection encrypted(s.odbcConnectionString() + ";Encryption=require", 10);
    odbc::Connection plain(s.odbcConnectionString() + ";Encryption=off", 10);
    const std::string mine = encrypted.rows("SELECT @@SPID")[0], other = plain.rows("SELECT @@SPID")[0];
    const auto rows = plain.rows("SELECT session_id, encrypt_option, net_transport FROM sys.dm_exec_connections "
                                 "ORDER BY session_id");
    EXPECT_THAT(rows, ::testing::UnorderedElementsAre(mine + "|TRUE|TCP", other + "|FALSE|TCP"));
}

int RawConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval guard{30, 0};  // a hang guard, not a verdict
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    return fd;
}

// Reads until the server closes; returns what it sent.
std::string ReadToEnd(int fd) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
    return got;
}

// A login packet in the clear where TLS must carry it is dropped unread: after an offer of
// encryption, and on a forcing server even without any PRELOGIN.
TEST_F(StandinTls, AClearLoginIsDroppedWhereTlsMustCarryIt) {
    const std::string login = std::string("\x10\x01\x00\x10\x00\x00\x01\x00", 8) + std::string(8, 'x');
    // PRELOGIN: VERSION and ENCRYPTION off (the client offers to encrypt its login).
    const std::string prelogin = std::string("\x12\x01\x00\x1A\x00\x00\x01\x00", 8) +
                                 std::string("\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF", 11) +
                                 std::string("\x09\x00\x00\x00\x00\x00\x00", 7);
    for (const Server server : {Server::Offers, Server::Forces}) {
        SCOPED_TRACE(server == Server::Forces ? "forcing server, no PRELOGIN" : "after the offer");
        harness::Standin s(OptionsFor(server, *certs_));
        const int fd = RawConnect(s.port());
        ASSERT_GE(fd, 0);
        const std::string sent = server == Server::Forces ? login : prelogin + login;
        ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), ssize_t(sent.size()));
        const std::string reply = ReadToEnd(fd);
        ::close(fd);
        if (server == Server::Offers) {
            ASSERT_GE(reply.size(), 8u);
            EXPECT_EQ(reply[0], '\x04');  // the PRELOGIN answer, then nothing
        } else {
            EXPECT_TRUE(reply.empty());
        }
        EXPECT_THAT(s.readTrace(), HasSubstr("DROPPED a login that was not encrypted"));
    }
}

TEST_F(StandinTls, BadTlsUsageExitsWithCode2) {
    const std::string dir = harness::MakeTempDir("velm-tls-usage");
    const std::string exe = harness::StandinExecutable();
    const std::vector<std::vector<std::string>> cases = {
        {exe, "--data-dir", dir + "/d", "--port", "0", "--tls-cert", certs_->selfSigned},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--force-encryption"},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--tls-cert", dir + "/none.pem", "--tls-key", dir + "/none.key"},
        {exe, "--data-dir", dir + "/d", "--port", "0", "--tls-cert", certs_->selfSigned, "--tls-key",
         certs_->serverKey},
    };
    for (const auto& args : cases) {
        const auto r = proc::Run(args, "", 20);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.output;
        EXPECT_THAT(r.output, HasSubstr("sqlserver-standin:")) << shown;
        EXPECT_THAT(r.output, Not(HasSubstr("listening on"))) << shown;
    }
    harness::RemoveTree(dir);
}

}  // namespace
