// Code page 1251 tables: the upper half of the code page (the lower half is ASCII).
#include "Cp1251.h"

#include <algorithm>
#include <array>
#include <utility>

namespace cp1251 {
namespace {

constexpr char16_t kUpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

struct Tables {
    // (character, byte) pairs of the upper half, sorted by character, for encoding.
    std::array<std::pair<char16_t, unsigned char>, 127> reverse{};
    Tables() {
        int n = 0;
        for (int b = 128; b < 256; ++b) {
            if (b != 0x98) reverse[n++] = {kUpperHalf[b - 128], static_cast<unsigned char>(b)};
        }
        std::sort(reverse.begin(), reverse.end());
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// The code page byte of a character, or -1 when the code page lacks it.
int ToByte(char16_t ch) {
    if (ch < 0x80) return ch;
    const auto& r = tables().reverse;
    auto it = std::lower_bound(r.begin(), r.end(), std::make_pair(ch, static_cast<unsigned char>(0)));
    if (it != r.end() && it->first == ch) return it->second;
    return -1;
}

}  // namespace

char16_t UpperAnsiChar(char16_t ch) {
    if (ch < 0x80) return (ch >= u'a' && ch <= u'z') ? char16_t(ch - 0x20) : ch;
    if (ToByte(ch) < 0) return ch;
    const char16_t up = QChar(ch).toUpper().unicode();
    return (up != ch && ToByte(up) >= 0) ? up : ch;
}

namespace {
constexpr std::array<char16_t, 256> MakeToUnicode() {
    std::array<char16_t, 256> t{};
    for (int b = 0; b < 128; ++b) t[size_t(b)] = char16_t(b);
    for (int b = 128; b < 256; ++b) t[size_t(b)] = kUpperHalf[b - 128];
    return t;
}
}  // namespace

constexpr std::array<char16_t, 256> kToUnicode = MakeToUnicode();

void DecodeInto(QString& out, const char* data, qsizetype size) {
    out.resize(size);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    const char16_t* t = kToUnicode.data();
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    for (qsizetype i = 0; i < size; ++i) d[i] = t[s[i]];
}

QString Decode(QByteArrayView bytes) {
    QString out;
    DecodeInto(out, bytes.data(), bytes.size());
    return out;
}

QByteArray Encode(const QString& text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = ToByte(text[i].unicode());
        out[i] = b < 0 ? '?' : char(b);
    }
    return out;
}

bool HasCharacter(QChar ch) { return ToByte(ch.unicode()) >= 0; }

QString UpperAnsi(const QString& text) {
    QString out = text;
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < out.size(); ++i) d[i] = UpperAnsiChar(d[i]);
    return out;
}

}  // namespace cp1251
