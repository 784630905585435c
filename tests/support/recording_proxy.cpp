#include "recording_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace harness {

struct RecordingProxy::Link {
    int client = -1;
    int server = -1;
    std::string sent;  // bytes from the client, guarded by the proxy's mutex
    std::thread thread;
};

namespace {

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool SendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t s = ::send(fd, data, n, MSG_NOSIGNAL);
        if (s < 0 && errno == EINTR) continue;
        if (s <= 0) return false;
        data += s;
        n -= size_t(s);
    }
    return true;
}

}  // namespace

RecordingProxy::RecordingProxy(int targetPort) : targetPort_(targetPort) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("recording proxy: cannot listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

RecordingProxy::~RecordingProxy() {
    const char c = 1;
    (void)!::write(stopPipe_[1], &c, 1);
    acceptThread_.join();
    for (Link& l : links_) {
        l.thread.join();
        ::close(l.client);
        ::close(l.server);
    }
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string RecordingProxy::server() const { return "127.0.0.1," + std::to_string(port_); }

std::vector<std::string> RecordingProxy::clientStreams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Link& l : links_) out.push_back(l.sent);
    return out;
}

// Accepts clients until the stop pipe becomes readable; each gets a thread that forwards both ways.
void RecordingProxy::acceptLoop() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = Connect(targetPort_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        links_.emplace_back();
        Link& link = links_.back();
        link.client = client;
        link.server = server;
        link.thread = std::thread([this, &link] { pump(link); });
    }
}

// Forwards bytes both ways until either side closes or the proxy stops; records the client's.
void RecordingProxy::pump(Link& link) {
    char buf[16384];
    for (;;) {
        pollfd p[3] = {{link.client, POLLIN, 0}, {link.server, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[2].revents) break;
        bool ended = false;
        for (int side = 0; side < 2 && !ended; ++side) {
            if (!p[side].revents) continue;
            const int from = side == 0 ? link.client : link.server;
            const int to = side == 0 ? link.server : link.client;
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0) {
                ended = n == 0 || errno != EINTR;
                continue;
            }
            if (side == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                link.sent.append(buf, size_t(n));
            }
            if (!SendAll(to, buf, size_t(n))) ended = true;
        }
        if (ended) break;
    }
    ::shutdown(link.client, SHUT_RDWR);
    ::shutdown(link.server, SHUT_RDWR);
}

std::vector<WireItem> SplitClientStream(const std::string& s) {
    std::vector<WireItem> items;
    size_t at = 0;
    while (at < s.size()) {
        const uint8_t first = uint8_t(s[at]);
        const bool tls = first >= 0x14 && first <= 0x17;
        const size_t headerSize = tls ? 5 : 8;
        if (s.size() - at < headerSize) {
            items.push_back({WireItem::Kind::Broken, first, at, s.size() - at});
            break;
        }
        size_t length = 0;
        if (tls) {
            if (uint8_t(s[at + 1]) != 0x03) {
                items.push_back({WireItem::Kind::Broken, first, at, s.size() - at});
                break;
            }
            length = 5 + (size_t(uint8_t(s[at + 3])) << 8 | uint8_t(s[at + 4]));
        } else {
            length = size_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
        }
        if (length < headerSize || length > s.size() - at) {
            items.push_back({WireItem::Kind::Broken, first, at, s.size() - at});
            break;
        }
        items.push_back({tls ? WireItem::Kind::Tls : WireItem::Kind::Tds, first, at, length});
        at += length;
    }
    return items;
}

std::string DescribeStream(const std::string& stream) {
    std::string text;
    for (const WireItem& item : SplitClientStream(stream)) {
        char piece[32];
        std::snprintf(piece, sizeof piece, "%s %02X",
                      item.kind == WireItem::Kind::Tds   ? "TDS"
                      : item.kind == WireItem::Kind::Tls ? "TLS"
                                                         : "BROKEN",
                      item.type);
        if (!text.empty()) text += ", ";
        text += piece;
    }
    return text;
}

bool HasClearLogin(const std::string& stream) {
    for (const WireItem& item : SplitClientStream(stream))
        if (item.kind == WireItem::Kind::Tds && item.type == 0x10) return true;
    return false;
}

std::string ObfuscatedPassword(const std::string& password) {
    std::string out;
    for (const char c : password)
        for (const uint8_t b : {uint8_t(c), uint8_t(0)}) out += char(uint8_t((b << 4) | (b >> 4)) ^ 0xA5);
    return out;
}

}  // namespace harness
