#include "ParameterMarkers.h"

#include <gtest/gtest.h>

namespace {

struct MarkerCase {
    const char* name;
    QString text;
    QString odbcText;
    QStringList names;
};

class ParameterMarkersTest : public testing::TestWithParam<MarkerCase> {};

TEST_P(ParameterMarkersTest, FindsMarkers) {
    const MarkerCase& c = GetParam();
    const ParsedStatement parsed = ParseParameterMarkers(c.text);
    EXPECT_EQ(parsed.odbcText.toStdString(), c.odbcText.toStdString());
    EXPECT_EQ(parsed.names.join(QLatin1Char('|')).toStdString(), c.names.join(QLatin1Char('|')).toStdString());
    EXPECT_EQ(parsed.names.size(), c.names.size());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ParameterMarkersTest,
    testing::Values(
        MarkerCase{"NoMarkers", "SELECT 1", "SELECT 1", {}},
        MarkerCase{
            "LoaderInsert", "INSERT INTO kopf (A,B) SELECT :A,:B", "INSERT INTO kopf (A,B) SELECT ?,?", {"A", "B"}},
        // A blank after a comma of the header: the marker is nameless and the name follows as an alias.
        MarkerCase{
            "NamelessAfterBlank", "INSERT INTO t (A, B) SELECT :A,: B", "INSERT INTO t (A, B) SELECT ?,? B", {"A", ""}},
        MarkerCase{"NamelessAtEnd", "SELECT :", "SELECT ?", {""}},
        MarkerCase{"RepeatedNameIsOwnParameter", "SELECT :a, :a", "SELECT ?, ?", {"a", "a"}},
        MarkerCase{"DelimitersEndTheName", "f(:a);:b\r:c\n:d):e", "f(?);?\r?\n?)?", {"a", "b", "c", "d", "e"}},
        MarkerCase{"OtherCharactersBelongToTheName", "x=:a+1 :b.c", "x=? ?", {"a+1", "b.c"}},
        MarkerCase{"DoubledColonIsOneColon", "SELECT '1'::x, a::b", "SELECT '1':x, a:b", {}},
        MarkerCase{"DoubledColonInQuotesKept", "SELECT 'a::b', :c", "SELECT 'a::b', ?", {"c"}},
        MarkerCase{"DoubledColonOutsideQuotes", "SELECT a::b, :c", "SELECT a:b, ?", {"c"}},
        MarkerCase{"ColonInApostrophes", "SELECT ':a', :b", "SELECT ':a', ?", {"b"}},
        MarkerCase{"ColonInDoubleQuotes", "SELECT \":a\" FROM t WHERE x=:b", "SELECT \":a\" FROM t WHERE x=?", {"b"}},
        MarkerCase{"ColonInBackquotes", "SELECT `:a`, :b", "SELECT `:a`, ?", {"b"}},
        // One quoting state for all three characters: a double quote closes what an apostrophe opened.
        MarkerCase{"QuoteCharactersShareOneState", "SELECT 'a\" :b, ':c'", "SELECT 'a\" ?, ':c'", {"b"}},
        MarkerCase{"QuotedNameGoesOverDelimiters", "SELECT :\"a b, c\", 1", "SELECT ?, 1", {"a b, c"}},
        MarkerCase{"QuotedNameKeepsInnerQuoteWhenLastIsNot", "x=:'ab'c d", "x=? d", {"ab'c"}},
        MarkerCase{"QuoteInsideNameSwitchesQuoting", "x=:a'b c' d", "x=? d", {"a'b c'"}},
        MarkerCase{"OpenQuoteNameRunsToTheEnd", "x=:' y, z", "x=?", {" y, z"}},
        MarkerCase{"LoneQuoteName", "x=:'", "x=?", {""}}, MarkerCase{"TripleColon", "a:::b", "a:?", {"b"}},
        MarkerCase{"ColonAfterMarker", "x=:a:b", "x=?", {"a:b"}},
        MarkerCase{"CyrillicName", QString::fromUtf8("SELECT :имя,:b"), "SELECT ?,?", {QString::fromUtf8("имя"), "b"}},
        MarkerCase{"QuestionMarkUntouched", "SELECT '?', :a", "SELECT '?', ?", {"a"}}),
    [](const testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

}  // namespace
