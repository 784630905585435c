#include "TdsFuzzHarness.h"

#include "fake_engine.h"
#include "tds_connection.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace tdsfuzz {

namespace {

// The test engine with its "ROWS n" bounded: a fuzzed count must not make a run slow.
class BoundedEngine : public fake::Engine {
public:
    std::vector<standin::Item> execute(standin::Session& s, const std::string& sql,
                                       const std::vector<standin::Param>& params) override {
        if (sql.size() >= 4 && (sql.compare(0, 4, "ROWS") == 0 || sql.compare(0, 4, "rows") == 0) &&
            std::strtol(sql.c_str() + std::min<size_t>(sql.size(), 5), nullptr, 10) > 20)
            return fake::Engine::execute(s, "ROWS 20", params);
        return fake::Engine::execute(s, sql, params);
    }
};

// The client side: writes the stream, then shuts its sending half, and reads until the server
// closes. Both directions at once, so that neither side can block the other.
void Client(int fd, const std::string& stream, std::string& reply) {
    size_t sent = 0;
    bool writing = true;
    if (stream.empty()) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
    }
    char buf[65536];
    for (;;) {
        pollfd p{fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (writing && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                writing = false;  // the server closed
            if (sent == stream.size() || !writing) {
                ::shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                reply.append(buf, size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return;
        }
    }
}

[[noreturn]] void Fail(const char* what, size_t at) {
    std::fprintf(stderr, "\n*** bad reply stream at byte %zu: %s\n", at, what);
    std::abort();
}

}  // namespace

std::string Serve(const std::string& stream) {
    static BoundedEngine engine;
    static standin::tds::ServerContext context = [] {
        standin::tds::ServerContext c;
        c.engine = &engine;
        c.logins = {{kUser, kPassword}};
        c.serverName = "FUZZ";
        return c;
    }();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    std::string reply;
    std::thread client(Client, fds[1], std::cref(stream), std::ref(reply));
    {
        standin::tds::Connection connection(fds[0], context, 51);
        connection.run();
    }
    ::shutdown(fds[0], SHUT_RDWR);
    ::close(fds[0]);
    client.join();
    ::close(fds[1]);
    return reply;
}

void CheckReplyPackets(const std::string& reply) {
    size_t at = 0;
    bool lastEnded = true;
    while (at < reply.size()) {
        if (reply.size() - at < 8) Fail("a packet header cut short", at);
        const auto* h = reinterpret_cast<const uint8_t*>(reply.data() + at);
        const size_t length = size_t(h[2]) << 8 | h[3];
        if (h[0] != 0x04) Fail("a packet that is not a reply", at);
        if (length < 8 || length > 32767) Fail("a packet length out of bounds", at);
        if (reply.size() - at < length) Fail("a packet cut short", at);
        lastEnded = (h[1] & 0x01) != 0;
        at += length;
    }
    if (!lastEnded) Fail("the last reply packet lacks end-of-message", at);
}

}  // namespace tdsfuzz

// --- Encrypted connections ------------------------------------------------------------------------

namespace tdsfuzz {

namespace {

// A self-signed certificate and its key, made once in memory and handed to the stand-in's TLS
// context through two temporary files that are removed at once.
const standin::tds::TlsServerContext& ServerTls() {
    static std::unique_ptr<standin::tds::TlsServerContext> context = [] {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        if (!key || X509_sign(cert, key, EVP_sha256()) <= 0) std::abort();
        char certPath[] = "/tmp/velm-fuzz-cert-XXXXXX", keyPath[] = "/tmp/velm-fuzz-key-XXXXXX";
        const int certFd = ::mkstemp(certPath), keyFd = ::mkstemp(keyPath);
        FILE* c = ::fdopen(certFd, "w");
        FILE* k = ::fdopen(keyFd, "w");
        if (!c || !k || PEM_write_X509(c, cert) != 1 ||
            PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
            std::abort();
        std::fclose(c);
        std::fclose(k);
        auto made = std::make_unique<standin::tds::TlsServerContext>(certPath, keyPath);
        ::unlink(certPath);
        ::unlink(keyPath);
        X509_free(cert);
        EVP_PKEY_free(key);
        return made;
    }();
    return *context;
}

bool SendAll(int fd, const std::string& bytes) {
    for (size_t off = 0; off < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

bool RecvSome(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into.append(buf, size_t(n));
        return true;
    }
}

// Reads one message of plain packets from fd (bytes already read wait in `pending`): the packets as
// they came, and their payload joined.
bool ReadMessage(int fd, std::string& pending, std::string& packets, std::string& payload) {
    packets.clear();
    payload.clear();
    for (;;) {
        while (pending.size() < 8)
            if (!RecvSome(fd, pending)) return false;
        const size_t length = size_t(uint8_t(pending[2])) << 8 | uint8_t(pending[3]);
        if (length < 8) return false;
        while (pending.size() < length)
            if (!RecvSome(fd, pending)) return false;
        const bool last = (pending[1] & 0x01) != 0;
        packets.append(pending, 0, length);
        payload.append(pending, 8, length - 8);
        pending.erase(0, length);
        if (last) return true;
    }
}

// The client of ServeEncrypted.
void EncryptedClient(int fd, uint8_t encryption, const std::string& login, const std::string& batch,
                     std::string& reply) {
    std::string pending, packets, payload;
    if (!SendAll(fd, Packets(0x12, Prelogin(encryption))) || !ReadMessage(fd, pending, packets, payload)) return;
    reply += packets;
    int answer = -1;
    for (size_t i = 0; i + 5 <= payload.size() && uint8_t(payload[i]) != 0xFF; i += 5) {
        const size_t off = size_t(uint8_t(payload[i + 1])) << 8 | uint8_t(payload[i + 2]);
        if (payload[i] == 0x01 && off < payload.size()) answer = uint8_t(payload[off]);
    }
    const auto readRest = [&] {
        ::shutdown(fd, SHUT_WR);  // all is sent: the server ends the connection after its last reply
        reply += pending;
        while (RecvSome(fd, reply)) {}
    };
    if (answer == 0x02 || answer < 0) {
        if (SendAll(fd, Packets(0x10, login) + Packets(0x01, batch))) readRest();
        return;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    const auto drain = [&] {
        std::string bytes;
        char buf[4096];
        for (int n; (n = BIO_read(out, buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
        return bytes;
    };
    bool ok = true;
    for (;;) {
        const int rc = SSL_do_handshake(ssl);
        const std::string flight = drain();
        if (!flight.empty() && !SendAll(fd, Packets(0x12, flight))) ok = false;
        if (rc == 1 || !ok || SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ) {
            ok = ok && rc == 1;
            break;
        }
        if (!ReadMessage(fd, pending, packets, payload)) {
            ok = false;
            break;
        }
        BIO_write(in, payload.data(), int(payload.size()));
    }
    const bool whole = answer != 0x00;
    if (ok) {
        const std::string loginPackets = Packets(0x10, login);
        ok = SSL_write(ssl, loginPackets.data(), int(loginPackets.size())) > 0;
        std::string wire = drain();
        if (ok && whole) {
            const std::string batchPackets = Packets(0x01, batch);
            ok = SSL_write(ssl, batchPackets.data(), int(batchPackets.size())) > 0;
            wire += drain();
        } else if (ok) {
            wire += Packets(0x01, batch);  // the login alone was encrypted: the rest goes in the clear
        }
        ok = ok && SendAll(fd, wire);
    }
    if (ok && !whole) readRest();
    if (ok && whole) {
        ::shutdown(fd, SHUT_WR);
        BIO_write(in, pending.data(), int(pending.size()));
        char buf[65536];
        for (;;) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) {
                reply.append(buf, size_t(n));
                continue;
            }
            if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) break;
            std::string more;
            if (!RecvSome(fd, more)) break;
            BIO_write(in, more.data(), int(more.size()));
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
}

}  // namespace

std::string ServeEncrypted(uint8_t clientEncryption, bool force, const std::string& login, const std::string& batch) {
    static BoundedEngine engine;
    static standin::tds::ServerContext offering = [] {
        standin::tds::ServerContext c;
        c.engine = &engine;
        c.logins = {{kUser, kPassword}};
        c.serverName = "FUZZ";
        c.tls = &ServerTls();
        return c;
    }();
    static standin::tds::ServerContext forcing = [] {
        standin::tds::ServerContext c = offering;
        c.forceEncryption = true;
        return c;
    }();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    std::string reply;
    std::thread client(EncryptedClient, fds[1], clientEncryption, std::cref(login), std::cref(batch), std::ref(reply));
    {
        standin::tds::Connection connection(fds[0], force ? forcing : offering, 51);
        connection.run();
    }
    ::shutdown(fds[0], SHUT_RDWR);
    ::close(fds[0]);
    client.join();
    ::close(fds[1]);
    return reply;
}

}  // namespace tdsfuzz
