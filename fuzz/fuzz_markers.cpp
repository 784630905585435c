// The parameter marker parser of parameterized statements.
// Input: the statement text (UTF-8; invalid sequences become U+FFFD).
// Properties: the parser agrees with a character-by-character state machine written from the rules
// (three quote characters share one quoting state; "::" outside quotes is one colon; a marker's name
// runs to a blank, comma, semicolon, ')', CR, LF or the end, quotes on the way switching the state;
// a leading quote of the name is dropped, then a trailing one); every marker becomes one '?'.
#include "FuzzCheck.h"

#include "ParameterMarkers.h"

#include <cstddef>
#include <cstdint>

namespace {

bool IsQuote(char16_t c) { return c == u'\'' || c == u'"' || c == u'`'; }
bool EndsName(char16_t c) { return c == u' ' || c == u',' || c == u';' || c == u')' || c == u'\r' || c == u'\n'; }

ParsedStatement Reference(const QString& text) {
    ParsedStatement r;
    bool quoted = false, inName = false;
    QString name;
    auto endName = [&] {
        if (!name.isEmpty() && IsQuote(name.front().unicode())) {
            name.remove(0, 1);
            if (!name.isEmpty() && IsQuote(name.back().unicode())) name.chop(1);
        }
        r.names << name;
        r.odbcText += u'?';
        name.clear();
        inName = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (inName) {
            if (IsQuote(c)) {
                quoted = !quoted;
                name += QChar(c);
                continue;
            }
            if (quoted || !EndsName(c)) {
                name += QChar(c);
                continue;
            }
            endName();  // the delimiter itself is ordinary text
        }
        if (IsQuote(c)) {
            quoted = !quoted;
            r.odbcText += QChar(c);
            continue;
        }
        if (c == u':' && !quoted) {
            if (i + 1 < text.size() && text[i + 1] == u':') {
                r.odbcText += u':';
                ++i;
                continue;
            }
            inName = true;
            continue;
        }
        r.odbcText += QChar(c);
    }
    if (inName) endName();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const ParsedStatement got = ParseParameterMarkers(text);
    const ParsedStatement want = Reference(text);
    FUZZ_CHECK(got.odbcText == want.odbcText, fuzzcheck::Show(got.odbcText) + " vs " + fuzzcheck::Show(want.odbcText));
    FUZZ_CHECK(got.names == want.names, std::to_string(got.names.size()) + " vs " + std::to_string(want.names.size()));
    // Each marker (with its name) becomes one '?'; every other '?' of the text stays.
    qsizetype inNames = 0;
    for (const QString& n : got.names) inNames += n.count(u'?');
    FUZZ_CHECK(got.odbcText.count(u'?') == text.count(u'?') - inNames + got.names.size(), fuzzcheck::Show(text));
    if (!text.contains(u':')) FUZZ_CHECK(got.odbcText == text && got.names.isEmpty(), fuzzcheck::Show(text));
    return 0;
}
