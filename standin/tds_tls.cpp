#include "tds_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>

namespace standin::tds {

namespace {

// OpenSSL's queued reasons as one line, the queue emptied.
std::string Reasons() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? std::string("no reason given") : text;
}

}  // namespace

TlsServerContext::TlsServerContext(const std::string& certFile, const std::string& keyFile) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) throw std::runtime_error("cannot set up TLS: " + Reasons());
    // TDS 7.x clients negotiate TLS 1.2 at most inside PRELOGIN (SQL Server offers 1.3 only to TDS 8),
    // and they take no session tickets after the handshake.
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
    if (SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1) {
        std::string why = Reasons();
        SSL_CTX_free(ctx_);
        throw std::runtime_error("cannot use the certificate " + certFile + ": " + why);
    }
    if (SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx_) != 1) {
        std::string why = Reasons();
        SSL_CTX_free(ctx_);
        throw std::runtime_error("cannot use the key " + keyFile + ": " + why);
    }
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

TlsSession::TlsSession(const TlsServerContext& context) {
    ssl_ = SSL_new(context.get());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !in_ || !out_) {
        BIO_free(in_);
        BIO_free(out_);
        SSL_free(ssl_);
        throw TlsError("cannot start a TLS session: " + Reasons());
    }
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

void TlsSession::drain(std::string& to) {
    char buf[4096];
    for (;;) {
        int n = BIO_read(out_, buf, sizeof buf);
        if (n <= 0) break;
        to.append(buf, size_t(n));
    }
}

bool TlsSession::handshake(const uint8_t* data, size_t n, std::string& reply) {
    if (n > 0 && BIO_write(in_, data, int(n)) != int(n)) throw TlsError("TLS buffer refused the bytes");
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_);
    drain(reply);  // an alert for the client goes out too
    if (rc == 1) {
        established_ = true;
        return true;
    }
    int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_WANT_READ) return false;
    throw TlsError("TLS handshake failed: " + Reasons());
}

void TlsSession::encrypt(const char* data, size_t n, std::string& out) {
    while (n > 0) {
        ERR_clear_error();
        int chunk = int(std::min<size_t>(n, 16384));
        int rc = SSL_write(ssl_, data, chunk);
        if (rc <= 0) throw TlsError("TLS write failed: " + Reasons());
        data += rc;
        n -= size_t(rc);
        drain(out);
    }
}

size_t TlsSession::decrypt(uint8_t* to, size_t n, const std::function<long(uint8_t*, size_t)>& raw) {
    for (;;) {
        ERR_clear_error();
        int rc = SSL_read(ssl_, to, int(std::min<size_t>(n, 1 << 30)));
        if (rc > 0) return size_t(rc);
        int err = SSL_get_error(ssl_, rc);
        if (err == SSL_ERROR_ZERO_RETURN) return 0;  // the client closed its TLS session
        if (err != SSL_ERROR_WANT_READ) throw TlsError("TLS read failed: " + Reasons());
        uint8_t buf[16 * 1024];
        long got = raw(buf, sizeof buf);
        if (got <= 0) return 0;
        if (BIO_write(in_, buf, int(got)) != int(got)) throw TlsError("TLS buffer refused the bytes");
    }
}

bool TlsSession::pending() const { return SSL_pending(ssl_) > 0 || BIO_ctrl_pending(in_) > 0; }

std::string TlsSession::leftover() {
    std::string rest;
    char buf[4096];
    for (;;) {
        int n = BIO_read(in_, buf, sizeof buf);
        if (n <= 0) break;
        rest.append(buf, size_t(n));
    }
    return rest;
}

}  // namespace standin::tds
