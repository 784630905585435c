// Reading the distribution files the way the installation reads them, written for these tests
// only: code page 1251 decoding, CRLF lines, the comma-separated value rules, batch cutting and
// the replacement of the template database name.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dist {

// The folder with base.sql and the twenty data files ($VELM_DISTRIBUTION_DIR overrides it).
std::string DistributionDir();
// The whole file as bytes; throws std::runtime_error when it cannot be read.
std::string ReadFile(const std::string& path);

// The twenty reference tables in load order, with their identity switch.
struct TableEntry {
    const char* name;
    bool identity;
};
const std::vector<TableEntry>& ReferenceTables();
// Test output names the table.
inline void PrintTo(const TableEntry& t, std::ostream* os) { *os << t.name; }

// Code page 1251 to UTF-16. Byte 0x98 has no character in the code page: *ok is cleared.
std::u16string DecodeCp1251(const std::string& bytes, bool* ok = nullptr);
// True when the bytes are well-formed UTF-8 (ASCII alone counts as UTF-8).
bool IsValidUtf8(const std::string& bytes);
std::string Utf16ToUtf8(const std::u16string& s);

// Splits text whose every line ends in CR LF into its lines (without the line ends).
std::vector<std::string> SplitCrlfLines(const std::string& text);

// One line split into values: blanks and control characters separate like commas, quoted values
// may hold them, "" inside quotes is one quote, an empty value means NULL.
struct SplitLine {
    std::vector<std::string> values;
    bool unclosedQuote = false;
};
SplitLine SplitValues(const std::string& line);

// The batches of a script: text between separators "GO\r\n"; text after the last one is dropped.
std::vector<std::string> SplitBatches(const std::string& script);
// Replaces every occurrence of `from` (ASCII letters compared without case) by `to`.
std::string ReplaceNoCase(const std::string& text, const std::string& from, const std::string& to);

}  // namespace dist
