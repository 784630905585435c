// Collations the stand-in knows: their names, the code page of their varchar data and the five
// bytes TDS carries for them, and the conversions of UTF-8 text into and out of those code pages
// (1251, 1252 and UTF-8). Shared by the engine and the TDS side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

struct CollationInfo {
    const char* name;
    int codePage;     // 1251, 1252 or 65001 (UTF-8)
    uint8_t wire[5];  // LCID (20 bits), flags, version, sort id
};

// Collation ids as TypeInfo carries them; 0 is "the database's default", resolved by the engine.
constexpr uint8_t kCyrillicGeneralCiAs = 1;

// The id of a collation by name (without regard to case); 0 when the stand-in does not know it.
uint8_t FindCollation(std::string_view name);
// The collation of an id; 0 and unknown ids give Cyrillic_General_CI_AS.
const CollationInfo& CollationById(uint8_t id);
// Whether the collation compares with case: the _CS_ and binary collations.
bool CollationCaseSensitive(uint8_t id);
// Whether it is a binary collation (_BIN, _BIN2): text compares by its characters' numbers.
bool CollationBinary(uint8_t id);
// The code page of the five collation bytes a client sent (by the UTF-8 flag, the sort id or the
// LCID); 1251 when they name none of the code pages known here.
int CodePageOfWire(const uint8_t* wire);

// Decodes the UTF-8 code point at s[i] and moves i past it; a malformed or cut sequence gives
// U+FFFD and moves i by one byte.
uint32_t NextCodePoint(std::string_view s, size_t& i);
// Appends a code point encoded in UTF-8.
void AppendUtf8(std::string& out, uint32_t c);

// UTF-8 text limited to what the code page holds: other characters become '?'.
std::string LimitToCodePage(std::string_view utf8, int codePage);
// Bytes the text takes in the code page (a character it lacks counts as one byte, '?').
size_t CodePageBytes(std::string_view utf8, int codePage);
// Appends the text encoded in the code page.
void AppendInCodePage(std::string& out, std::string_view utf8, int codePage);
// Text in the code page to UTF-8.
std::string CodePageToUtf8(const uint8_t* data, size_t bytes, int codePage);

}  // namespace standin
