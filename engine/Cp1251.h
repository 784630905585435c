// The Windows Cyrillic code page (1251): decoding bytes to text, encoding text back, and the code
// page's upper-casing (Latin and Cyrillic letters), with a table of our own so that the result does
// not depend on how Qt or the system locale was built.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>

namespace cp1251 {

// The character each byte stands for. The one unassigned byte (0x98) maps to U+FFFD.
extern const std::array<char16_t, 256> kToUnicode;
inline char16_t ToUnicode(unsigned char byte) { return kToUnicode[byte]; }
// Decodes bytes; every byte gives exactly one character.
QString Decode(QByteArrayView bytes);
// Decodes into an existing string, reusing its storage when it is not shared.
void DecodeInto(QString& out, const char* data, qsizetype size);
// Encodes text; a character the code page lacks becomes '?'.
QByteArray Encode(const QString& text);
// Whether the code page has the character.
bool HasCharacter(QChar ch);
// Upper-cases by the code page's rules: a-z and the Cyrillic lower-case letters of the code page
// (including ё, ў, і, ї, є, ґ and the Serbian and Macedonian letters) become their capitals; every other
// character, including characters the code page lacks, stays as it is. Never changes the length.
QString UpperAnsi(const QString& text);
// The same for one character.
char16_t UpperAnsiChar(char16_t ch);

}  // namespace cp1251
