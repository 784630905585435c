// Checks of the distribution files that need no server: encoding, line ends, the value counts of
// every data row, the header names, and the shape of the schema script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "distribution_text.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reads the delivered files as raw bytes and checks them in layers, from the splitter and UTF-8
// helpers that later checks lean on, through bytes and line ends, to rows against headers and the
// script's structure. The reference table list drives the data checks and supplies the csv names,
// so a table added there is covered without new tests. Tests share no state: one that needs a file
// reads it again, so order does not matter. The last schema test joins both sides, comparing the
// script's column lists and identity columns with the csv headers and the list.
std::string PathOf(const std::string& file) { return dist::DistributionDir() + "/" + file; }

std::vector<std::string> AllFiles() {
    std::vector<std::string> files = {"base.sql"};
    for (const auto& t : dist::ReferenceTables()) files.push_back(std::string(t.name) + ".csv");
    return files;
}

// The value splitter of these tests must itself follow the file format, or the row counts below
// prove nothing.
TEST(ValueSplitting, FollowsTheFileFormat) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> values;
    };
    // Blanks separate values just as commas do, but blanks beside a comma add no value of their
    // own: "  a , b" gives two. The end of the line is the subtle part: "a," gives two values, the
    // second empty, while "a, \t" gives one, so trailing blanks can change a row's count.
    const std::vector<Case> cases = {
        {"plain", "a,b,c", {"a", "b", "c"}},
        {"empty line", "", {}},
        {"blanks only", " \t ", {}},
        {"empty between commas", "a,,b", {"a", "", "b"}},
        {"blank between commas", "a, ,b", {"a", "", "b"}},
        {"comma first", ",a", {"", "a"}},
        {"comma last", "a,", {"a", ""}},
        {"comma then blanks at end", "a, \t", {"a"}},
        {"blank separates", "Иван Петров", {"Иван", "Петров"}},
        {"quoted blank and comma", "\"Иван Петров, мл.\",x", {"Иван Петров, мл.", "x"}},
        {"doubled quotes", "\"форма \"\"6\"\"\"", {"форма \"6\""}},
        {"two quotes alone", "a,\"\",b", {"a", "", "b"}},
        {"quote inside unquoted", "a\"b,c", {"a\"b", "c"}},
        {"quoted then text", "\"a\"b", {"a", "b"}},
        {"leading blanks skipped", "  a , b", {"a", "b"}},
    };
    for (const auto& c : cases) {
        auto r = dist::SplitValues(c.line);
        EXPECT_EQ(r.values, c.values) << c.name;
        EXPECT_FALSE(r.unclosedQuote) << c.name;
    }
    EXPECT_TRUE(dist::SplitValues("a,\"open").unclosedQuote);
}

TEST(Utf8Check, TellsUtf8FromCp1251) {
    EXPECT_TRUE(dist::IsValidUtf8("plain ascii"));
    EXPECT_TRUE(dist::IsValidUtf8("\xD0\x90\xD0\xB1"));  // "Аб" in UTF-8
    // 0xC0 can never start a UTF-8 sequence, and 0xE1 is outside the continuation range 0x80 to
    // 0xBF.
    EXPECT_FALSE(dist::IsValidUtf8("\xC0\xE1"));         // "Аб" in cp1251
    EXPECT_FALSE(dist::IsValidUtf8("\xD0"));             // cut short
}

class EveryFile : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryFile, IsCp1251WithCrlfLines) {
    const std::string bytes = dist::ReadFile(PathOf(GetParam()));
    // Stops here on an empty file, because the size minus two used at the end would wrap round.
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.compare(0, 3, "\xEF\xBB\xBF"), 0) << "byte-order mark";
    // The zero byte is built with a length, since a literal "\0" would turn into an empty string,
    // which every text contains.
    EXPECT_THAT(bytes, Not(HasSubstr(std::string(1, '\0')))) << "zero byte";

    bool cyrillic = false;
    // In code page 1251 the letters А to я fill 0xC0 to 0xFF. The unsigned type matters: as a
    // signed char these bytes would be negative and the comparison would fail.
    for (unsigned char c : bytes) cyrillic = cyrillic || c >= 0xC0;
    EXPECT_TRUE(cyrillic) << "no Cyrillic letters";
    EXPECT_FALSE(dist::IsValidUtf8(bytes)) << "reads as UTF-8";
    bool mapped = false;
    dist::DecodeCp1251(bytes, &mapped);
    EXPECT_TRUE(mapped) << "a byte with no character in code page 1251";

    // CR and LF are checked from both sides, so "\r\r\n" fails at its first CR and a bare "\n" at
    // the LF. A broken line end stops the test, while other control characters are each reported
    // and the scan goes on.
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = bytes[i];
        if (c == '\r') {
            ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "lone CR at byte " << i;
        } else if (c == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "lone LF at byte " << i;
        } else if (c < 32 && c != '\t') {
            ADD_FAILURE() << "control character " << int(c) << " at byte " << i;
        }
    }
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << "last line without a line end";
}

INSTANTIATE_TEST_SUITE_P(Distribution, EveryFile, ::testing::ValuesIn(AllFiles()), [](const auto& info) {
    std::string n = info.param;
    // Test names may hold only letters, digits and underscores, so "base.sql" becomes "base_sql".
    for (char& c : n)
        if (c == '.') c = '_';
    return n;
});

class EveryDataFile : public ::testing::TestWithParam<dist::TableEntry> {};

TEST_P(EveryDataFile, RowsHaveTheHeadersValueCount) {
    const std::string table = GetParam().name;
    const auto lines = dist::SplitCrlfLines(dist::ReadFile(PathOf(table + ".csv")));
    ASSERT_GE(lines.size(), 2u) << "no data rows";

    // The header goes into statements unchanged: plain column names and commas only.
    const auto header = dist::SplitValues(lines[0]).values;
    // Matched against the raw line, because the splitter would accept more: "id, name" splits into
    // two good values but fails here on the blank.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("[A-Za-z_][A-Za-z0-9_]*(,[A-Za-z_][A-Za-z0-9_]*)*"))) << lines[0];
    EXPECT_EQ(std::set<std::string>(header.begin(), header.end()).size(), header.size()) << "a column named twice";

    for (size_t i = 1; i < lines.size(); ++i) {
        const auto row = dist::SplitValues(lines[i]);
        EXPECT_FALSE(row.unclosedQuote) << table << " line " << i + 1;
        EXPECT_EQ(row.values.size(), header.size()) << table << " line " << i + 1 << ": " << lines[i];
        for (const auto& v : row.values) {
            // An empty value has no first or last character to look at.
            if (v.empty()) continue;
            EXPECT_TRUE(static_cast<unsigned char>(v.front()) > 32 && static_cast<unsigned char>(v.back()) > 32)
                << table << " line " << i + 1 << ": value with outer blanks [" << v << "]";
        }
    }
}

// The identity tables carry their identity values: a first column "id", filled and unique.
class IdentityTable : public ::testing::TestWithParam<dist::TableEntry> {};

TEST_P(IdentityTable, CarriesItsIds) {
    const std::string table = GetParam().name;
    const auto lines = dist::SplitCrlfLines(dist::ReadFile(PathOf(table + ".csv")));
    ASSERT_EQ(dist::SplitValues(lines[0]).values.at(0), "id");
    std::set<long> ids;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string v = dist::SplitValues(lines[i]).values.at(0);
        // Must stop before the conversion below, which throws on text without digits. Refusing
        // leading zeros also gives each id a single spelling.
        ASSERT_TRUE(std::regex_match(v, std::regex("[1-9][0-9]*"))) << table << " line " << i + 1;
        EXPECT_TRUE(ids.insert(std::stol(v)).second) << table << ": id " << v << " twice";
    }
}

// Selects by the same switch that the schema test compares with the script's identity columns.
std::vector<dist::TableEntry> IdentityTables() {
    std::vector<dist::TableEntry> out;
    for (const auto& t : dist::ReferenceTables())
        if (t.identity) out.push_back(t);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Distribution, EveryDataFile, ::testing::ValuesIn(dist::ReferenceTables()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Distribution, IdentityTable, ::testing::ValuesIn(IdentityTables()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaScript, BatchesEndWithGoLines) {
    const std::string script = dist::ReadFile(PathOf("base.sql"));
    ASSERT_GE(script.size(), 4u);
    EXPECT_EQ(script.substr(script.size() - 4), "GO\r\n");
    // A reverse search from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(script.rfind("USE [VelmVUS2]\r\nGO\r\n", 0), 0u) << "does not begin with USE [VelmVUS2]";

    // Every separator is a whole line GO; a name or comment ending in GO would cut a batch.
    for (size_t at = script.find("GO\r\n"); at != std::string::npos; at = script.find("GO\r\n", at + 4))
        EXPECT_TRUE(at == 0 || script.compare(at - 2, 2, "\r\n") == 0) << "separator inside a line at byte " << at;

    const auto batches = dist::SplitBatches(script);
    EXPECT_GE(batches.size(), 40u);
    EXPECT_LE(batches.size(), 120u);
    for (size_t i = 0; i < batches.size(); ++i) {
        bool text = false;
        // A byte above 32 counts as text, so a batch of only blanks and line ends fails.
        for (char c : batches[i]) text = text || static_cast<unsigned char>(c) > 32;
        EXPECT_TRUE(text) << "empty batch " << i + 1;
    }
}

TEST(SchemaScript, NamesTheTemplateDatabaseInTwoLetterCases) {
    const std::string script = dist::ReadFile(PathOf("base.sql"));
    const std::string name = "velmvus2";
    std::set<std::string> spellings;
    // Slides a window of eight bytes over the script and keeps each distinct spelling whose ASCII
    // lower case equals the name.
    for (size_t i = 0; i + name.size() <= script.size(); ++i) {
        std::string s = script.substr(i, name.size());
        std::string low = s;
        for (char& c : low)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (low == name) spellings.insert(s);
    }
    EXPECT_TRUE(spellings.count("VelmVUS2"));
    // With a single spelling, a replacement that respects letter case would go unnoticed.
    EXPECT_GE(spellings.size(), 2u) << "the template name appears in one letter case only";
}

// Each reference table is created in the script with exactly its file's columns, in order.
TEST(SchemaScript, CreatesEveryReferenceTableWithItsHeaderColumns) {
    const std::string script = dist::ReadFile(PathOf("base.sql"));
    for (const auto& t : dist::ReferenceTables()) {
        const std::string table = t.name;
        const auto header = dist::SplitValues(dist::SplitCrlfLines(dist::ReadFile(PathOf(table + ".csv")))[0]).values;
        const std::string head = "CREATE TABLE [dbo].[" + table + "](\r\n";
        size_t at = script.find(head);
        ASSERT_NE(at, std::string::npos) << table;
        size_t end = script.find("\r\nGO\r\n", at);
        std::string body = script.substr(at + head.size(), end - at - head.size());
        std::vector<std::string> cols;
        bool identity = false;
        for (const auto& line : dist::SplitCrlfLines(body)) {
            std::smatch m;
            // Only column lines match: "\t[id] [int] IDENTITY(1,1) NOT NULL," yields "id" and sets
            // the identity flag, while a line starting with CONSTRAINT is passed over.
            if (std::regex_match(line, m, std::regex("\t\\[([A-Za-z0-9_]+)\\] \\[[a-z]+\\].*"))) {
                cols.push_back(m[1]);
                identity = identity || line.find("IDENTITY(") != std::string::npos;
            }
        }
        EXPECT_EQ(cols, header) << table;
        // SQL Server refuses explicit identity values unless IDENTITY_INSERT is on, and refuses to
        // turn it on for a table without an identity column, so a wrong switch breaks the load
        // either way.
        EXPECT_EQ(identity, t.identity) << table << ": identity column and load switch disagree";
    }
}

}  // namespace
