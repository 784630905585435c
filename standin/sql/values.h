// SQL Server's data types inside the engine: typed values, conversions between types with SQL
// Server's rules and error messages, comparison without regard to case, and
// the text forms of numbers and dates.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine.h"

namespace standin::sql {

// How far an error reaches: the statement only, the rest of the batch, or the whole batch before
// anything of it runs (a compile error).
enum class Abort : uint8_t { Statement, Batch, Compile };

// An error with SQL Server's number, class, state and text, thrown inside the engine.
struct SqlError : std::runtime_error {
    Message msg;
    Abort abort;
    SqlError(int32_t number, uint8_t cls, uint8_t state, std::string text, Abort a = Abort::Statement)
        : std::runtime_error(text), abort(a) {
        msg.number = number;
        msg.cls = cls;
        msg.state = state;
        msg.text = std::move(text);
    }
};

// A value together with the type it has.
struct Typed {
    Value v;
    TypeInfo t;
};

// Session settings that conversions and comparisons depend on.
struct ConvOptions {
    bool ansiWarnings = true;   // off: strings are truncated silently
    char dateOrder[4] = "mdy";  // order of numeric date parts in text: mdy, dmy, ymd, ...
    uint8_t collation = 1;      // the current database's collation: what varchar text of no other takes
};

// The type's name as SQL Server writes it in messages ("int", "nvarchar", "numeric").
std::string typeName(const TypeInfo& t);
// The type as declared: "varchar(40)", "decimal(10,2)", "int".
std::string typeDeclaration(const TypeInfo& t);

bool isInteger(Type t);
bool isExactNumeric(Type t);  // decimal, numeric, money, smallmoney
bool isString(Type t);
bool isUnicode(Type t);
bool isDateTime(Type t);

// Converts v (of type from) to type to. Throws SqlError with SQL Server's number and text when
// the value does not convert (245, 8114, 8115, 241, 242, 8152, ...).
Value convert(const Value& v, const TypeInfo& from, const TypeInfo& to, const ConvOptions& opt);

// Compares two non-null values after bringing them to the type of higher precedence.
// Strings compare without regard to case and trailing blanks. Returns <0, 0, >0.
int compare(const Typed& a, const Typed& b, const ConvOptions& opt);
// Compares two values of the same type (both non-null): used for sorting and keys. Strings
// compare as the collation (an id of collation.h) does: 0 and _CI_ ones without regard to case,
// _CS_ ones with case (a lower-case letter before its capital), binary ones by character numbers.
int compareSame(const Value& a, const Value& b, uint8_t collation = 0);
// The collation a comparison of a and b takes: the one a string operand carries, else fallback
// (the current database's).
uint8_t comparisonCollation(const TypeInfo& a, const TypeInfo& b, uint8_t fallback);
// The type that two operands are brought to (data type precedence).
TypeInfo commonType(const TypeInfo& a, const TypeInfo& b);

// The value as SQL Server would print it inside a message: 12, 12.50, abc, 2024-01-02 00:00:00.000.
std::string displayValue(const Value& v, const TypeInfo& t);

// Text helpers.
std::string foldCase(const std::string& utf8);  // lower case, Latin and Cyrillic
// Case-insensitive equality of identifiers: without case (foldCase), without trailing blanks.
bool sameName(const std::string& a, const std::string& b);
std::string withoutTrailingBlanks(const std::string& name);
// Trailing blanks dropped and, unless the collation compares with case, folded: equal keys for
// equal strings.
std::string collationKey(const std::string& utf8, uint8_t collation = 0);
std::string upperAscii(std::string s);
size_t utf16Length(const std::string& utf8);
size_t charLength(const std::string& utf8);

// Decimal text of unscaled/10^scale.
std::string decimalText(__int128 unscaled, int scale);
std::string int128Text(__int128 v);
// Days since 0001-01-01 of a calendar date, and back.
int64_t daysFromCivil(int y, int m, int d);
void civilFromDays(int64_t days, int& y, int& m, int& d);
bool validDate(int y, int m, int d);

}  // namespace standin::sql
