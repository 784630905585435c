// The stand-in's PRELOGIN and LOGIN7 handling. Input: a mode byte, then a LOGIN7 record, sent after
// PRELOGIN and followed by one batch. The mode's low two bits choose the way: 0 no encryption
// offered, the login in the clear; 1 encryption offered and the login alone encrypted; 2 the whole
// session encrypted; 3 a server that forces encryption, with the client's ENCRYPTION byte taken from
// the next two bits (0 off, 1 on, 2 not supported, 3 required). Properties: the connection never
// accepts a login whose user and password (decoded here from the record's own offsets, with the
// protocol's password scrambling undone) are not the configured ones, nor an integrated login;
// every reply (decrypted where it was encrypted) is made of whole, well-formed packets; a forcing
// server answers nothing to a client that does not encrypt.
#include "TdsFuzzHarness.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The UTF-16 code units of a LOGIN7 field, or false when the field lies outside the record.
bool Field(const uint8_t* d, size_t size, size_t at, bool password, std::u16string& out) {
    if (at + 4 > size) return false;
    const size_t off = U16(d + at), chars = U16(d + at + 2);
    if (off + chars * 2 > size) return false;
    out.clear();
    for (size_t k = 0; k < chars; ++k) {
        uint8_t lo = d[off + 2 * k], hi = d[off + 2 * k + 1];
        if (password) {
            lo ^= 0xA5;
            lo = uint8_t(lo << 4 | lo >> 4);
            hi ^= 0xA5;
            hi = uint8_t(hi << 4 | hi >> 4);
        }
        out.push_back(char16_t(lo | hi << 8));
    }
    return true;
}

// Whether the reply to the login (the second reply: the first answers PRELOGIN) holds LOGINACK.
// Walks the tokens a login reply can hold, up to its first DONE.
bool LoginAcknowledged(const std::string& reply) {
    std::string payload;
    size_t at = 0;
    int replies = 0;
    while (at + 8 <= reply.size() && replies < 2) {
        const auto* h = reinterpret_cast<const uint8_t*>(reply.data() + at);
        const size_t length = size_t(h[2]) << 8 | h[3];
        if (replies == 1) payload.append(reply, at + 8, length - 8);
        if (h[1] & 1) ++replies;
        at += length;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
    size_t k = 0;
    while (k < payload.size()) {
        const uint8_t token = p[k];
        if (token == 0xAD) return true;
        if (token == 0xFD) return false;
        if (token != 0xAA && token != 0xAB && token != 0xE3) {
            std::fprintf(stderr, "\n*** unexpected token 0x%02X in the login reply\n", token);
            std::abort();
        }
        if (k + 3 > payload.size()) return false;
        k += 3 + U16(p + k + 1);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    if (inputSize < 1 || inputSize > 60000) return 0;
    const uint8_t mode = input[0];
    const uint8_t* data = input + 1;
    const size_t size = inputSize - 1;
    const std::string login(reinterpret_cast<const char*>(data), size);
    std::string batch(22, '\0');  // ALL_HEADERS: total length, one transaction descriptor header
    batch[0] = 22;
    batch[4] = 18;
    batch[8] = 2;
    for (char16_t c : std::u16string(u"ECHO")) {
        batch.push_back(char(c));
        batch.push_back(char(c >> 8));
    }
    std::string reply;
    const uint8_t clientEncryption = uint8_t(mode >> 2 & 3);
    switch (mode & 3) {
    case 0:
        reply = tdsfuzz::Serve(tdsfuzz::Packets(0x12, tdsfuzz::Prelogin()) + tdsfuzz::Packets(0x10, login) +
                               tdsfuzz::Packets(0x01, batch));
        break;
    case 1: reply = tdsfuzz::ServeEncrypted(0x00, false, login, batch); break;
    case 2: reply = tdsfuzz::ServeEncrypted(0x01, false, login, batch); break;
    default:
        reply = tdsfuzz::ServeEncrypted(clientEncryption, true, login, batch);
        if (clientEncryption == 0x02 && !reply.empty()) {
            std::fprintf(stderr, "\n*** a forcing server answered a client that does not encrypt\n");
            std::abort();
        }
    }
    tdsfuzz::CheckReplyPackets(reply);

    if (LoginAcknowledged(reply)) {
        std::u16string user, password;
        const bool fields = Field(data, size, 40, false, user) && Field(data, size, 44, true, password);
        std::u16string lowerUser = user;
        for (char16_t& c : lowerUser)
            if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        std::u16string expected;
        for (const char* c = tdsfuzz::kPassword; *c; ++c) expected.push_back(char16_t(*c));
        const bool integrated = size > 25 && (data[25] & 0x80);
        if (!fields || lowerUser != u"sa" || password != expected || integrated) {
            std::fprintf(stderr, "\n*** a login was accepted with credentials that are not the configured ones\n");
            std::abort();
        }
    }
    return 0;
}
