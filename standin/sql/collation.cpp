#include "collation.h"

#include <cctype>

namespace standin {

namespace {

// Name, code page, LCID, flags (case, accent, kana, width ignored), version/UTF-8 byte, sort id.
// _CI_AS ignores case, kana and width (0xD0); _CS_AS kana and width (0xC0). The _100 collations
// carry version 1 in the fourth byte's upper half; UTF-8 sets that byte's 0x04 bit. SQL collations
// are told by their sort id (52: SQL_Latin1_General_CP1_CI_AS, 51: its case-sensitive form).
const CollationInfo kCollations[] = {
    {"Cyrillic_General_CI_AS", 1251, {0x19, 0x04, 0xD0, 0x00, 0x00}},
    {"Cyrillic_General_CS_AS", 1251, {0x19, 0x04, 0xC0, 0x00, 0x00}},
    {"Cyrillic_General_100_CI_AS", 1251, {0x19, 0x04, 0xD0, 0x10, 0x00}},
    {"SQL_Latin1_General_CP1_CI_AS", 1252, {0x09, 0x04, 0xD0, 0x00, 0x34}},
    {"SQL_Latin1_General_CP1_CS_AS", 1252, {0x09, 0x04, 0xC0, 0x00, 0x33}},
    {"Latin1_General_CI_AS", 1252, {0x09, 0x04, 0xD0, 0x00, 0x00}},
    {"Latin1_General_CS_AS", 1252, {0x09, 0x04, 0xC0, 0x00, 0x00}},
    {"Latin1_General_100_CI_AS", 1252, {0x09, 0x04, 0xD0, 0x10, 0x00}},
    {"Latin1_General_100_CI_AS_SC_UTF8", 65001, {0x09, 0x04, 0xD0, 0x14, 0x00}},
    {"Latin1_General_100_CS_AS_SC_UTF8", 65001, {0x09, 0x04, 0xC0, 0x14, 0x00}},
    // binary collations ignore nothing; BIN sets the fourth byte's 0x01 bit, BIN2 its 0x02 bit
    {"Cyrillic_General_BIN", 1251, {0x19, 0x04, 0x00, 0x01, 0x00}},
    {"Cyrillic_General_BIN2", 1251, {0x19, 0x04, 0x00, 0x02, 0x00}},
    {"Latin1_General_BIN", 1252, {0x09, 0x04, 0x00, 0x01, 0x00}},
    {"Latin1_General_BIN2", 1252, {0x09, 0x04, 0x00, 0x02, 0x00}},
};
constexpr size_t kCount = sizeof kCollations / sizeof kCollations[0];

// The upper halves (0x80..0xFF) of code pages 1251 and 1252 as Unicode. Unassigned bytes map to
// the C1 control of the same number, as Windows converts them, so every byte survives a round trip.
// clang-format off
const uint16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
const uint16_t kCp1252Special[32] = {   // 0x80..0x9F; 0xA0..0xFF are U+00A0..U+00FF
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

uint32_t HighChar(uint8_t b, int codePage) {
    if (codePage == 1252) return b >= 0xA0 ? b : kCp1252Special[b - 0x80];
    return kCp1251High[b - 0x80];
}

// The byte of code point c in a single-byte code page, or -1.
int ByteOf(uint32_t c, int codePage) {
    if (c < 0x80) return int(c);
    if (codePage == 1252) {
        if (c >= 0xA0 && c <= 0xFF) return int(c);
        for (int k = 0; k < 32; ++k)
            if (kCp1252Special[k] == c) return 0x80 + k;
        return -1;
    }
    if (c >= 0x0410 && c <= 0x044F) return int(0xC0 + (c - 0x0410));
    for (int k = 0; k < 64; ++k)
        if (kCp1251High[k] == c) return 0x80 + k;
    return -1;
}

bool Ascii(std::string_view s) {
    for (char c : s)
        if (uint8_t(c) >= 0x80) return false;
    return true;
}

}  // namespace

// Decodes one code point at s[i], advancing i; a malformed sequence gives U+FFFD and one byte.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
    auto b = uint8_t(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    size_t n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (n == 0 || i + n >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t c = b & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
        auto t = uint8_t(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = c << 6 | (t & 0x3F);
    }
    i += n + 1;
    return c;
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | c >> 6));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | c >> 12));
        out.push_back(char(0x80 | (c >> 6 & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | c >> 18));
        out.push_back(char(0x80 | (c >> 12 & 0x3F)));
        out.push_back(char(0x80 | (c >> 6 & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

uint8_t FindCollation(std::string_view name) {
    for (size_t k = 0; k < kCount; ++k) {
        std::string_view n = kCollations[k].name;
        if (n.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n.size() && same; ++i)
            same = std::tolower(uint8_t(n[i])) == std::tolower(uint8_t(name[i]));
        if (same) return uint8_t(k + 1);
    }
    return 0;
}

const CollationInfo& CollationById(uint8_t id) {
    return id >= 1 && id <= kCount ? kCollations[id - 1] : kCollations[kCyrillicGeneralCiAs - 1];
}

bool CollationCaseSensitive(uint8_t id) { return !(CollationById(id).wire[2] & 0x10); }

bool CollationBinary(uint8_t id) { return (CollationById(id).wire[3] & 0x03) != 0; }

int CodePageOfWire(const uint8_t* wire) {
    if (wire[3] & 0x04) return 65001;
    uint8_t sortId = wire[4];
    if (sortId == 51 || sortId == 52 || sortId == 53 || sortId == 54 || sortId == 55) return 1252;
    if (sortId == 0) {
        uint32_t lcid = wire[0] | wire[1] << 8 | (wire[2] & 0x0F) << 16;
        if ((lcid & 0x3FF) == 0x09) return 1252;  // English locales: Latin1_General
    }
    return 1251;
}

std::string LimitToCodePage(std::string_view s, int codePage) {
    if (codePage == 65001 || Ascii(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        uint32_t c = NextCodePoint(s, i);
        if (ByteOf(c, codePage) >= 0)
            AppendUtf8(out, c);
        else
            out.push_back('?');
    }
    return out;
}

size_t CodePageBytes(std::string_view s, int codePage) {
    if (codePage == 65001) return s.size();
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) NextCodePoint(s, i);
    return n;
}

void AppendInCodePage(std::string& out, std::string_view s, int codePage) {
    if (codePage == 65001) {
        out.append(s);
        return;
    }
    for (size_t i = 0; i < s.size();) {
        if (uint8_t(s[i]) < 0x80) {
            out.push_back(s[i++]);
            continue;
        }
        int b = ByteOf(NextCodePoint(s, i), codePage);
        out.push_back(b >= 0 ? char(b) : '?');
    }
}

std::string CodePageToUtf8(const uint8_t* data, size_t bytes, int codePage) {
    if (codePage == 65001) return std::string(reinterpret_cast<const char*>(data), bytes);
    std::string out;
    out.reserve(bytes);
    for (size_t k = 0; k < bytes; ++k) {
        if (data[k] < 0x80)
            out.push_back(char(data[k]));
        else
            AppendUtf8(out, HighChar(data[k], codePage));
    }
    return out;
}

}  // namespace standin
