#include "tds_wire.h"

namespace standin::tds {

namespace {

// The upper half of code page 1251 (0x80..0xFF) as Unicode; 0x98, unassigned, maps to U+0098
// so that every byte survives a round trip.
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

// Decodes one code point at s[i], advancing i; malformed sequences give U+FFFD and one byte.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
    auto b = uint8_t(s[i]);
    if (b < 0x80) { ++i; return b; }
    int n = b >= 0xF5 ? -1 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : -1;
    if (n < 0 || i + size_t(n) >= s.size()) { ++i; return 0xFFFD; }
    uint32_t c = b & (n == 1 ? 0x1F : n == 2 ? 0x0F : 0x07);
    for (int k = 1; k <= n; ++k) {
        auto t = uint8_t(s[i + size_t(k)]);
        if ((t & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        c = c << 6 | (t & 0x3F);
    }
    if ((n == 2 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) || (n == 3 && (c < 0x10000 || c > 0x10FFFF))) {
        ++i;
        return 0xFFFD;
    }
    i += size_t(n) + 1;
    return c;
}

}  // namespace

std::string Utf16ToUtf8(const uint8_t* data, size_t bytes) {
    const size_t n = bytes / 2;
    // Written in place into room for the longest result (three bytes per unit), then cut to size:
    // parameter values and names arrive with every request.
    std::string out(3 * n, '\0');
    char* d = out.data();
    for (size_t k = 0; k < n; ++k) {
        uint32_t c = uint32_t(data[2 * k] | data[2 * k + 1] << 8);
        if (c < 0x80) {
            *d++ = char(c);
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && k + 1 < n) {
            uint32_t lo = uint32_t(data[2 * k + 2] | data[2 * k + 3] << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++k;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *d++ = char(0xC0 | c >> 6);
            *d++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *d++ = char(0xE0 | c >> 12);
            *d++ = char(0x80 | (c >> 6 & 0x3F));
            *d++ = char(0x80 | (c & 0x3F));
        } else {  // a surrogate pair: four bytes from the two units' six
            *d++ = char(0xF0 | c >> 18);
            *d++ = char(0x80 | (c >> 12 & 0x3F));
            *d++ = char(0x80 | (c >> 6 & 0x3F));
            *d++ = char(0x80 | (c & 0x3F));
        }
    }
    out.resize(size_t(d - out.data()));
    return out;
}

void AppendUtf16(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        uint32_t c = NextCodePoint(s, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            uint32_t hi = 0xD800 + (c >> 10), lo = 0xDC00 + (c & 0x3FF);
            char b[4] = {char(hi), char(hi >> 8), char(lo), char(lo >> 8)};
            out.append(b, 4);
        } else {
            char b[2] = {char(c), char(c >> 8)};
            out.append(b, 2);
        }
    }
}

size_t Utf16Length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) n += NextCodePoint(s, i) >= 0x10000 ? 2 : 1;
    return n;
}

std::string Cp1251ToUtf8(const uint8_t* data, size_t bytes) {
    std::string out;
    out.reserve(bytes);
    for (size_t k = 0; k < bytes; ++k) {
        uint8_t b = data[k];
        if (b < 0x80) out.push_back(char(b));
        else AppendUtf8(out, kCp1251High[b - 0x80]);
    }
    return out;
}

void AppendCp1251(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (uint8_t(s[i]) < 0x80) { out.push_back(s[i++]); continue; }
        uint32_t c = NextCodePoint(s, i);
        char b = '?';
        if (c >= 0x0410 && c <= 0x044F) {
            b = char(0xC0 + (c - 0x0410));
        } else {
            for (int k = 0; k < 64; ++k)  // the rest of the upper half: symbols and rarer letters
                if (kCp1251High[k] == c) { b = char(0x80 + k); break; }
        }
        out.push_back(b);
    }
}

void Writer::utf16(std::string_view s) { AppendUtf16(out_, s); }

void Writer::bvarchar(std::string_view s) {
    size_t at = out_.size();
    u8(0);
    AppendUtf16(out_, s);
    size_t units = (out_.size() - at - 1) / 2;
    if (units > 255) { out_.resize(at + 1 + 510); units = 255; }
    out_[at] = char(units);
}

void Writer::usvarchar(std::string_view s) {
    size_t at = out_.size();
    u16(0);
    AppendUtf16(out_, s);
    size_t units = (out_.size() - at - 2) / 2;
    if (units > 65535) { out_.resize(at + 2 + 2 * 65535); units = 65535; }
    patch16(at, uint16_t(units));
}

}  // namespace standin::tds
