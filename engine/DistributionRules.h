// The rules a distribution file must meet to be installed, applied alike by the installation stages
// and by the distribution check, so that the check refuses a file exactly where a run would: how a
// file is read and how large it may be, which bytes and encodings it may hold, and which lines of a
// table file hold a row that can be stored.
#pragma once

#include "CsvText.h"
#include "FieldType.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <vector>

// The most bytes base.sql or one table file may hold (the shipped files hold well under 1 MB).
inline constexpr qint64 kDistributionFileLimit = qint64(256) * 1024 * 1024;

// Reads a distribution file into bytes. Empty when read; otherwise the reason, and *opened (when
// given) tells whether the file could at least be opened. A file larger than
// kDistributionFileLimit is refused; a pipe or device is read to its end, but never past the limit,
// and opening it never waits for a writer.
QString ReadDistributionFile(const QString& path, QByteArray& bytes, bool* opened = nullptr);

// How many characters of a value messages, the detail box and the log show.
inline constexpr qsizetype kShownValueLength = 1000;
// A value as they show it: up to kShownValueLength characters as it is; a longer one cut there and
// followed by its whole length (length: the value's whole length when `value` holds only its
// first characters; -1: value's own).
QString ShownValue(QStringView value, qsizetype length = -1);

// A line of a file that breaks a rule: its number (1-based; 0: none) and what is wrong with it.
struct LineProblem {
    qsizetype line = 0;
    QString what;
    bool found() const { return line > 0; }
    // "Файл <file>, строка <line>: <what>."
    QString inFile(const QString& file) const;
};

// The first line of the schema script that a run cannot execute as code page 1251 text: a UTF-8
// byte order mark at its start, a line that is valid UTF-8 with characters of more than one byte,
// a NUL (the driver would end the batch there) or the byte 0x98 (code page 1251 has no character
// for it).
LineProblem ScriptTextProblem(QByteArrayView bytes);
// The same for a table file, whose every line is looked at before any row is sent (a NUL ends the
// text and is not looked for).
LineProblem DataTextProblem(const CsvLines& lines);

// What the loader knows of a table's columns, in the header's order: how many there are, their
// names, and how many characters each can hold (-1: no limit known).
struct TableColumns {
    QStringList names;
    std::vector<qsizetype> capacity;
    qsizetype count() const { return names.size(); }
    // How much of each value a split keeps (CsvRow): a limited column's value up to its capacity
    // and no less than ShownValue shows; a value past the last column only as much as is shown.
    std::vector<qsizetype> keep() const;
};

// How many characters a column of this type holds as the loader's checks see it: n of a text type
// of limited length, -1 for any other type (whose values are checked by their own conversion).
qsizetype ColumnCapacity(const FieldType& type);

// Splits a data line into `row` (with the columns' keep()) and says why the row cannot be stored:
// an unclosed quote, more or fewer values than columns, or a value longer than its column can
// hold (naming the column and the value's length). Empty when it can; an empty line holds no row
// and is no problem.
QString DataRowProblem(QByteArrayView line, CsvRow& row, const TableColumns& columns,
                       const std::vector<qsizetype>& keep);

// The capacities of the columns named in header, as the schema script's CREATE TABLE of the table
// declares them: n of char(n), varchar(n), nchar(n) and nvarchar(n); -1 for other types, (max),
// and columns or tables the script does not declare.
std::vector<qsizetype> DeclaredCapacities(const QString& script, const QString& table, const QStringList& header);
