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
