// Batch separators, the template name replacement and statement lines.
#include "ScriptText.h"

#include "Cp1251.h"

#include <algorithm>
#include <vector>

qsizetype FindSeparator(QStringView text, qsizetype from) {
    // A plain scan for the line feed that ends "GO\r\n": much quicker than a general substring
    // search on the short batches of a schema script.
    const auto* s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = from + 3; i < n; ++i)
        if (s[i] == u'\n' && s[i - 1] == u'\r' && s[i - 2] == u'O' && s[i - 3] == u'G') return i - 3;
    return -1;
}

int CountSeparators(const QString& script) {
    int count = 0;
    for (qsizetype at = FindSeparator(script, 0); at >= 0; at = FindSeparator(script, at + BatchSeparator.size()))
        ++count;
    return count;
}

ScriptBatches SplitBatches(const QString& script) {
    ScriptBatches result;
    qsizetype pos = 0;
    while (pos < script.size()) {
        const qsizetype at = FindSeparator(script, pos);
        if (at < 0) break;
        result.batches.append(script.mid(pos, at - pos));
        pos = at + BatchSeparator.size();
    }
    result.tail = script.mid(pos);
    return result;
}

QString ReplaceTemplateName(const QString& text, const QString& name, const QString& replacement) {
    if (name.isEmpty() || name.size() > text.size()) return text;
    const QString upperName = cp1251::UpperAnsi(name);
    const auto* un = reinterpret_cast<const char16_t*>(upperName.utf16());
    const qsizetype m = upperName.size();
    // The characters that upper-case to the name's first letter: the letter and its small form.
    // Positions that hold none of them are passed over with a few comparisons.
    std::vector<char16_t> firsts;
    auto consider = [&](char16_t c) {
        if (cp1251::UpperAnsiChar(c) == un[0] && std::find(firsts.begin(), firsts.end(), c) == firsts.end())
            firsts.push_back(c);
    };
    consider(un[0]);
    for (char16_t c : cp1251::kToUnicode) consider(c);
    const bool two = firsts.size() <= 2;
    const char16_t f0 = firsts[0], f1 = firsts.size() > 1 ? firsts[1] : firsts[0];
    auto startsHere = [&](char16_t c) {
        return two ? (c == f0 || c == f1) : std::find(firsts.begin(), firsts.end(), c) != firsts.end();
    };

    const auto* s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    QString out;
    qsizetype pos = 0;
    for (qsizetype i = 0; i + m <= n;) {
        if (!startsHere(s[i])) {
            ++i;
            continue;
        }
        qsizetype k = 1;
        while (k < m && cp1251::UpperAnsiChar(s[i + k]) == un[k]) ++k;
        if (k < m) {
            ++i;
            continue;
        }
        if (out.isNull()) out.reserve(n);
        out.append(QStringView(text).mid(pos, i - pos));
        out.append(replacement);
        pos = i = i + m;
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

// The same lines as StatementLines, written straight from the text: every line break becomes CRLF,
// and a last line without a break gets one.
QString StatementText(QStringView text) {
    const qsizetype n = text.size();
    if (n == 0) return QString();
    const auto* s = reinterpret_cast<const char16_t*>(text.utf16());
    // Most batches already end each line with CRLF: then the text goes as it is.
    bool asIs = s[n - 1] == u'\n';
    for (qsizetype i = 0; asIs && i < n; ++i) {
        if (s[i] == u'\r')
            asIs = i + 1 < n && s[i + 1] == u'\n';
        else if (s[i] == u'\n')
            asIs = i > 0 && s[i - 1] == u'\r';
    }
    if (asIs) return text.toString();

    QString out(2 * n + 2, Qt::Uninitialized);  // room for every character being a lone break
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = d;
    for (qsizetype i = 0; i < n;) {
        const char16_t c = s[i++];
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i < n && s[i] == u'\n') ++i;
            *d++ = u'\r';
            *d++ = u'\n';
        } else {
            *d++ = c;
        }
    }
    if (s[n - 1] != u'\r' && s[n - 1] != u'\n') {
        *d++ = u'\r';
        *d++ = u'\n';
    }
    out.truncate(d - begin);
    return out;
}
