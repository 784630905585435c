// Byte-level helpers of the TDS side: a bounded reader over a received message, a little-endian
// writer for replies, and UTF-16LE, the encoding TDS uses for Unicode text, to and from UTF-8 (code pages:
// collation.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace standin::tds {

// A message that breaks the protocol: the connection that sent it is closed.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a received message; every read is checked against the end, so a length field in the
// message can never take it past the bytes actually received.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    size_t left() const { return size_t(end_ - p_); }
    bool atEnd() const { return p_ == end_; }
    const uint8_t* pos() const { return p_; }

    uint8_t u8() {
        need(1);
        return *p_++;
    }
    uint16_t u16() {
        need(2);
        uint16_t v = uint16_t(p_[0] | p_[1] << 8);
        p_ += 2;
        return v;
    }
    uint16_t u16be() {
        need(2);
        uint16_t v = uint16_t(p_[0] << 8 | p_[1]);
        p_ += 2;
        return v;
    }
    uint32_t u32() {
        need(4);
        uint32_t v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        p_ += 4;
        return v;
    }
    uint64_t u64() {
        uint64_t lo = u32();
        uint64_t hi = u32();
        return lo | hi << 32;
    }
    // Unsigned little-endian integer of n (0..8) bytes.
    uint64_t uint(size_t n) {
        need(n);
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(p_[i]) << (8 * i);
        p_ += n;
        return v;
    }
    const uint8_t* bytes(size_t n) {
        need(n);
        const uint8_t* at = p_;
        p_ += n;
        return at;
    }
    void skip(size_t n) {
        need(n);
        p_ += n;
    }

private:
    void need(size_t n) const {
        if (size_t(end_ - p_) < n) throw ProtocolError("message shorter than its contents say");
    }
    const uint8_t* p_;
    const uint8_t* end_;
};

// Appends little-endian values to a byte string.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(char(v)); }
    void u16(uint16_t v) {
        char b[2] = {char(v), char(v >> 8)};
        out_.append(b, 2);
    }
    void u32(uint32_t v) {
        char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        out_.append(b, 4);
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void uint(uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) out_.push_back(char(v >> (8 * i)));
    }
    void bytes(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
    void bytes(std::string_view s) { out_.append(s.data(), s.size()); }
    // Patches a 16-bit length written earlier at `at`.
    void patch16(size_t at, uint16_t v) {
        out_[at] = char(v);
        out_[at + 1] = char(v >> 8);
    }
    size_t size() const { return out_.size(); }
    std::string& buffer() { return out_; }

    // UTF-8 text as UTF-16LE: without length, with a 1-byte (B_VARCHAR) or a 2-byte
    // (US_VARCHAR) length in characters. Texts too long for their length field are cut.
    void utf16(std::string_view utf8);
    void bvarchar(std::string_view utf8);
    void usvarchar(std::string_view utf8);

private:
    std::string& out_;
};

// UTF-16LE bytes (odd trailing byte ignored, lone surrogates as U+FFFD) to UTF-8.
std::string Utf16ToUtf8(const uint8_t* data, size_t bytes);
// Appends UTF-8 text as UTF-16LE; malformed UTF-8 becomes U+FFFD.
void AppendUtf16(std::string& out, std::string_view utf8);
// Number of UTF-16 code units of a UTF-8 text.
size_t Utf16Length(std::string_view utf8);

}  // namespace standin::tds
