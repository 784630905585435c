// The listening socket and the connection threads: one thread per client, all stopped and
// joined when the server stops.
#pragma once

#include "tds_connection.h"

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace standin::tds {

class Server {
public:
    explicit Server(const ServerContext& context) : ctx_(context) {}
    ~Server();

    // Binds 127.0.0.1:port (0: any free port). Throws std::runtime_error with the reason on failure.
    void listen(int port);
    int port() const { return port_; }
    // Accepts clients until stopFd becomes readable; then disconnects every client and joins
    // their threads before returning.
    void serve(int stopFd);

private:
    struct Client {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void reapFinished();

    const ServerContext& ctx_;
    int listenFd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::list<Client> clients_;
    uint16_t nextSpid_ = 51;
};

}  // namespace standin::tds
