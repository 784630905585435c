// A TCP relay between TDS clients and a server on 127.0.0.1, for tests and benchmarks: it counts
// the requests the clients send (TDS messages: packets up to one with the end-of-message bit), and
// can break the connection at a chosen request, as a network that fails would.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

class TdsProxy {
public:
    // Listens on a free port of 127.0.0.1 and relays each connection to targetPort there.
    explicit TdsProxy(int targetPort);
    // Closes the listening socket and every relayed connection, and waits for the threads.
    ~TdsProxy();
    TdsProxy(const TdsProxy&) = delete;
    TdsProxy& operator=(const TdsProxy&) = delete;

    int port() const { return port_; }
    // "127.0.0.1,PORT": the proxy as a server name.
    std::string server() const;
    // Requests received from clients so far, over all connections.
    long requests() const { return requests_.load(); }
    // From now on, the first request whose bytes hold `text` (as UTF-16LE, the way TDS carries
    // texts) is not passed on: both sides of its connection are closed instead. Empty: never.
    void breakAtRequestHolding(const std::string& asciiText);
    // Whether a connection was broken that way.
    bool broke() const { return broke_.load(); }

private:
    void acceptLoop();
    void relay(int client, int server);

    int listener_ = -1;
    int port_ = 0;
    int target_ = 0;
    std::atomic<long> requests_{0};
    std::atomic<bool> broke_{false};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::string breakAt_;  // UTF-16LE bytes
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace harness
