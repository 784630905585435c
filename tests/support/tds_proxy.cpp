// The TDS relay: one thread accepts, and one thread per connection moves bytes both ways with poll().
#include "tds_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace harness {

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

}  // namespace

TdsProxy::TdsProxy(int targetPort) : target_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("proxy: socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(listener_);
        throw std::runtime_error("proxy: bind/listen");
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TdsProxy::~TdsProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : threads_) t.join();
    for (int fd : sockets_) ::close(fd);
}

std::string TdsProxy::server() const { return "127.0.0.1," + std::to_string(port_); }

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
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(target_));
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            continue;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        threads_.emplace_back([this, client, server] { relay(client, server); });
    }
}

// Moves bytes until either side closes. The client's bytes are cut into TDS packets (8-byte
// header, length in bytes 2-3, end of message in bit 0 of byte 1); a request is passed on whole,
// once its last packet is in, so that a request to break at never reaches the server in part.
void TdsProxy::relay(int client, int server) {
    std::string pending;  // client bytes of packets not yet complete
    std::string request;  // complete packets of the request being gathered
    char buffer[65536];
    bool open = true;
    while (open) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || !WriteAll(client, buffer, size_t(n))) break;
        }
        if (!fds[0].revents) continue;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        while (pending.size() >= 8) {
            const size_t length = (size_t(uint8_t(pending[2])) << 8) | uint8_t(pending[3]);
            if (length < 8 || pending.size() < length) break;
            const bool last = (uint8_t(pending[1]) & 0x01) != 0;
            request.append(pending, 0, length);
            pending.erase(0, length);
            if (!last) continue;
            ++requests_;
            bool cut = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                cut = !breakAt_.empty() && request.find(breakAt_) != std::string::npos;
                if (cut) breakAt_.clear();
            }
            if (cut) {
                broke_ = true;
                open = false;
                break;
            }
            if (!WriteAll(server, request.data(), request.size())) {
                open = false;
                break;
            }
            request.clear();
        }
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
}

}  // namespace harness
