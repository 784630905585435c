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

    const qsizetype n = textSize_;
    starts_.reserve(size_t(n / 48 + 16));
    starts_.push_back(0);
    // Line feeds are found with memchr; a carriage return is looked for only between them.
    const char* p = data;
    const char* end = data + n;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* segEnd = lf ? lf : end;
        for (const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(segEnd - p))); cr;
             cr = static_cast<const char*>(std::memchr(cr + 1, '\r', size_t(segEnd - cr - 1)))) {
            if (cr + 1 == lf) break;  // CRLF: the line feed ends the line
            if (cr + 1 < end) starts_.push_back(std::uint32_t(cr + 1 - data));
        }
        if (!lf) break;
        if (lf + 1 < end) starts_.push_back(std::uint32_t(lf + 1 - data));
        p = lf + 1;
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

}  // namespace

namespace {

// The split itself. Unbounded, each value is written straight into a buffer as long as the line;
// bounded, at most keepOf(i) characters of value i are written and the buffer grows as needed.
template <bool Bounded, typename KeepOf>
void Split(const unsigned char* s, qsizetype n, QString& buffer, std::vector<std::pair<qsizetype, qsizetype>>& spans,
           std::vector<qsizetype>& lengths, bool& unclosedQuote, KeepOf keepOf) {
    const char16_t* table = cp1251::kToUnicode.data();
    if (!Bounded && buffer.size() < n) buffer.resize(n);
    char16_t* base = reinterpret_cast<char16_t*>(buffer.data());
    char16_t* d = base;
    qsizetype length = 0;  // of the current value, kept or not
    qsizetype limit = 0;   // characters of the current value that are kept
    auto put = [&](char16_t c) {
        if (!Bounded || length < limit) *d++ = c;
        ++length;
    };

    qsizetype p = 0;
    while (p < n && IsBlank(s[p])) ++p;
    while (p < n) {
        qsizetype start = d - base;
        length = 0;
        if (Bounded) {
            const qsizetype wanted = keepOf(qsizetype(spans.size()));
            limit = wanted < 0 ? n - p : qMin(wanted, n - p);
            if (buffer.size() < start + limit) {
                buffer.resize(qMax(start + limit, 2 * buffer.size()));
                base = reinterpret_cast<char16_t*>(buffer.data());
                d = base + start;
            }
        }
        if (s[p] == '"') {
            ++p;
            for (;;) {
                const void* q = std::memchr(s + p, '"', size_t(n - p));
                if (!q) {
                    unclosedQuote = true;
                    return;
                }
                const qsizetype at = static_cast<const unsigned char*>(q) - s;
                for (qsizetype i = p; i < at; ++i) put(table[s[i]]);
                if (at + 1 < n && s[at + 1] == '"') {
                    put(u'"');
                    p = at + 2;
                } else {
                    p = at + 1;
                    break;
                }
            }
        } else {
            for (; p < n; ++p) {
                const unsigned char c = s[p];
                if (c <= 32 || c == ',') break;
                put(table[c]);
            }
        }
        spans.emplace_back(start, (d - base) - start);
        if (Bounded) lengths.push_back(length);
        while (p < n && IsBlank(s[p])) ++p;
        if (p < n && s[p] == ',') {
            if (p == n - 1) {
                spans.emplace_back(d - base, 0);
                if (Bounded) lengths.push_back(0);
            }
            ++p;
            while (p < n && IsBlank(s[p])) ++p;
        }
    }
}

}  // namespace

void SplitCsvValuesInto(QByteArrayView line, CsvRow& row, const std::vector<qsizetype>* keep) {
    row.unclosedQuote = false;
    row.spans_.clear();
    row.lengths_.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(line.data());
    qsizetype n = line.size();
    if (const void* nul = std::memchr(s, 0, size_t(n))) n = static_cast<const unsigned char*>(nul) - s;
    if (!row.buffer_.isDetached()) row.buffer_ = QString();
    // A line no longer than the smallest limit cannot hold a value to be cut: the values together
    // never hold more characters than the line.
    bool bounded = false;
    if (keep && !keep->empty())
        for (qsizetype k : *keep) bounded = bounded || (k >= 0 && k < n);
    if (!bounded) {
        Split<false>(s, n, row.buffer_, row.spans_, row.lengths_, row.unclosedQuote, [](qsizetype) { return -1; });
        return;
    }
    const std::vector<qsizetype>& limits = *keep;
    Split<true>(s, n, row.buffer_, row.spans_, row.lengths_, row.unclosedQuote,
                [&](qsizetype i) { return limits[size_t(qMin(i, qsizetype(limits.size()) - 1))]; });
}

CsvValues SplitCsvValues(QByteArrayView line) {
    CsvRow row;
    SplitCsvValuesInto(line, row);
    CsvValues result;
    result.unclosedQuote = row.unclosedQuote;
    for (qsizetype i = 0; i < row.size(); ++i) result.values.append(row.text(i));
    return result;
}
