// The reference data files: lines of a file and values of a line.
// Input: the bytes of a file (code page 1251).
// Properties: the lines are those of a plain scan (text up to the first NUL, breaks at CRLF, lone
// CR and lone LF, no line after a final break); every value split from a line, written back in
// double quotes with inner quotes doubled, splits to that same value, and the values of a line
// written back that way, comma-separated, split to the same list; a split that keeps only the first
// characters of each value gives the same values cut there, with their whole lengths.
#include "FuzzCheck.h"

#include "Cp1251.h"
#include "CsvText.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

std::vector<QByteArray> ReferenceLines(const QByteArray& bytes) {
    qsizetype n = bytes.indexOf('\0');
    if (n < 0) n = bytes.size();
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        lines.push_back(bytes.mid(start, end - start));
        if (end < n) end += (bytes[end] == '\r' && end + 1 < n && bytes[end + 1] == '\n') ? 2 : 1;
        start = end;
    }
    return lines;
}

QByteArray Quoted(const QString& value) {
    QByteArray b = cp1251::Encode(value);
    b.replace("\"", "\"\"");
    return '"' + b + '"';
}

// What a value is after a trip through the code page (a character it lacks comes back as '?').
QString ThroughCodePage(const QString& value) { return cp1251::Decode(cp1251::Encode(value)); }

std::string ShowList(const QStringList& l) {
    std::string s = "[";
    for (const QString& v : l) s += fuzzcheck::Show(v) + " ";
    return s + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const CsvLines lines(bytes);
    const std::vector<QByteArray> expected = ReferenceLines(bytes);
    FUZZ_CHECK(lines.count() == qsizetype(expected.size()),
               std::to_string(lines.count()) + " lines vs " + std::to_string(expected.size()));
    for (qsizetype i = 0; i < lines.count(); ++i) {
        const QByteArrayView line = lines.bytes(i);
        FUZZ_CHECK(line == expected[size_t(i)], "line " + std::to_string(i));
        FUZZ_CHECK(lines.text(i) == cp1251::Decode(line), "decoded line " + std::to_string(i));

        const CsvValues values = SplitCsvValues(line);
        // Limits from the line itself, so that every combination of cut and whole values turns up.
        std::vector<qsizetype> keep;
        for (qsizetype k = 0; k < 3 && k < line.size(); ++k) keep.push_back(qsizetype(uchar(line[k]) % 9) - 1);
        if (!keep.empty()) {
            CsvRow cut;
            SplitCsvValuesInto(line, cut, &keep);
            FUZZ_CHECK(cut.unclosedQuote == values.unclosedQuote && cut.size() == values.values.size(),
                       "the cut split gives " + std::to_string(cut.size()) + " values");
            for (qsizetype k = 0; k < cut.size(); ++k) {
                const QString& whole = values.values[k];
                const qsizetype limit = keep[size_t(qMin(k, qsizetype(keep.size()) - 1))];
                const QString expect = limit < 0 ? whole : whole.left(limit);
                FUZZ_CHECK(cut.length(k) == whole.size() && cut.value(k) == expect,
                           "value " + std::to_string(k) + " cut to " + fuzzcheck::Show(cut.value(k).toString()));
            }
        }
        QByteArray rewritten;
        QStringList normalised;
        for (qsizetype k = 0; k < values.values.size(); ++k) {
            const QString& v = values.values[k];
            const QString back = ThroughCodePage(v);
            const CsvValues again = SplitCsvValues(Quoted(v));
            FUZZ_CHECK(!again.unclosedQuote && again.values.size() == 1 && again.values[0] == back,
                       fuzzcheck::Show(v) + " came back as " + ShowList(again.values));
            if (k) rewritten += ',';
            rewritten += Quoted(v);
            normalised << back;
        }
        if (!values.values.isEmpty()) {
            const CsvValues again = SplitCsvValues(rewritten);
            FUZZ_CHECK(!again.unclosedQuote && again.values == normalised,
                       ShowList(normalised) + " came back as " + ShowList(again.values));
        }
    }
    return 0;
}
