// Pure text work of the schema script runner: the batch separator, the template database name and
// the statement object's line breaking.
#pragma once

#include <QString>
#include <QStringList>

// The batch separator: capital G, capital O, carriage return, line feed; found anywhere in the text.
inline const QString BatchSeparator = QStringLiteral("GO\r\n");

// Position of the first separator at or after `from`, or -1.
qsizetype FindSeparator(QStringView text, qsizetype from);

// Number of separators in the text, each search starting right after the previous separator.
int CountSeparators(const QString& script);

// The batches of a script: the texts before each separator (possibly empty), and the text after the
// last separator, which never runs.
struct ScriptBatches {
    QStringList batches;
    QString tail;
};
ScriptBatches SplitBatches(const QString& script);

// Replaces every occurrence of `name` in `text` by `replacement`. Letter case is ignored by the
// upper-casing rules of code page 1251; occurrences are found from left to right without overlap,
// and the inserted text is not searched again.
QString ReplaceTemplateName(const QString& text, const QString& name, const QString& replacement);

// The lines a statement object holds for a text: broken at CRLF, a lone CR or a lone LF; a line break
// at the very end starts no further line; an empty text has no lines.
QStringList StatementLines(const QString& text);
// The text the statement object sends: its lines, each followed by CRLF.
QString StatementText(const QString& text);
QString StatementText(QStringView text);
