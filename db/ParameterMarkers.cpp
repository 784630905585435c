#include "ParameterMarkers.h"

namespace {

bool IsQuote(QChar c) { return c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`'); }

// Characters that end a marker's name outside quotes.
bool IsNameDelimiter(QChar c) {
    switch (c.unicode()) {
    case ' ':
    case ',':
    case ';':
    case ')':
    case '\r':
    case '\n': return true;
    default: return false;
    }
}

}  // namespace

ParsedStatement ParseParameterMarkers(const QString& text) {
    ParsedStatement result;
    result.odbcText.reserve(text.size());
    // One quoting state, switched by any of the three quote characters.
    bool inQuotes = false;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (IsQuote(c)) {
            inQuotes = !inQuotes;
            result.odbcText += c;
            ++i;
            continue;
        }
        if (c != QLatin1Char(':') || inQuotes) {
            result.odbcText += c;
            ++i;
            continue;
        }
        if (i + 1 < n && text[i + 1] == QLatin1Char(':')) {
            // "::" outside quotes is one literal colon.
            result.odbcText += c;
            i += 2;
            continue;
        }
        // A marker: the name runs to the next delimiter outside quotes; quotes inside it switch
        // the quoting state, which stays switched after the name.
        int end = i + 1;
        while (end < n) {
            const QChar d = text[end];
            if (IsQuote(d)) {
                inQuotes = !inQuotes;
            } else if (!inQuotes && IsNameDelimiter(d)) {
                break;
            }
            ++end;
        }
        QString name = text.mid(i + 1, end - i - 1);
        if (!name.isEmpty() && IsQuote(name.front())) {
            name.remove(0, 1);
            if (!name.isEmpty() && IsQuote(name.back())) name.chop(1);
        }
        result.names << name;
        result.odbcText += QLatin1Char('?');
        i = end;
    }
    return result;
}
