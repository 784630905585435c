// Batch splitting and the template name replacement of the schema script runner.
// Input: [name length][name][replacement length][replacement][script], all code page 1251.
// Properties: the batches, each followed by the separator, then the tail give back the script; the
// separator count equals the number of batches; no batch or tail holds a separator; the replacement
// equals a plain left-to-right scan that compares letters upper-cased by the code page's rules; the
// text sent for each batch is its lines, each followed by CRLF.
#include "FuzzCheck.h"

#include "Cp1251.h"
#include "ScriptText.h"

#include <cstddef>
#include <cstdint>

namespace {

// Upper-casing of the code page's letters, written from the code page's table: a-z, Cyrillic
// а-я, the letters U+0451..U+045F that the code page has (ё, ђ, ѓ, є, ѕ, і, ї, ј, љ, њ, ћ, ќ, ў, џ)
// and ґ.
char16_t Upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return char16_t(c - 32);
    if (c >= 0x0430 && c <= 0x044F) return char16_t(c - 0x20);
    if (c >= 0x0451 && c <= 0x045F && c != 0x045D) return char16_t(c - 0x50);
    if (c == 0x0491) return 0x0490;
    return c;
}

bool SameIgnoringCase(const QString& text, qsizetype at, const QString& name) {
    for (qsizetype k = 0; k < name.size(); ++k)
        if (Upper(text[at + k].unicode()) != Upper(name[k].unicode())) return false;
    return true;
}

QString ReferenceReplace(const QString& text, const QString& name, const QString& replacement) {
    if (name.isEmpty()) return text;
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        if (i + name.size() <= text.size() && SameIgnoringCase(text, i, name)) {
            out += replacement;
            i += name.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

QString Take(const uint8_t*& data, size_t& size, size_t maxLength) {
    if (size == 0) return {};
    size_t n = data[0] % (maxLength + 1);
    ++data;
    --size;
    if (n > size) n = size;
    QString s = cp1251::Decode(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(n)));
    data += n;
    size -= n;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString name = Take(data, size, 12);
    const QString replacement = Take(data, size, 12);
    const QString script = cp1251::Decode(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));

    const ScriptBatches split = SplitBatches(script);
    QString joined;
    for (const QString& b : split.batches) {
        FUZZ_CHECK(!b.contains(BatchSeparator), fuzzcheck::Show(b));
        joined += b + BatchSeparator;
    }
    FUZZ_CHECK(!split.tail.contains(BatchSeparator), fuzzcheck::Show(split.tail));
    joined += split.tail;
    FUZZ_CHECK(joined == script, fuzzcheck::Show(joined) + " vs " + fuzzcheck::Show(script));
    FUZZ_CHECK(CountSeparators(script) == split.batches.size(),
               std::to_string(CountSeparators(script)) + " vs " + std::to_string(split.batches.size()));

    const QString replaced = ReplaceTemplateName(script, name, replacement);
    const QString expected = ReferenceReplace(script, name, replacement);
    FUZZ_CHECK(replaced == expected, "name " + fuzzcheck::Show(name) + " replacement " + fuzzcheck::Show(replacement) +
                                         ": " + fuzzcheck::Show(replaced) + " vs " + fuzzcheck::Show(expected));
    // The runner replaces batch by batch: each batch's replacement must match the scan as well.
    // The text sent for a batch is its lines, each followed by CRLF.
    for (const QString& b : split.batches) {
        const QString r = ReplaceTemplateName(b, name, replacement);
        FUZZ_CHECK(r == ReferenceReplace(b, name, replacement), fuzzcheck::Show(b));
        QString lines;
        for (const QString& line : StatementLines(b)) lines += line + QStringLiteral("\r\n");
        FUZZ_CHECK(StatementText(b) == lines, fuzzcheck::Show(b) + ": " + fuzzcheck::Show(StatementText(b)));
    }
    return 0;
}
