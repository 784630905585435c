// A TCP proxy on 127.0.0.1 between a client and a server that keeps every byte the client sent,
// one stream per connection, so that a test can see what went over the wire: TDS packets in the
// clear, TLS records, a LOGIN7 packet, the obfuscated password.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

class RecordingProxy {
public:
    // Listens on a free port of 127.0.0.1 and forwards each connection to 127.0.0.1:targetPort.
    explicit RecordingProxy(int targetPort);
    // Closes every connection and joins the threads.
    ~RecordingProxy();
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;

    int port() const { return port_; }
    // "127.0.0.1,PORT": the proxy as a user would type the server.
    std::string server() const;
    // What the clients sent so far, one string per connection in the order they came.
    std::vector<std::string> clientStreams() const;

private:
    struct Link;
    void acceptLoop();
    void pump(Link& link);

    int targetPort_;
    int listenFd_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::list<Link> links_;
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
