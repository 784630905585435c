// The TDS relay: one thread accepts, and one thread per connection moves bytes both ways with poll().
#include "tds_proxy.h"

#include "standin_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace harness {

struct TdsProxy::Link {
    int client = -1;
    int server = -1;
    std::string sent;     // every byte from the client, guarded by the proxy's mutex
    std::string pending;  // client bytes not passed on yet: of an item not yet whole
    std::string request;  // whole TDS packets of the request being gathered
    bool framed = true;   // false once the client sent what is neither TDS nor TLS: passed on as it comes
    std::thread thread;
};

namespace {

// Writes all bytes; false when the peer is gone.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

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

enum class Cut { Whole, Short, Broken };

// The piece of a client's stream that starts at `at`: Whole (then `item` is it), Short (its bytes
// are not all there yet) or Broken (neither a TDS packet, with its 8-byte header and the length in
// bytes 2-3, nor a TLS record, with its 5-byte header and the length of what follows in bytes 3-4).
Cut CutItem(const std::string& s, size_t at, WireItem& item) {
    const uint8_t first = uint8_t(s[at]);
    const bool tls = first >= 0x14 && first <= 0x17;
    const size_t headerSize = tls ? 5 : 8;
    const size_t left = s.size() - at;
    if (left < headerSize) return Cut::Short;
    if (tls && uint8_t(s[at + 1]) != 0x03) return Cut::Broken;
    const size_t length = tls ? 5 + (size_t(uint8_t(s[at + 3])) << 8 | uint8_t(s[at + 4]))
                              : size_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
    if (length < headerSize) return Cut::Broken;
    if (length > left) return Cut::Short;
    item = {tls ? WireItem::Kind::Tls : WireItem::Kind::Tds, first, at, length};
    return Cut::Whole;
}

}  // namespace

TdsProxy::TdsProxy(int targetPort) : target_(targetPort) {
    listener_ = ListenOnLoopback(&port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TdsProxy::~TdsProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (Link& l : links_) {
            ::shutdown(l.client, SHUT_RDWR);
            ::shutdown(l.server, SHUT_RDWR);
        }
    }
    for (Link& l : links_) {
        l.thread.join();
        ::close(l.client);
        ::close(l.server);
    }
}

std::string TdsProxy::server() const { return "127.0.0.1," + std::to_string(port_); }

std::vector<std::string> TdsProxy::clientStreams() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Link& l : links_) out.push_back(l.sent);
    return out;
}

void TdsProxy::breakAtRequestHolding(const std::string& asciiText) {
    std::string wide;
    for (char c : asciiText) {
        wide += c;
        wide += '\0';
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    breakAt_ = wide;
}

void TdsProxy::acceptLoop() {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listener was shut down
        }
        if (stopping_) {
            ::close(client);
            return;
        }
        const int server = Connect(target_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        links_.emplace_back();
        Link& link = links_.back();
        link.client = client;
        link.server = server;
        link.thread = std::thread([this, &link] { relay(link); });
    }
}

// Moves bytes until either side closes. The server's bytes go on as they come; the client's are
// kept, then cut into TLS records and TDS packets (see CutItem). A TLS record goes on once whole; a
// request is passed on whole, once its last packet (end of message in bit 0 of byte 1) is in, so
// that a request to break at never reaches the server in part.
void TdsProxy::relay(Link& link) {
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{link.client, POLLIN, 0}, {link.server, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            const ssize_t n = ::recv(link.server, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !WriteAll(link.client, buffer, size_t(n))) break;
        }
        if (!fds[0].revents) continue;
        const ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            link.sent.append(buffer, size_t(n));
        }
        link.pending.append(buffer, size_t(n));
        if (!forwardClientBytes(link)) break;
    }
    ::shutdown(link.client, SHUT_RDWR);
    ::shutdown(link.server, SHUT_RDWR);
}

bool TdsProxy::forwardClientBytes(Link& link) {
    // What was gathered goes first, in the order the client sent it.
    auto passRequest = [&] {
        const bool ok = WriteAll(link.server, link.request.data(), link.request.size());
        link.request.clear();
        return ok;
    };
    size_t at = 0;
    while (link.framed && at < link.pending.size()) {
        WireItem item{};
        const Cut cut = CutItem(link.pending, at, item);
        if (cut == Cut::Short) break;
        if (cut == Cut::Broken) {
            link.framed = false;
            break;
        }
        const char* bytes = link.pending.data() + at;
        at += item.length;
        if (item.kind == WireItem::Kind::Tls) {
            if (!passRequest() || !WriteAll(link.server, bytes, item.length)) return false;
            continue;
        }
        link.request.append(bytes, item.length);
        if ((uint8_t(bytes[1]) & 0x01) == 0) continue;
        ++requests_;
        bool breakHere = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            breakHere = !breakAt_.empty() && link.request.find(breakAt_) != std::string::npos;
            if (breakHere) breakAt_.clear();
        }
        if (breakHere) {
            broke_ = true;
            return false;
        }
        if (!passRequest()) return false;
    }
    link.pending.erase(0, at);
    if (link.framed) return true;
    const bool ok = passRequest() && WriteAll(link.server, link.pending.data(), link.pending.size());
    link.pending.clear();
    return ok;
}

std::vector<WireItem> SplitClientStream(const std::string& s) {
    std::vector<WireItem> items;
    for (size_t at = 0; at < s.size();) {
        WireItem item{};
        if (CutItem(s, at, item) != Cut::Whole) {
            items.push_back({WireItem::Kind::Broken, uint8_t(s[at]), at, s.size() - at});
            break;
        }
        items.push_back(item);
        at += item.length;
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
