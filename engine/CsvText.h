// The reference data files: their lines and the values of a line. A file is kept as its bytes
// (code page 1251); lines are found once as offsets and decoded only when used, so a large file is
// never held twice.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

// The lines of a file's text. The text ends at its first NUL byte. Lines end at CRLF, a lone CR or a
// lone LF; a line break at the very end starts no further line; a last line without a break is
// still a line.
class CsvLines {
public:
    CsvLines() = default;
    // Takes the file's bytes and finds its lines. Throws std::length_error for a text of 4 GiB or more.
    explicit CsvLines(QByteArray bytes);

    qsizetype count() const { return qsizetype(starts_.size()) - (starts_.empty() ? 0 : 1); }
    // The bytes of line i (0-based), without its line break.
    QByteArrayView bytes(qsizetype i) const;
    // Line i decoded from code page 1251.
    QString text(qsizetype i) const;

private:
    QByteArray bytes_;
    qsizetype textSize_ = 0;
    std::vector<std::uint32_t> starts_;  // start of each line, then the end of the text
};

// The values of one line, split by the loader's rules: leading characters of codes 1 to 32 skipped;
// a value in double quotes runs to the next lone double quote (a pair stands for one quote); an
// unquoted value runs to the next comma or character of code 32 or below; blanks, tabs and one comma
// separate values; a comma that is the last character of the line adds an empty value.
struct CsvValues {
    // Decoded values; an empty value (quoted or not) is an empty string.
    QStringList values;
    // A quoted value lacked its closing quote (the values up to it are kept, that one is not).
    bool unclosedQuote = false;
};
CsvValues SplitCsvValues(QByteArrayView line);

// The values of one line held in one reusable buffer: splitting a line reuses the storage of the
// previous one, so a large file is split without an allocation per value.
class CsvRow {
public:
    qsizetype size() const { return qsizetype(spans_.size()); }
    bool isEmpty() const { return spans_.empty(); }
    // The value (only its first characters when the split kept no more of it: see length()).
    QStringView value(qsizetype i) const {
        return QStringView(buffer_).mid(spans_[size_t(i)].first, spans_[size_t(i)].second);
    }
    QString text(qsizetype i) const { return value(i).toString(); }
    // The value's whole length in characters, also when fewer were kept.
    qsizetype length(qsizetype i) const { return lengths_.empty() ? spans_[size_t(i)].second : lengths_[size_t(i)]; }
    // Whether value(i) is the whole value.
    bool whole(qsizetype i) const { return length(i) == spans_[size_t(i)].second; }
    // A quoted value lacked its closing quote (the values before it are kept, that one is not).
    bool unclosedQuote = false;

private:
    friend void SplitCsvValuesInto(QByteArrayView line, CsvRow& row, const std::vector<qsizetype>* keep);
    QString buffer_;
    std::vector<std::pair<qsizetype, qsizetype>> spans_;  // offset and length in buffer_
    std::vector<qsizetype> lengths_;                      // whole lengths, when some value was cut
};

// Splits a line as SplitCsvValues does, into `row`. With `keep`, value i is decoded only up to
// (*keep)[i] characters (values past the end of keep: up to its last entry; a negative entry: no
// limit), so that a huge value in a line costs no more memory than the line's bytes; its whole
// length is still counted.
void SplitCsvValuesInto(QByteArrayView line, CsvRow& row, const std::vector<qsizetype>* keep = nullptr);
