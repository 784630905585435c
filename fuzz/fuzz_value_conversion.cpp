// Strict conversion of text values to a parameter's type.
// Input: [type][precision][scale][value as UTF-8].
// Properties, against computations of this file (digit strings, std::from_chars, regular
// expressions and a day count for dates): a value is accepted exactly when its text has an accepted
// form and is in the type's range; an accepted value is the value its text denotes (decimals rounded
// half away from zero to the scale); a refused one raises DatabaseError with the right SQLSTATE and a
// message that names the value (a long one by its first 1,000 characters and its length) and the type.
#include "FuzzCheck.h"

#include "DatabaseError.h"
#include "ValueConversion.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

namespace {

enum class Want { Accept, BadForm, OutOfRange, DateOutOfRange, TooLong };

const char* StateOf(Want w) {
    switch (w) {
    case Want::BadForm: return "22018";
    case Want::OutOfRange: return "22003";
    case Want::DateOutOfRange: return "22008";
    case Want::TooLong: return "22001";
    case Want::Accept: break;
    }
    return "";
}

// Compares two digit strings without leading zeros as numbers.
int CompareDigits(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::string StripZeros(const std::string& d) {
    size_t k = 0;
    while (k + 1 < d.size() && d[k] == '0') ++k;
    return d.substr(k);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}
bool RealDate(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    int64_t yy, mm, dd;
    CivilFromDays(DaysFromCivil(y, m, d), yy, mm, dd);
    return yy == y && mm == m && dd == d;
}

struct Expectation {
    Want want = Want::Accept;
    ConvertedValue value;  // when accepted
    bool checkReal = false;
    bool tinyReal = false;  // a float so small that it underflows: only "accepted, near zero" is known
};

Expectation Integer(const std::string& s, const char* lo, const char* hi) {
    Expectation e;
    static const std::regex form("[+-]?[0-9]+");
    if (!std::regex_match(s, form)) {
        e.want = Want::BadForm;
        return e;
    }
    const bool negative = s[0] == '-';
    const std::string digits = StripZeros(s[0] == '+' || s[0] == '-' ? s.substr(1) : s);
    const bool zero = digits == "0";
    if (negative && !zero ? CompareDigits(digits, lo) > 0 || std::string(lo) == "0" : CompareDigits(digits, hi) > 0) {
        e.want = Want::OutOfRange;
        return e;
    }
    __int128 v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    e.value.kind = ConvertedValue::Kind::Integer;
    e.value.integer = qlonglong(negative ? -v : v);
    return e;
}

Expectation Decimal(const std::string& s, int precision, int scale, const char* moneyLimit) {
    Expectation e;
    static const std::regex form("([+-]?)([0-9]*)(?:\\.([0-9]*))?");
    std::smatch m;
    if (!std::regex_match(s, m, form) || (m[2].length() == 0 && m[3].length() == 0)) {
        e.want = Want::BadForm;
        return e;
    }
    const bool negative = m[1] == "-";
    const std::string whole = m[2], fraction = m[3];
    // The value times 10^scale, truncated, then rounded half away from zero.
    std::string units = whole + fraction.substr(0, std::min<size_t>(fraction.size(), size_t(scale)));
    if (int(fraction.size()) < scale) units += std::string(size_t(scale) - fraction.size(), '0');
    if (units.empty()) units = "0";
    if (int(fraction.size()) > scale && fraction[size_t(scale)] >= '5') {
        int k = int(units.size()) - 1;
        while (k >= 0 && units[size_t(k)] == '9') units[size_t(k--)] = '0';
        if (k < 0)
            units.insert(units.begin(), '1');
        else
            ++units[size_t(k)];
    }
    units = StripZeros(units);
    const std::string padded =
        units.size() < size_t(scale) + 1 ? std::string(size_t(scale) + 1 - units.size(), '0') + units : units;
    const std::string intPart = padded.substr(0, padded.size() - size_t(scale));
    if (intPart != "0" && int(intPart.size()) > precision - scale) {
        e.want = Want::OutOfRange;
        return e;
    }
    if (moneyLimit) {
        // Money is a count of ten-thousandths: the scale here is 4.
        std::string limit = moneyLimit;
        if (negative) {  // one more on the negative side
            int k = int(limit.size()) - 1;
            while (limit[size_t(k)] == '9') limit[size_t(k--)] = '0';
            ++limit[size_t(k)];
        }
        if (CompareDigits(units, limit) > 0) {
            e.want = Want::OutOfRange;
            return e;
        }
    }
    const bool zero = units == "0";
    std::string text = (negative && !zero ? "-" : "") + intPart;
    if (scale > 0) text += "." + padded.substr(padded.size() - size_t(scale));
    e.value.kind = ConvertedValue::Kind::Decimal;
    e.value.text = QString::fromStdString(text);
    return e;
}

// The decimal order of a number in the float form [+-]? digits [. digits] [e [+-] digits]: the power
// of ten of its first significant digit, plus one ("5" is 1, "0.05" is -1). Exponents saturate far
// beyond any double's range, so long digit runs cannot overflow the count.
long long DecimalOrder(const std::string& s) {
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    long long whole = 0, leadingZeros = 0;
    bool significant = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (s[i] != '0') significant = true;
        if (significant) whole = std::min(whole + 1, 1000000LL);
    }
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            if (s[i] != '0') significant = true;
            if (!significant) leadingZeros = std::min(leadingZeros + 1, 1000000LL);
        }
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool minus = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        for (; i < s.size(); ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), 1000000LL);
        if (minus) exponent = -exponent;
    }
    return (whole > 0 ? whole : -leadingZeros) + exponent;
}

Expectation Float(const std::string& s, bool real) {
    Expectation e;
    // [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, matched by hand: a regular
    // expression with two ways to split the digits backtracks far too long on long inputs.
    size_t i = 0;
    auto digits = [&] {
        const size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t mantissa = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa += digits();
    }
    bool ok = mantissa > 0;
    if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        ok = digits() > 0;
    }
    if (!ok || i != s.size()) {
        e.want = Want::BadForm;
        return e;
    }
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    double d = 0;
    const auto r = std::from_chars(first, s.data() + s.size(), d, std::chars_format::general);
    if (r.ptr != s.data() + s.size()) {
        e.want = Want::BadForm;
        return e;
    }
    e.value.kind = ConvertedValue::Kind::Float;
    if (r.ec == std::errc::result_out_of_range) {
        // Either too large (refused) or too small (accepted as a value near zero): tell them apart
        // by the decimal order of the first significant digit, since ".0...04" underflows with no
        // exponent at all and "0.0...01e5" does with a positive one.
        if (DecimalOrder(s) < 0)
            e.tinyReal = true;
        else
            e.want = Want::OutOfRange;
        return e;
    }
    if (real && std::fabs(d) > FLT_MAX) {
        e.want = Want::OutOfRange;
        return e;
    }
    e.checkReal = true;
    e.value.real = d;
    return e;
}

enum class DateKind { Date, DateTime, SmallDateTime, DateTime2 };

Expectation DateTime(const std::string& s, DateKind kind, int fractionDigits) {
    Expectation e;
    e.value.kind = kind == DateKind::Date ? ConvertedValue::Kind::Date : ConvertedValue::Kind::Timestamp;
    static const std::regex dmy("([0-9]{2})\\.([0-9]{2})\\.([0-9]{4})(?: ([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?)?");
    static const std::regex iso(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[ T]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.([0-9]+))?)?)?");
    static const std::regex compact("([0-9]{4})([0-9]{2})([0-9]{2})");
    std::smatch m;
    auto num = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    ConvertedValue& v = e.value;
    bool hasTime = false;
    if (std::regex_match(s, m, dmy)) {
        v.day = num(1);
        v.month = num(2);
        v.year = num(3);
        hasTime = m[4].matched;
        v.hour = num(4);
        v.minute = num(5);
        v.second = num(6);
    } else if (std::regex_match(s, m, iso)) {
        v.year = num(1);
        v.month = num(2);
        v.day = num(3);
        hasTime = m[4].matched;
        v.hour = num(4);
        v.minute = num(5);
        v.second = num(6);
        if (m[7].matched) {
            const std::string f = m[7].str();
            if (int(f.size()) > std::max(3, fractionDigits)) {
                e.want = Want::BadForm;
                return e;
            }
            v.fraction = quint32(std::stoul((f + "000000000").substr(0, 9)));
        }
    } else if (std::regex_match(s, m, compact)) {
        v.year = num(1);
        v.month = num(2);
        v.day = num(3);
    } else {
        e.want = Want::BadForm;
        return e;
    }
    if (hasTime && kind == DateKind::Date) {
        e.want = Want::BadForm;
        return e;
    }
    if (!RealDate(v.year, v.month, v.day) || v.hour > 23 || v.minute > 59 || v.second > 59) {
        e.want = Want::BadForm;
        return e;
    }
    const int64_t day = DaysFromCivil(v.year, v.month, v.day);
    const int64_t second = v.hour * 3600 + v.minute * 60 + v.second;
    int64_t lo = DaysFromCivil(1, 1, 1);
    if (kind == DateKind::DateTime) lo = DaysFromCivil(1753, 1, 1);
    if (kind == DateKind::SmallDateTime) lo = DaysFromCivil(1900, 1, 1);
    bool inRange = day >= lo;
    // The last smalldatetime is 2079-06-06 23:59; from 23:59:30 on it would round past it.
    if (kind == DateKind::SmallDateTime &&
        (day > DaysFromCivil(2079, 6, 6) || (day == DaysFromCivil(2079, 6, 6) && second >= 23 * 3600 + 59 * 60 + 30)))
        inRange = false;
    if (!inRange) e.want = Want::DateOutOfRange;
    return e;
}

struct Case {
    FieldType type;
    Expectation expect;
};

Case Make(uint8_t selector, int precision, int scale, const std::string& s, qsizetype utf16Length) {
    Case c;
    FieldType& t = c.type;
    auto set = [&](short sqlType, qulonglong size, short digits, const char* name) {
        t.sqlType = sqlType;
        t.columnSize = size;
        t.decimalDigits = digits;
        t.typeName = QString::fromLatin1(name);
    };
    switch (selector % 18) {
    case 0:
        set(SQL_TINYINT, 3, 0, "tinyint");
        c.expect = Integer(s, "0", "255");
        break;
    case 1:
        set(SQL_SMALLINT, 5, 0, "smallint");
        c.expect = Integer(s, "32768", "32767");
        break;
    case 2:
        set(SQL_INTEGER, 10, 0, "int");
        c.expect = Integer(s, "2147483648", "2147483647");
        break;
    case 3:
        set(SQL_BIGINT, 19, 0, "");
        c.expect = Integer(s, "9223372036854775808", "9223372036854775807");
        break;
    case 4: {
        set(SQL_BIT, 1, 0, "bit");
        std::string lower = s;
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        c.expect.value.kind = ConvertedValue::Kind::Bit;
        if (s == "1" || lower == "true")
            c.expect.value.integer = 1;
        else if (s == "0" || lower == "false")
            c.expect.value.integer = 0;
        else
            c.expect.want = Want::BadForm;
        break;
    }
    case 5:
        set(SQL_DECIMAL, qulonglong(precision), short(scale), "decimal");
        c.expect = Decimal(s, precision, scale, nullptr);
        break;
    case 6:
        set(SQL_NUMERIC, qulonglong(precision), short(scale), "");
        c.expect = Decimal(s, precision, scale, nullptr);
        break;
    case 7:
        set(SQL_DECIMAL, 19, 4, "money");
        c.expect = Decimal(s, 19, 4, "9223372036854775807");
        break;
    case 8:
        set(SQL_DECIMAL, 10, 4, "smallmoney");
        c.expect = Decimal(s, 10, 4, "2147483647");
        break;
    case 9:
        set(SQL_FLOAT, 53, 0, "float");
        c.expect = Float(s, false);
        break;
    case 10:
        set(SQL_REAL, 24, 0, "real");
        c.expect = Float(s, true);
        break;
    case 11:
        set(SQL_TYPE_DATE, 10, 0, "date");
        c.expect = DateTime(s, DateKind::Date, 0);
        break;
    case 12:
        set(SQL_TYPE_TIMESTAMP, 23, 3, "datetime");
        c.expect = DateTime(s, DateKind::DateTime, 3);
        break;
    case 13:
        set(SQL_TYPE_TIMESTAMP, 16, 0, "smalldatetime");
        c.expect = DateTime(s, DateKind::SmallDateTime, 0);
        break;
    case 14:
        set(SQL_TYPE_TIMESTAMP, 27, 7, "datetime2");
        c.expect = DateTime(s, DateKind::DateTime2, 7);
        break;
    case 15:
    case 16: {
        const qulonglong n = qulonglong(precision);
        set(selector % 18 == 15 ? SQL_VARCHAR : SQL_WVARCHAR, n, 0, selector % 18 == 15 ? "varchar" : "nvarchar");
        c.expect.value.kind = ConvertedValue::Kind::Text;
        c.expect.value.text = QString::fromStdString(s);
        if (qulonglong(utf16Length) > n) c.expect.want = Want::TooLong;
        break;
    }
    default:
        set(SQL_WVARCHAR, 0, 0, "nvarchar");
        c.expect.value.kind = ConvertedValue::Kind::Text;
        c.expect.value.text = QString::fromStdString(s);
        break;
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Values longer than this say nothing new and only slow the regular expressions down.
    if (size < 3 || size > 3 + 512) return 0;
    const uint8_t selector = data[0];
    const int precision = 1 + data[1] % 38;
    const int scale = data[2] % (precision + 1);
    // The value as the conversion sees it; the computations here work on its UTF-8 form, in which
    // every character that matters (digits, signs, separators) is a single byte.
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));
    const std::string s = value.toStdString();
    const Case c = Make(selector, precision, scale, s, value.size());
    const std::string where = c.type.displayName().toStdString() + " " + fuzzcheck::Show(value);

    std::optional<ConvertedValue> got;
    try {
        got = ConvertParameterValue(value, c.type);
    } catch (const DatabaseError& e) {
        FUZZ_CHECK(c.expect.want != Want::Accept, "refused: " + where + ": " + e.message().toStdString());
        FUZZ_CHECK(e.sqlState() == QLatin1String(StateOf(c.expect.want)),
                   where + ": state " + e.sqlState().toStdString() + ", expected " + StateOf(c.expect.want));
        // A value of more than 1,000 characters is named by its first 1,000 and its length.
        const QString shown = value.size() <= 1000 ? value + QLatin1Char('\'')
                                                   : value.left(1000) + QStringLiteral("… (всего символов: ") +
                                                         QString::number(value.size()) + QStringLiteral(")'");
        FUZZ_CHECK(e.message().contains(QLatin1Char('\'') + shown),
                   where + ": message lacks the value: " + fuzzcheck::Show(e.message()));
        FUZZ_CHECK(e.message().contains(c.type.displayName()),
                   where + ": message lacks the type: " + fuzzcheck::Show(e.message()));
        return 0;
    }
    FUZZ_CHECK(c.expect.want == Want::Accept,
               "accepted, expected " + std::string(StateOf(c.expect.want)) + ": " + where);
    const ConvertedValue& w = c.expect.value;
    const ConvertedValue& v = *got;
    FUZZ_CHECK(v.kind == w.kind, where);
    switch (w.kind) {
    case ConvertedValue::Kind::Integer:
    case ConvertedValue::Kind::Bit:
        FUZZ_CHECK(v.integer == w.integer,
                   where + ": " + std::to_string(v.integer) + " vs " + std::to_string(w.integer));
        break;
    case ConvertedValue::Kind::Decimal:
        FUZZ_CHECK(v.text == w.text, where + ": " + fuzzcheck::Show(v.text) + " vs " + fuzzcheck::Show(w.text));
        break;
    case ConvertedValue::Kind::Float:
        if (c.expect.tinyReal)
            FUZZ_CHECK(std::fabs(v.real) < DBL_MIN, where);
        else
            FUZZ_CHECK(v.real == w.real, where + ": " + std::to_string(v.real) + " vs " + std::to_string(w.real));
        break;
    case ConvertedValue::Kind::Date:
    case ConvertedValue::Kind::Timestamp:
        FUZZ_CHECK(v.year == w.year && v.month == w.month && v.day == w.day && v.hour == w.hour &&
                       v.minute == w.minute && v.second == w.second && v.fraction == w.fraction,
                   where);
        break;
    case ConvertedValue::Kind::Text: FUZZ_CHECK(v.text == value, where); break;
    }
    return 0;
}
