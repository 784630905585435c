#include "tds_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

namespace standin::tds {

Server::~Server() {
    if (listenFd_ >= 0) ::close(listenFd_);
}

void Server::listen(int port) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, never other interfaces
    addr.sin_port = htons(uint16_t(port));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    if (::listen(listenFd_, 64) != 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

// Joins the threads of clients that have disconnected.
void Server::reapFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->done) {
            it->thread.join();
            ::close(it->fd);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::serve(int stopFd) {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int n = ::poll(fds, 2, 1000);
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        reapFinished();
        if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the client waits in the backlog until a connection ends. Wait
            // a little (or for the stop) instead of polling the still readable socket at once.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pollfd stop{stopFd, POLLIN, 0};
                ::poll(&stop, 1, 100);
            }
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        uint16_t spid = nextSpid_++;
        if (nextSpid_ > 32000) nextSpid_ = 51;
        bool listed = false;
        try {
            Client& c = clients_.emplace_back();
            listed = true;
            c.fd = fd;
            c.thread = std::thread([this, &c, spid] {
                try {
                    Connection conn(c.fd, ctx_, spid);
                    conn.run();
                } catch (...) {
                    // no memory for the connection's buffers (or its last trace line): this
                    // client is dropped, the server goes on
                }
                // The client sees the end at once; the descriptor itself is closed by the thread
                // that joins this one, so that no one shuts down a number that has been reused.
                ::shutdown(c.fd, SHUT_RDWR);
                c.done = true;
            });
        } catch (const std::exception& e) {
            // No thread or no memory for this client (a limit of the system): refuse it and go on
            // serving.
            ::close(fd);
            if (listed) clients_.pop_back();
            try {
                if (ctx_.trace) ctx_.trace->line(std::string("REFUSED a connection: ") + e.what());
            } catch (const std::bad_alloc&) {  // not even memory for the line
            }
        }
    }
    // Statements still running end at their next row instead of when they are done.
    if (ctx_.engine) ctx_.engine->interrupt();
    ::close(listenFd_);
    listenFd_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Client& c : clients_) ::shutdown(c.fd, SHUT_RDWR);  // wakes threads blocked in recv
    for (Client& c : clients_) {
        c.thread.join();
        ::close(c.fd);
    }
    clients_.clear();
}

}  // namespace standin::tds
