// Encryption of a connection with OpenSSL: the server's certificate and key, and one TLS session per
// client. TDS 7.x carries the TLS handshake inside PRELOGIN packets; once it is done, TLS records go
// on the socket as they are and carry the TDS packets. A client that asked only for its login to be
// encrypted sends that one packet through TLS and then goes on in the clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace standin::tds {

// A TLS failure of one connection (a broken handshake, a bad record); the connection ends.
struct TlsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The server's side of TLS: its certificate and private key, shared by every connection.
class TlsServerContext {
public:
    // Loads the PEM certificate (chain) and the matching key. Throws std::runtime_error naming the
    // file and OpenSSL's reason when either cannot be used.
    TlsServerContext(const std::string& certFile, const std::string& keyFile);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;
    SSL_CTX* get() const { return ctx_; }

private:
    SSL_CTX* ctx_ = nullptr;
};

// The TLS session of one connection, over memory buffers: the caller moves the bytes between it and
// the socket (inside PRELOGIN packets during the handshake, bare afterwards).
class TlsSession {
public:
    explicit TlsSession(const TlsServerContext& context);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Takes handshake bytes the client sent and appends what must go back to reply. True once the
    // handshake is complete. Throws TlsError when the handshake fails.
    bool handshake(const uint8_t* data, size_t n, std::string& reply);
    bool established() const { return established_; }

    // Encrypts n bytes and appends the records to out.
    void encrypt(const char* data, size_t n, std::string& out);
    // Reads up to n decrypted bytes into to; raw(buffer, size) supplies the bytes of the socket
    // (0 or less: end of stream). Returns 0 at end of stream. Throws TlsError on a bad record.
    size_t decrypt(uint8_t* to, size_t n, const std::function<long(uint8_t*, size_t)>& raw);
    // Whether bytes received wait inside the session (decrypt returns them without the socket).
    bool pending() const;
    // Bytes received but not yet taken by TLS: after the session ends they are plain TDS.
    std::string leftover();

private:
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // bytes from the client, owned by ssl_
    BIO* out_ = nullptr;  // bytes for the client, owned by ssl_
    bool established_ = false;
    void drain(std::string& to);
};

}  // namespace standin::tds
