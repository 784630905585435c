#include "tds_wire.h"

namespace standin::tds {

namespace {

// Decodes one code point at s[i], advancing i; malformed sequences give U+FFFD and one byte.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
    auto b = uint8_t(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int n = b >= 0xF5 ? -1 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : -1;
    if (n < 0 || i + size_t(n) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t c = b & (n == 1 ? 0x1F : n == 2 ? 0x0F : 0x07);
    for (int k = 1; k <= n; ++k) {
        auto t = uint8_t(s[i + size_t(k)]);
        if ((t & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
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

void Writer::utf16(std::string_view s) { AppendUtf16(out_, s); }

void Writer::bvarchar(std::string_view s) {
    size_t at = out_.size();
    u8(0);
    AppendUtf16(out_, s);
    size_t units = (out_.size() - at - 1) / 2;
    if (units > 255) {
        out_.resize(at + 1 + 510);
        units = 255;
    }
    out_[at] = char(units);
}

void Writer::usvarchar(std::string_view s) {
    size_t at = out_.size();
    u16(0);
    AppendUtf16(out_, s);
    size_t units = (out_.size() - at - 2) / 2;
    if (units > 65535) {
        out_.resize(at + 2 + 2 * 65535);
        units = 65535;
    }
    patch16(at, uint16_t(units));
}

}  // namespace standin::tds
