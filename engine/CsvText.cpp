// Lines of a reference data file found as offsets, and the values of a line.
#include "CsvText.h"

#include "Cp1251.h"

#include <cstring>
#include <stdexcept>

CsvLines::CsvLines(QByteArray bytes) : bytes_(std::move(bytes)) {
    const char* data = bytes_.constData();
    const void* nul = std::memchr(data, 0, size_t(bytes_.size()));
    textSize_ = nul ? static_cast<const char*>(nul) - data : bytes_.size();
    if (textSize_ >= qsizetype(UINT32_MAX)) throw std::length_error("file too large");
    if (textSize_ == 0) return;

    const auto* s = reinterpret_cast<const unsigned char*>(data);
    const qsizetype n = textSize_;
    starts_.reserve(size_t(n / 48 + 16));
    starts_.push_back(0);
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        if (c > '\r') continue;
        if (c == '\n') {
            if (i + 1 < n) starts_.push_back(std::uint32_t(i + 1));
        } else if (c == '\r') {
            if (i + 1 < n && s[i + 1] == '\n') ++i;
            if (i + 1 < n) starts_.push_back(std::uint32_t(i + 1));
        }
    }
    starts_.push_back(std::uint32_t(n));
}

QByteArrayView CsvLines::bytes(qsizetype i) const {
    const char* data = bytes_.constData();
    const qsizetype start = starts_[size_t(i)];
    qsizetype end = starts_[size_t(i) + 1];
    // A line holds no CR or LF, so whatever of them stands before the next line's start is its break.
    if (end > start && data[end - 1] == '\n') --end;
    if (end > start && data[end - 1] == '\r') --end;
    return QByteArrayView(data + start, end - start);
}

QString CsvLines::text(qsizetype i) const { return cp1251::Decode(bytes(i)); }

namespace {

inline bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

// Appends decoded bytes to a string.
void AppendDecoded(QString& out, const unsigned char* s, qsizetype size) {
    const qsizetype old = out.size();
    out.resize(old + size);
    char16_t* d = reinterpret_cast<char16_t*>(out.data()) + old;
    for (qsizetype i = 0; i < size; ++i) d[i] = cp1251::ToUnicode(s[i]);
}

}  // namespace

qsizetype SplitCsvValuesInto(QByteArrayView line, std::vector<QString>& out, bool& unclosedQuote) {
    unclosedQuote = false;
    const auto* s = reinterpret_cast<const unsigned char*>(line.data());
    qsizetype n = line.size();
    if (const void* nul = std::memchr(s, 0, size_t(n))) n = static_cast<const unsigned char*>(nul) - s;
    qsizetype count = 0;
    auto nextSlot = [&]() -> QString& {
        if (size_t(count) == out.size()) out.emplace_back();
        QString& slot = out[size_t(count)];
        slot.resize(0);
        return slot;
    };

    qsizetype p = 0;
    while (p < n && IsBlank(s[p])) ++p;
    while (p < n) {
        if (s[p] == '"') {
            QString& value = nextSlot();
            ++p;
            for (;;) {
                const void* q = std::memchr(s + p, '"', size_t(n - p));
                if (!q) {
                    unclosedQuote = true;
                    return count;
                }
                const qsizetype at = static_cast<const unsigned char*>(q) - s;
                AppendDecoded(value, s + p, at - p);
                if (at + 1 < n && s[at + 1] == '"') {
                    value.append(u'"');
                    p = at + 2;
                } else {
                    p = at + 1;
                    break;
                }
            }
        } else {
            qsizetype q = p;
            while (q < n && s[q] != ',' && s[q] > 32) ++q;
            cp1251::DecodeInto(nextSlot(), reinterpret_cast<const char*>(s + p), q - p);
            p = q;
        }
        ++count;
        while (p < n && IsBlank(s[p])) ++p;
        if (p < n && s[p] == ',') {
            if (p == n - 1) {
                nextSlot();
                ++count;
            }
            ++p;
            while (p < n && IsBlank(s[p])) ++p;
        }
    }
    return count;
}

CsvValues SplitCsvValues(QByteArrayView line) {
    std::vector<QString> buffer;
    CsvValues result;
    const qsizetype n = SplitCsvValuesInto(line, buffer, result.unclosedQuote);
    for (qsizetype i = 0; i < n; ++i) result.values.append(buffer[size_t(i)]);
    return result;
}
