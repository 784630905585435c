#include "TdsFuzzHarness.h"

#include "fake_engine.h"
#include "tds_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    if (stream.empty()) { ::shutdown(fd, SHUT_WR); writing = false; }
    char buf[65536];
    for (;;) {
        pollfd p{fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (writing && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) writing = false;  // the server closed
            if (sent == stream.size() || !writing) {
                ::shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) reply.append(buf, size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) return;
        }
    }
}

[[noreturn]] void Fail(const char* what, size_t at) {
    std::fprintf(stderr, "\n*** bad reply stream at byte %zu: %s\n", at, what);
    std::abort();
}

void PutU16(std::string& s, uint16_t v) { s.push_back(char(v)); s.push_back(char(v >> 8)); }
void PutU32(std::string& s, uint32_t v) { PutU16(s, uint16_t(v)); PutU16(s, uint16_t(v >> 16)); }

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

std::string Packets(uint8_t type, const std::string& payload, size_t packetSize) {
    std::string out;
    const size_t room = packetSize - 8;
    size_t at = 0;
    uint8_t id = 1;
    do {
        const size_t n = std::min(room, payload.size() - at);
        const bool last = at + n == payload.size();
        const size_t len = n + 8;
        const char h[8] = {char(type), char(last ? 1 : 0), char(len >> 8), char(len), 0, 0, char(id++), 0};
        out.append(h, 8);
        out.append(payload, at, n);
        at += n;
    } while (at < payload.size());
    return out;
}

std::string Login7(const std::u16string& user, const std::u16string& password, const std::u16string& database) {
    // Fixed part: 94 bytes; the variable part holds host, user, password, app, server, library,
    // language, database in that order.
    const std::u16string host = u"fuzzhost", app = u"fuzz", server = u"127.0.0.1", library = u"ODBC";
    std::string fixed, data;
    const size_t base = 94;
    auto field = [&](const std::u16string& s, bool scramble) {
        PutU16(fixed, uint16_t(base + data.size()));
        PutU16(fixed, uint16_t(s.size()));
        for (char16_t c : s) {
            uint8_t b[2] = {uint8_t(c), uint8_t(c >> 8)};
            for (uint8_t& x : b)
                if (scramble) x = uint8_t((x << 4 | x >> 4) ^ 0xA5);
            data.push_back(char(b[0]));
            data.push_back(char(b[1]));
        }
    };
    PutU32(fixed, 0);            // length, patched below
    PutU32(fixed, 0x74000004);   // TDS 7.4
    PutU32(fixed, 4096);         // packet size
    PutU32(fixed, 7);            // client program version
    PutU32(fixed, 1234);         // process id
    PutU32(fixed, 0);            // connection id
    fixed += char(0xE0);         // option flags 1
    fixed += char(0x03);         // option flags 2 (ODBC, language fatal), not integrated
    fixed += char(0);            // type flags
    fixed += char(0);            // option flags 3
    PutU32(fixed, 0);            // time zone
    PutU32(fixed, 0x0409);       // LCID
    field(host, false);
    field(user, false);
    field(password, true);
    field(app, false);
    field(server, false);
    PutU16(fixed, uint16_t(base + data.size())); PutU16(fixed, 0);  // extension
    field(library, false);
    field(u"", false);           // language
    field(database, false);
    fixed.append(6, '\0');       // client id
    PutU16(fixed, uint16_t(base + data.size())); PutU16(fixed, 0);  // SSPI
    PutU16(fixed, uint16_t(base + data.size())); PutU16(fixed, 0);  // attach db file
    PutU16(fixed, uint16_t(base + data.size())); PutU16(fixed, 0);  // change password
    PutU32(fixed, 0);            // long SSPI
    std::string all = fixed + data;
    const uint32_t len = uint32_t(all.size());
    std::memcpy(&all[0], &len, 4);
    return all;
}

std::string Prelogin() {
    // VERSION (6 bytes) and ENCRYPTION (1 byte: not supported), then the terminator.
    const uint8_t table[] = {0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF};
    const uint8_t data[] = {9, 0, 0, 0, 0, 0, 0x02};
    std::string s(reinterpret_cast<const char*>(table), sizeof table);
    s.append(reinterpret_cast<const char*>(data), sizeof data);
    return s;
}

}  // namespace tdsfuzz
