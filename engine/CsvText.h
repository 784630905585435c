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
    QStringView value(qsizetype i) const {
        return QStringView(buffer_).mid(spans_[size_t(i)].first, spans_[size_t(i)].second);
    }
    QString text(qsizetype i) const { return value(i).toString(); }
    // A quoted value lacked its closing quote (the values before it are kept, that one is not).
    bool unclosedQuote = false;

private:
    friend void SplitCsvValuesInto(QByteArrayView line, CsvRow& row);
    QString buffer_;
    std::vector<std::pair<qsizetype, qsizetype>> spans_;  // offset and length in buffer_
};

// Splits a line as SplitCsvValues does, into `row`.
void SplitCsvValuesInto(QByteArrayView line, CsvRow& row);
