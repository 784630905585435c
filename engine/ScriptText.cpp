// Batch separators, the template name replacement and statement lines.
#include "ScriptText.h"

#include "Cp1251.h"

int CountSeparators(const QString& script) {
    int count = 0;
    for (qsizetype at = script.indexOf(BatchSeparator); at >= 0;
         at = script.indexOf(BatchSeparator, at + BatchSeparator.size()))
        ++count;
    return count;
}

ScriptBatches SplitBatches(const QString& script) {
    ScriptBatches result;
    qsizetype pos = 0;
    while (pos < script.size()) {
        const qsizetype at = script.indexOf(BatchSeparator, pos);
        if (at < 0) break;
        result.batches.append(script.mid(pos, at - pos));
        pos = at + BatchSeparator.size();
    }
    result.tail = script.mid(pos);
    return result;
}

QString ReplaceTemplateName(const QString& text, const QString& name, const QString& replacement) {
    if (name.isEmpty()) return text;
    // Upper-casing keeps every character in its place, so positions in the upper-cased copy are
    // positions in the text.
    const QString upperText = cp1251::UpperAnsi(text);
    const QString upperName = cp1251::UpperAnsi(name);
    QString out;
    qsizetype pos = 0;
    for (qsizetype at = upperText.indexOf(upperName); at >= 0;
         at = upperText.indexOf(upperName, pos)) {
        if (out.isNull()) out.reserve(text.size());
        out.append(QStringView(text).mid(pos, at - pos));
        out.append(replacement);
        pos = at + name.size();
    }
    if (pos == 0) return text;
    out.append(QStringView(text).mid(pos));
    return out;
}

QStringList StatementLines(const QString& text) {
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != u'\r' && text[end] != u'\n') ++end;
        lines.append(text.mid(start, end - start));
        if (end < n) end += (text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ? 2 : 1;
        start = end;
    }
    return lines;
}

QString StatementText(const QString& text) { return StatementText(QStringView(text)); }

// The same lines as StatementLines, appended straight from the text without a list in between.
QString StatementText(QStringView text) {
    QString out;
    out.reserve(text.size() + text.size() / 16 + 2);
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != u'\r' && text[end] != u'\n') ++end;
        out.append(text.mid(start, end - start));
        out.append(QStringLiteral("\r\n"));
        if (end < n) end += (text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ? 2 : 1;
        start = end;
    }
    return out;
}
