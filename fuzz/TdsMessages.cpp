#include "TdsMessages.h"

#include <algorithm>
#include <cstring>

namespace tdsfuzz {

namespace {

void PutU16(std::string& s, uint16_t v) {
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}
void PutU32(std::string& s, uint32_t v) {
    PutU16(s, uint16_t(v));
    PutU16(s, uint16_t(v >> 16));
}

}  // namespace

std::string Packets(uint8_t type, const std::string& payload, size_t packetSize) {
    std::string out;
    const size_t room = packetSize - 8;
    size_t at = 0;
    uint8_t id = 1;
    do {
        const size_t n = std::min(room, payload.size() - at);
        const bool last = at + n == payload.size();
        const size_t len = n + 8;
        const char h[8] = {char(type), char(last ? 1 : 0), char(len >> 8), char(len), 0, 0, char(id++), 0};
        out.append(h, 8);
        out.append(payload, at, n);
        at += n;
    } while (at < payload.size());
    return out;
}

std::string Login7(const std::u16string& user, const std::u16string& password, const std::u16string& database) {
    // Fixed part: 94 bytes; the variable part holds host, user, password, app, server, library,
    // language, database in that order.
    const std::u16string host = u"fuzzhost", app = u"fuzz", server = u"127.0.0.1", library = u"ODBC";
    std::string fixed, data;
    const size_t base = 94;
    auto field = [&](const std::u16string& s, bool scramble) {
        PutU16(fixed, uint16_t(base + data.size()));
        PutU16(fixed, uint16_t(s.size()));
        for (char16_t c : s) {
            uint8_t b[2] = {uint8_t(c), uint8_t(c >> 8)};
            for (uint8_t& x : b)
                if (scramble) x = uint8_t((x << 4 | x >> 4) ^ 0xA5);
            data.push_back(char(b[0]));
            data.push_back(char(b[1]));
        }
    };
    PutU32(fixed, 0);           // length, patched below
    PutU32(fixed, 0x74000004);  // TDS 7.4
    PutU32(fixed, 4096);        // packet size
    PutU32(fixed, 7);           // client program version
    PutU32(fixed, 1234);        // process id
    PutU32(fixed, 0);           // connection id
    fixed += char(0xE0);        // option flags 1
    fixed += char(0x03);        // option flags 2 (ODBC, language fatal), not integrated
    fixed += char(0);           // type flags
    fixed += char(0);           // option flags 3
    PutU32(fixed, 0);           // time zone
    PutU32(fixed, 0x0409);      // LCID
    field(host, false);
    field(user, false);
    field(password, true);
    field(app, false);
    field(server, false);
    PutU16(fixed, uint16_t(base + data.size()));
    PutU16(fixed, 0);  // extension
    field(library, false);
    field(u"", false);  // language
    field(database, false);
    fixed.append(6, '\0');  // client id
    PutU16(fixed, uint16_t(base + data.size()));
    PutU16(fixed, 0);  // SSPI
    PutU16(fixed, uint16_t(base + data.size()));
    PutU16(fixed, 0);  // attach db file
    PutU16(fixed, uint16_t(base + data.size()));
    PutU16(fixed, 0);  // change password
    PutU32(fixed, 0);  // long SSPI
    std::string all = fixed + data;
    const uint32_t len = uint32_t(all.size());
    std::memcpy(&all[0], &len, 4);
    return all;
}

std::string Prelogin(uint8_t encryption) {
    // VERSION (6 bytes) and ENCRYPTION (1 byte), then the terminator.
    const uint8_t table[] = {0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF};
    const uint8_t data[] = {9, 0, 0, 0, 0, 0, encryption};
    std::string s(reinterpret_cast<const char*>(table), sizeof table);
    s.append(reinterpret_cast<const char*>(data), sizeof data);
    return s;
}

}  // namespace tdsfuzz
