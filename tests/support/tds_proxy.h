// A TCP relay on 127.0.0.1 between TDS clients and a server there, for tests and benchmarks. It
// keeps every byte each client sent (one stream per connection), so that a test can see what went
// over the wire: TDS packets in the clear, TLS records, a LOGIN7 packet, the obfuscated password;
// it counts the requests the clients send (TDS messages: packets up to one with the end-of-message
// bit); and it can break the connection at a chosen request, as a network that fails would.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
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
    // "127.0.0.1,PORT": the proxy as a user would type the server.
    std::string server() const;
    // Requests received from clients so far, over all connections. TDS messages inside TLS
    // records (an encrypted session) are not seen, so not counted.
    long requests() const { return requests_.load(); }
    // What the clients sent so far, one string per connection in the order they came.
    std::vector<std::string> clientStreams() const;
    // From now on, the first request whose bytes hold `text` (as UTF-16LE, the way TDS carries
    // texts) is not passed on: both sides of its connection are closed instead. Empty: never.
    void breakAtRequestHolding(const std::string& asciiText);
    // Whether a connection was broken that way.
    bool broke() const { return broke_.load(); }

private:
    struct Link;
    void acceptLoop();
    void relay(Link& link);
    // Passes on what of the client's bytes is whole (a TLS record, a request); false when the
    // connection is to end.
    bool forwardClientBytes(Link& link);

    int listener_ = -1;
    int port_ = 0;
    int target_ = 0;
    std::atomic<long> requests_{0};
    std::atomic<bool> broke_{false};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::string breakAt_;  // UTF-16LE bytes
    std::list<Link> links_;
    std::thread acceptor_;
};

// One piece of a client's stream: a TDS packet in the clear (type = packet type) or a bare TLS
// record (type = content type: 0x16 handshake, 0x17 application data, 0x15 alert).
struct WireItem {
    enum class Kind { Tds, Tls, Broken };
    Kind kind;
    uint8_t type;
    size_t offset;  // of the item's first byte in the stream
    size_t length;  // of the whole item, header included
};
// Cuts a client's stream into TDS packets and TLS records (which TDS 7.x sends bare once the
// handshake inside PRELOGIN packets is done). A piece that is neither ends it as Broken.
std::vector<WireItem> SplitClientStream(const std::string& stream);
// The items as text, e.g. "TDS 12, TDS 12, TLS 17, TDS 01": for assertions and failure messages.
std::string DescribeStream(const std::string& stream);
// Whether a LOGIN7 packet (type 0x10) travels in the clear in the stream.
bool HasClearLogin(const std::string& stream);
// The password as a LOGIN7 packet carries it: UTF-16LE, each byte's nibbles swapped and XORed with
// 0xA5 (for passwords of ASCII characters).
std::string ObfuscatedPassword(const std::string& password);

}  // namespace harness
