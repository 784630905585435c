// Conversions, comparisons and text forms of SQL Server's data types (see values.h).
#include "values.h"

#include "collation.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace standin::sql {

namespace {

uint32_t foldCodePoint(uint32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
    if (cp == 0x490) return 0x491;
    return cp;
}

[[noreturn]] void fail(int number, uint8_t cls, uint8_t state, const std::string& text, Abort a) {
    throw SqlError(number, cls, state, text, a);
}

std::string trimBlanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

__int128 pow10(int n) {
    __int128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

int digitCount(__int128 v) {
    if (v < 0) v = -v;
    int n = 0;
    while (v > 0) {
        ++n;
        v /= 10;
    }
    return n;
}

// Rescales unscaled/10^from to 10^to, rounding half away from zero.
__int128 rescale(__int128 v, int from, int to) {
    if (to >= from) return v * pow10(to - from);
    __int128 div = pow10(from - to);
    __int128 q = v / div, r = v % div;
    if (r < 0) r = -r;
    if (r * 2 >= div) q += v < 0 ? -1 : 1;
    return q;
}

// Parses "[+-]digits[.digits]" exactly. Returns false for anything else.
bool parseDecimalText(const std::string& text, __int128& unscaled, int& scale, int& intDigits) {
    std::string s = trimBlanks(text);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    __int128 v = 0;
    int digits = 0, frac = 0;
    bool dot = false, any = false;
    intDigits = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        any = true;
        if (digits == 0 && c == '0' && !dot) continue;  // leading zeros
        if (digits >= 38) {
            if (!dot) return intDigits = 99, unscaled = 0, scale = 0, true;  // too many integer digits
            continue;  // drop excess fraction digits (rounding ignored)
        }
        v = v * 10 + (c - '0');
        ++digits;
        if (dot)
            ++frac;
        else
            ++intDigits;
    }
    if (!any) return false;
    unscaled = neg ? -v : v;
    scale = frac;
    return true;
}

bool parseIntegerText(const std::string& text, bool& overflow, int64_t& out) {
    std::string s = trimBlanks(text);
    overflow = false;
    if (s.empty()) {
        out = 0;
        return true;
    }
    size_t i = 0;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') {
        neg = s[i] == '-';
        ++i;
    }
    if (i >= s.size()) return false;
    __int128 v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        if (v > (__int128)std::numeric_limits<int64_t>::max() + 1) overflow = true;
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) overflow = true;
    out = overflow ? 0 : static_cast<int64_t>(v);
    return true;
}

bool intRange(Type t, __int128 v) {
    switch (t) {
    case Type::TinyInt: return v >= 0 && v <= 255;
    case Type::SmallInt: return v >= -32768 && v <= 32767;
    case Type::Int: return v >= INT32_MIN && v <= INT32_MAX;
    default: return v >= INT64_MIN && v <= INT64_MAX;
    }
}

const int64_t kNanosPerDay = 86400LL * 1000000000LL;

struct DateParts {
    int y = 1900, m = 1, d = 1;
    int64_t nanos = 0;
    int fracDigits = 0;
};

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Parses a time "hh:mm[:ss[.f...]] [AM|PM]". Returns false when malformed; out-of-range parts
// are reported through *range.
bool parseTimeText(std::string s, DateParts& p, bool* range) {
    s = trimBlanks(s);
    int ampm = 0;
    if (s.size() >= 2) {
        std::string tail = upperAscii(s.substr(s.size() - 2));
        if (tail == "AM" || tail == "PM") {
            ampm = tail == "AM" ? 1 : 2;
            s = trimBlanks(s.substr(0, s.size() - 2));
        }
    }
    int h = 0, mi = 0, sec = 0;
    int64_t frac = 0;
    int fd = 0;
    size_t i = 0;
    auto num = [&](int& out, int maxDigits) {
        size_t b = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && (int)(i - b) < maxDigits) ++i;
        if (i == b) return false;
        out = std::stoi(s.substr(b, i - b));
        return true;
    };
    if (!num(h, 2)) return false;
    if (i >= s.size() || s[i] != ':') {
        if (ampm && i == s.size()) {
            mi = 0;
        } else
            return false;
    } else {
        ++i;
        if (!num(mi, 2)) return false;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!num(sec, 2)) return false;
            if (i < s.size() && (s[i] == '.' || s[i] == ':')) {
                ++i;
                size_t b = i;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
                fd = static_cast<int>(i - b);
                if (fd == 0 || fd > 9) return false;
                frac = std::stoll(s.substr(b, fd));
                for (int k = fd; k < 9; ++k) frac *= 10;
            }
        }
    }
    if (i != s.size()) return false;
    if (ampm) {
        if (h < 1 || h > 12) {
            *range = true;
            return true;
        }
        if (h == 12) h = 0;
        if (ampm == 2) h += 12;
    }
    if (h > 23 || mi > 59 || sec > 59) {
        *range = true;
        return true;
    }
    p.nanos = ((h * 60LL + mi) * 60 + sec) * 1000000000LL + frac;
    p.fracDigits = fd;
    return true;
}

int expandYear(int y, size_t digits) {
    if (digits <= 2) return y < 50 ? 2000 + y : 1900 + y;
    return y;
}

// Parses the text forms SQL Server accepts for dates and times. Returns false when the text is
// malformed; *range is set when it is well-formed but names no valid date or time.
bool parseDateTimeText(const std::string& text, const ConvOptions& opt, DateParts& p, bool* range) {
    *range = false;
    std::string s = trimBlanks(text);
    if (s.empty()) {
        p = DateParts{};
        return true;
    }  // '' is 1900-01-01
    std::string datePart = s, timePart;
    bool isoT = false;
    size_t sp = s.find(' ');
    size_t tpos = s.find('T');
    if (tpos != std::string::npos && tpos >= 8 && (sp == std::string::npos || tpos < sp)) {
        datePart = s.substr(0, tpos);
        timePart = s.substr(tpos + 1);
        isoT = true;
    } else if (sp != std::string::npos) {
        datePart = s.substr(0, sp);
        timePart = s.substr(sp + 1);
    }
    if (datePart.find(':') != std::string::npos) {  // time only
        if (!timePart.empty() && !isoT) {
            // "10:00 PM" arrives split at the blank
            timePart = datePart + " " + timePart;
        } else
            timePart = datePart;
        p.y = 1900;
        p.m = 1;
        p.d = 1;
        return parseTimeText(timePart, p, range);
    }
    int y, m, d;
    if (allDigits(datePart) && (datePart.size() == 8 || datePart.size() == 6)) {
        if (datePart.size() == 8) {
            y = std::stoi(datePart.substr(0, 4));
            m = std::stoi(datePart.substr(4, 2));
            d = std::stoi(datePart.substr(6, 2));
        } else {
            y = expandYear(std::stoi(datePart.substr(0, 2)), 2);
            m = std::stoi(datePart.substr(2, 2));
            d = std::stoi(datePart.substr(4, 2));
        }
        if (isoT) return false;
    } else {
        char sep = 0;
        for (char c : datePart)
            if (c == '-' || c == '/' || c == '.') {
                sep = c;
                break;
            }
        if (!sep) return false;
        std::string parts[3];
        int n = 0;
        size_t b = 0;
        for (size_t i = 0; i <= datePart.size(); ++i) {
            if (i == datePart.size() || datePart[i] == sep) {
                if (n >= 3) return false;
                parts[n++] = datePart.substr(b, i - b);
                b = i + 1;
            }
        }
        if (n != 3) return false;
        for (auto& x : parts)
            if (!allDigits(x) || x.size() > 4) return false;
        if (parts[0].size() == 4) {  // year first: y-m-d
            y = std::stoi(parts[0]);
            m = std::stoi(parts[1]);
            d = std::stoi(parts[2]);
            if (std::string(opt.dateOrder) == "ydm") std::swap(m, d);
        } else {
            if (isoT) return false;
            std::string order = opt.dateOrder;
            int v[3] = {std::stoi(parts[0]), std::stoi(parts[1]), std::stoi(parts[2])};
            size_t yLen = 4;
            y = m = d = 0;
            for (int k = 0; k < 3; ++k) {
                char c = order[k];
                if (c == 'y') {
                    y = v[k];
                    yLen = parts[k].size();
                } else if (c == 'm')
                    m = v[k];
                else
                    d = v[k];
            }
            y = expandYear(y, yLen);
        }
    }
    p.y = y;
    p.m = m;
    p.d = d;
    p.nanos = 0;
    if (!validDate(y, m, d)) {
        *range = true;
        return true;
    }
    if (!timePart.empty()) return parseTimeText(timePart, p, range);
    return true;
}

// Rounds a time of day to the precision of the type, carrying into the next day.
void roundTime(Type t, int scale, DateTimeValue& dt) {
    int64_t n = dt.nanos;
    if (t == Type::Date)
        n = 0;
    else if (t == Type::DateTime) {
        int64_t ticks = (n * 3 + 5000000) / 10000000;  // 1/300 s, half up
        n = static_cast<int64_t>(std::llround(ticks * 10000000.0 / 3.0));
    } else if (t == Type::SmallDateTime) {
        int64_t minute = 60LL * 1000000000LL;
        n = (n + minute / 2 - 1000000) / minute * minute;  // 29.999 s rounds up
    } else {
        int64_t unit = 1;
        for (int k = scale; k < 9; ++k) unit *= 10;
        n = (n + unit / 2) / unit * unit;
    }
    if (n >= kNanosPerDay) {
        n -= kNanosPerDay;
        int64_t days = daysFromCivil(dt.year, dt.month, dt.day) + 1;
        civilFromDays(days, dt.year, dt.month, dt.day);
    }
    dt.nanos = n;
}

bool dateInRange(Type t, const DateTimeValue& dt) {
    if (dt.year < 1 || dt.year > 9999) return false;
    if (t == Type::DateTime) return dt.year >= 1753;
    if (t == Type::SmallDateTime) {
        if (dt.year < 1900) return false;
        int64_t days = daysFromCivil(dt.year, dt.month, dt.day);
        return days <= daysFromCivil(2079, 6, 6);
    }
    return true;
}

std::string dateTimeText(const DateTimeValue& dt, Type t, int scale) {
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt.year, dt.month, dt.day);
    std::string s = buf;
    if (t == Type::Date) return s;
    int64_t secs = dt.nanos / 1000000000LL;
    int64_t frac = dt.nanos % 1000000000LL;
    snprintf(buf, sizeof buf, " %02d:%02d:%02d", (int)(secs / 3600), (int)(secs / 60 % 60), (int)(secs % 60));
    s += buf;
    int digits = t == Type::DateTime ? 3 : t == Type::SmallDateTime ? 0 : scale;
    if (digits > 0) {
        snprintf(buf, sizeof buf, "%09lld", (long long)frac);
        std::string f = buf;
        if (t == Type::DateTime) {
            // rounded to milliseconds as SQL Server prints 1/300 s
            long long ms = (frac + 500000) / 1000000;
            snprintf(buf, sizeof buf, "%03lld", ms > 999 ? 999 : ms);
            f = buf;
        }
        s += "." + f.substr(0, digits);
    }
    return s;
}

// "Jan  1 2024 12:00AM": the default text form of datetime and smalldatetime.
std::string legacyDateTimeText(const DateTimeValue& dt) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t mins = dt.nanos / 60000000000LL;
    int h = static_cast<int>(mins / 60), mi = static_cast<int>(mins % 60);
    char buf[64];
    snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d%s", months[dt.month - 1], dt.day, dt.year,
             h % 12 == 0 ? 12 : h % 12, mi, h < 12 ? "AM" : "PM");
    return buf;
}

std::string floatText(double f) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.15g", f);
    return buf;
}

int rank(Type t) {
    switch (t) {
    case Type::DateTime2: return 30;
    case Type::DateTime: return 29;
    case Type::SmallDateTime: return 28;
    case Type::Date: return 27;
    case Type::Float: return 26;
    case Type::Real: return 25;
    case Type::Decimal:
    case Type::Numeric: return 24;
    case Type::Money: return 23;
    case Type::SmallMoney: return 22;
    case Type::BigInt: return 21;
    case Type::Int: return 20;
    case Type::SmallInt: return 19;
    case Type::TinyInt: return 18;
    case Type::Bit: return 17;
    case Type::NText: return 16;
    case Type::Text: return 15;
    case Type::NVarChar: return 14;
    case Type::NChar: return 13;
    case Type::VarChar: return 12;
    case Type::Char: return 11;
    }
    return 0;
}

int intPrecision(Type t) {
    switch (t) {
    case Type::TinyInt: return 3;
    case Type::SmallInt: return 5;
    case Type::Int: return 10;
    case Type::BigInt: return 19;
    case Type::Bit: return 1;
    default: return 0;
    }
}

std::string valueText(const Value& v, const TypeInfo& t) {
    switch (v.kind) {
    case Value::Kind::Null: return "";
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Float: return floatText(v.f);
    case Value::Kind::Decimal: return decimalText(v.dec, v.scale);
    case Value::Kind::String: return v.s;
    case Value::Kind::DateTime:
        if (t.type == Type::DateTime || t.type == Type::SmallDateTime) return legacyDateTimeText(v.dt);
        return dateTimeText(v.dt, t.type, t.type == Type::DateTime2 ? t.scale : 0);
    }
    return "";
}

}  // namespace

std::string typeName(const TypeInfo& t) {
    switch (t.type) {
    case Type::Int: return "int";
    case Type::SmallInt: return "smallint";
    case Type::TinyInt: return "tinyint";
    case Type::BigInt: return "bigint";
    case Type::Bit: return "bit";
    case Type::Decimal: return "decimal";
    case Type::Numeric: return "numeric";
    case Type::Float: return "float";
    case Type::Real: return "real";
    case Type::Money: return "money";
    case Type::SmallMoney: return "smallmoney";
    case Type::Char: return "char";
    case Type::VarChar: return "varchar";
    case Type::NChar: return "nchar";
    case Type::NVarChar: return "nvarchar";
    case Type::Text: return "text";
    case Type::NText: return "ntext";
    case Type::DateTime: return "datetime";
    case Type::SmallDateTime: return "smalldatetime";
    case Type::Date: return "date";
    case Type::DateTime2: return "datetime2";
    }
    return "?";
}

std::string typeDeclaration(const TypeInfo& t) {
    std::string n = typeName(t);
    switch (t.type) {
    case Type::Decimal:
    case Type::Numeric: return n + "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case Type::Char:
    case Type::VarChar:
    case Type::NChar:
    case Type::NVarChar: return n + "(" + (t.length < 0 ? std::string("max") : std::to_string(t.length)) + ")";
    case Type::DateTime2: return n + "(" + std::to_string(t.scale) + ")";
    default: return n;
    }
}

bool isInteger(Type t) { return t == Type::Int || t == Type::SmallInt || t == Type::TinyInt || t == Type::BigInt; }
bool isExactNumeric(Type t) {
    return t == Type::Decimal || t == Type::Numeric || t == Type::Money || t == Type::SmallMoney;
}
bool isString(Type t) {
    return t == Type::Char || t == Type::VarChar || t == Type::NChar || t == Type::NVarChar || t == Type::Text ||
           t == Type::NText;
}
bool isUnicode(Type t) { return t == Type::NChar || t == Type::NVarChar || t == Type::NText; }
bool isDateTime(Type t) {
    return t == Type::DateTime || t == Type::SmallDateTime || t == Type::Date || t == Type::DateTime2;
}

std::string upperAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

std::string foldCase(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        AppendUtf8(out, foldCodePoint(NextCodePoint(s, i)));
    }
    return out;
}

std::string withoutTrailingBlanks(const std::string& name) {
    size_t n = name.size();
    while (n > 0 && name[n - 1] == ' ') --n;
    return name.substr(0, n);
}

// Names compare as strings do: trailing blanks do not count, and a name keeps its own as written.
bool sameName(const std::string& name1, const std::string& name2) {
    size_t n1 = name1.size(), n2 = name2.size();
    if ((n1 && name1[n1 - 1] == ' ') || (n2 && name2[n2 - 1] == ' '))
        return sameName(withoutTrailingBlanks(name1), withoutTrailingBlanks(name2));
    const std::string& a = name1;
    const std::string& b = name2;
    if (a.size() == b.size()) {
        bool ascii = true;
        for (size_t i = 0; i < a.size(); ++i) {
            unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
            if (x >= 0x80 || y >= 0x80) {
                ascii = false;
                break;
            }
            if (x != y && std::tolower(x) != std::tolower(y)) return false;
        }
        if (ascii) return true;
    }
    return foldCase(a) == foldCase(b);
}

std::string collationKey(const std::string& s, uint8_t collation) {
    std::string f = collation && CollationCaseSensitive(collation) ? s : foldCase(s);
    while (!f.empty() && f.back() == ' ') f.pop_back();
    return f;
}

namespace {

// Under a _CS_ collation strings equal but for case order a lower-case letter before its capital.
int caseOrder(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        uint32_t x = NextCodePoint(a, i), y = NextCodePoint(b, j);
        if (x == y) continue;
        return foldCodePoint(x) == x ? -1 : 1;  // the one that folds to itself is the lower-case one
    }
    return 0;
}

}  // namespace

uint8_t comparisonCollation(const TypeInfo& a, const TypeInfo& b, uint8_t fallback) {
    if (isString(a.type) && a.collation) return a.collation;
    if (isString(b.type) && b.collation) return b.collation;
    return fallback;
}

size_t utf16Length(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = NextCodePoint(s, i);
        n += cp >= 0x10000 ? 2 : 1;
    }
    return n;
}

size_t charLength(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string int128Text(__int128 v) {
    if (v == 0) return "0";
    bool neg = v < 0;
    std::string d;
    while (v != 0) {
        int r = static_cast<int>(v % 10);
        d += static_cast<char>('0' + (r < 0 ? -r : r));
        v /= 10;
    }
    if (neg) d += '-';
    return std::string(d.rbegin(), d.rend());
}

std::string decimalText(__int128 unscaled, int scale) {
    bool neg = unscaled < 0;
    std::string d = int128Text(neg ? -unscaled : unscaled);
    if (scale > 0) {
        if ((int)d.size() <= scale) d = std::string(scale - d.size() + 1, '0') + d;
        d.insert(d.size() - scale, ".");
    }
    return neg ? "-" + d : d;
}

int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 719162;  // days since 0001-01-01
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468 - 719162;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

bool validDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int md = days[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) md = 29;
    return d <= md;
}

TypeInfo commonType(const TypeInfo& a, const TypeInfo& b) {
    const TypeInfo& hi = rank(a.type) >= rank(b.type) ? a : b;
    const TypeInfo& lo = &hi == &a ? b : a;
    TypeInfo r = hi;
    r.nullable = a.nullable || b.nullable;
    r.identity = false;
    if (hi.type == Type::Decimal || hi.type == Type::Numeric) {
        int ls = 0, lp = 0;
        if (lo.type == Type::Decimal || lo.type == Type::Numeric) {
            ls = lo.scale;
            lp = lo.precision;
        } else if (isInteger(lo.type) || lo.type == Type::Bit)
            lp = intPrecision(lo.type);
        else if (lo.type == Type::Money || lo.type == Type::SmallMoney) {
            ls = 4;
            lp = 19;
        }
        int scale = std::max(hi.scale, ls);
        int whole = std::max(hi.precision - hi.scale, lp - ls);
        r.scale = scale;
        r.precision = std::min(38, whole + scale);
    } else if (isString(hi.type) && isString(lo.type)) {
        if (hi.length >= 0 && lo.length >= 0)
            r.length = std::max(hi.length, lo.length);
        else
            r.length = -1;
    }
    return r;
}

Value convert(const Value& v, const TypeInfo& from, const TypeInfo& to, const ConvOptions& opt) {
    if (v.isNull()) return v;
    const std::string fromName = typeName(from);
    const Abort batch = Abort::Batch;
    switch (to.type) {
    case Type::Int:
    case Type::SmallInt:
    case Type::TinyInt:
    case Type::BigInt: {
        __int128 x = 0;
        switch (v.kind) {
        case Value::Kind::Int:
            x = v.i;
            if (!intRange(to.type, x)) {
                if (to.type == Type::Int || to.type == Type::BigInt || from.type == Type::BigInt)
                    fail(8115, 16, 2,
                         "Arithmetic overflow error converting expression to data type " + typeName(to) + ".",
                         Abort::Statement);
                fail(220, 16, 2,
                     "Arithmetic overflow error for data type " + typeName(to) + ", value = " + std::to_string(v.i) +
                         ".",
                     Abort::Statement);
            }
            break;
        case Value::Kind::Decimal:
            x = v.dec / pow10(v.scale);  // truncates toward zero
            if (!intRange(to.type, x))
                fail(8115, 16, 2, "Arithmetic overflow error converting expression to data type " + typeName(to) + ".",
                     Abort::Statement);
            break;
        case Value::Kind::Float: {
            double t = std::trunc(v.f);
            if (!(t >= -9.3e18 && t <= 9.3e18) || !intRange(to.type, static_cast<__int128>(t)))
                fail(8115, 16, 2, "Arithmetic overflow error converting expression to data type " + typeName(to) + ".",
                     Abort::Statement);
            x = static_cast<__int128>(t);
            break;
        }
        case Value::Kind::String: {
            bool overflow;
            int64_t r;
            if (!parseIntegerText(v.s, overflow, r)) {
                fail(245, 16, 1,
                     "Conversion failed when converting the " + fromName + " value '" + v.s + "' to data type " +
                         typeName(to) + ".",
                     batch);
            }
            if (overflow || !intRange(to.type, r)) {
                if (to.type == Type::BigInt)
                    fail(8114, 16, 5, "Error converting data type " + fromName + " to bigint.", batch);
                std::string internal = to.type == Type::Int ? "int" : to.type == Type::SmallInt ? "INT2" : "INT1";
                fail(to.type == Type::Int ? 248 : 244, 16, 1,
                     "The conversion of the " + fromName + " value '" + v.s + "' overflowed an " + internal +
                         " column. Use a larger integer column.",
                     batch);
            }
            x = r;
            break;
        }
        case Value::Kind::DateTime:
            fail(257, 16, 3,
                 "Implicit conversion from data type " + fromName + " to " + typeName(to) +
                     " is not allowed. Use the CONVERT function to run this query.",
                 batch);
        default: break;
        }
        return Value::integer(static_cast<int64_t>(x));
    }
    case Type::Bit: {
        switch (v.kind) {
        case Value::Kind::Int: return Value::integer(v.i != 0);
        case Value::Kind::Decimal: return Value::integer(v.dec != 0);
        case Value::Kind::Float: return Value::integer(v.f != 0);
        case Value::Kind::String: {
            std::string u = upperAscii(trimBlanks(v.s));
            if (u == "TRUE") return Value::integer(1);
            if (u == "FALSE") return Value::integer(0);
            bool overflow;
            int64_t r;
            if (parseIntegerText(v.s, overflow, r) && !overflow) return Value::integer(r != 0);
            __int128 un;
            int sc, id;
            if (parseDecimalText(v.s, un, sc, id) && !u.empty()) return Value::integer(un != 0);
            fail(245, 16, 1,
                 "Conversion failed when converting the " + fromName + " value '" + v.s + "' to data type bit.", batch);
        }
        default:
            fail(257, 16, 3,
                 "Implicit conversion from data type " + fromName +
                     " to bit is not allowed. Use the CONVERT function to run this query.",
                 batch);
        }
    }
    case Type::Decimal:
    case Type::Numeric:
    case Type::Money:
    case Type::SmallMoney: {
        bool money = to.type == Type::Money || to.type == Type::SmallMoney;
        int scale = money ? 4 : to.scale;
        int precision = money ? (to.type == Type::Money ? 19 : 10) : to.precision;
        std::string target = money ? typeName(to) : "numeric";
        __int128 un = 0;
        switch (v.kind) {
        case Value::Kind::Int: un = static_cast<__int128>(v.i) * pow10(scale); break;
        case Value::Kind::Decimal: un = rescale(v.dec, v.scale, scale); break;
        case Value::Kind::Float: {
            if (!std::isfinite(v.f) || std::fabs(v.f) >= 1e38)
                fail(8115, 16, 2, "Arithmetic overflow error converting float to data type " + target + ".",
                     Abort::Statement);
            char buf[64];
            snprintf(buf, sizeof buf, "%.15f", v.f);
            __int128 u;
            int sc, id;
            parseDecimalText(buf, u, sc, id);
            if (id > 38)
                fail(8115, 16, 2, "Arithmetic overflow error converting float to data type " + target + ".",
                     Abort::Statement);
            un = rescale(u, sc, scale);
            break;
        }
        case Value::Kind::String: {
            __int128 u;
            int sc, id;
            std::string s = v.s;
            if (money) {
                std::string t = trimBlanks(s);
                if (!t.empty() && (t[0] == '$')) t = t.substr(1);
                s = t;
                if (trimBlanks(s).empty()) {
                    un = 0;
                    break;
                }
            }
            if (!parseDecimalText(s, u, sc, id)) {
                if (money)
                    fail(235, 16, 0, "Cannot convert a char value to money. The char value has incorrect syntax.",
                         batch);
                fail(8114, 16, 5, "Error converting data type " + fromName + " to " + target + ".", batch);
            }
            if (id > 38)
                fail(8115, 16, 2, "Arithmetic overflow error converting " + fromName + " to data type " + target + ".",
                     Abort::Statement);
            un = rescale(u, sc, scale);
            if (digitCount(un) > precision)
                fail(8115, 16, 2, "Arithmetic overflow error converting " + fromName + " to data type " + target + ".",
                     Abort::Statement);
            break;
        }
        case Value::Kind::DateTime:
            fail(257, 16, 3,
                 "Implicit conversion from data type " + fromName + " to " + typeName(to) +
                     " is not allowed. Use the CONVERT function to run this query.",
                 batch);
        default: break;
        }
        bool over = digitCount(un) > precision;
        if (to.type == Type::Money) over = un > (__int128)INT64_MAX || un < (__int128)INT64_MIN;
        if (to.type == Type::SmallMoney) over = un > (__int128)INT32_MAX || un < (__int128)INT32_MIN;
        if (over) {
            std::string src = v.kind == Value::Kind::Int       ? "int"
                              : v.kind == Value::Kind::Decimal ? "numeric"
                              : v.kind == Value::Kind::Float   ? "float"
                                                               : fromName;
            if (money)
                fail(8115, 16, 2, "Arithmetic overflow error converting expression to data type " + typeName(to) + ".",
                     Abort::Statement);
            fail(8115, 16, 2, "Arithmetic overflow error converting " + src + " to data type numeric.",
                 Abort::Statement);
        }
        return Value::decimal(un, scale);
    }
    case Type::Float:
    case Type::Real: {
        double f = 0;
        switch (v.kind) {
        case Value::Kind::Int: f = static_cast<double>(v.i); break;
        case Value::Kind::Decimal: f = std::strtod(decimalText(v.dec, v.scale).c_str(), nullptr); break;
        case Value::Kind::Float: f = v.f; break;
        case Value::Kind::String: {
            std::string s = trimBlanks(v.s);
            if (s.empty()) {
                f = 0;
                break;
            }
            char* end = nullptr;
            f = std::strtod(s.c_str(), &end);
            bool hex = s.find_first_of("xXnN") != std::string::npos;  // no hex, inf or nan forms
            if (end != s.c_str() + s.size() || hex)
                fail(8114, 16, 5, "Error converting data type " + fromName + " to " + typeName(to) + ".", batch);
            if (!std::isfinite(f))
                fail(8115, 16, 2, "Arithmetic overflow error converting expression to data type " + typeName(to) + ".",
                     Abort::Statement);
            break;
        }
        case Value::Kind::DateTime:
            fail(257, 16, 3,
                 "Implicit conversion from data type " + fromName + " to " + typeName(to) +
                     " is not allowed. Use the CONVERT function to run this query.",
                 batch);
        default: break;
        }
        if (to.type == Type::Real) {
            if (std::fabs(f) > 3.40282346638528859e38)
                fail(8115, 16, 2, "Arithmetic overflow error converting expression to data type real.",
                     Abort::Statement);
            f = static_cast<double>(static_cast<float>(f));
        }
        return Value::real(f);
    }
    case Type::Char:
    case Type::VarChar:
    case Type::NChar:
    case Type::NVarChar:
    case Type::Text:
    case Type::NText: {
        std::string s = v.kind == Value::Kind::String ? v.s : valueText(v, from);
        bool unicode = isUnicode(to.type);
        // Narrow text is held in its collation's code page: what that lacks becomes '?', and its
        // length is that of the bytes (two for a Cyrillic letter under UTF-8).
        int codePage = CollationById(to.collation ? to.collation : opt.collation).codePage;
        if (!unicode) s = LimitToCodePage(s, codePage);
        long long limit = to.type == Type::Text || to.type == Type::NText || to.length < 0 ? -1 : to.length;
        if (limit >= 0) {
            size_t len = unicode ? utf16Length(s) : CodePageBytes(s, codePage);
            if (static_cast<long long>(len) > limit) {
                if (v.kind != Value::Kind::String)
                    fail(8115, 16, 2,
                         "Arithmetic overflow error converting expression to data type " + typeName(to) + ".",
                         Abort::Statement);
                // Cut after `limit` characters; blanks beyond the limit go silently.
                size_t cut = 0, count = 0;
                while (cut < s.size() && static_cast<long long>(count) < limit) {
                    size_t i = cut;
                    uint32_t cp = NextCodePoint(s, i);
                    size_t width = unicode ? (cp >= 0x10000 ? 2 : 1) : codePage == 65001 ? i - cut : 1;
                    if (static_cast<long long>(count + width) > limit) break;  // no character cut in half
                    count += width;
                    cut = i;
                }
                bool blanks = s.find_first_not_of(' ', cut) == std::string::npos;
                if (!blanks && opt.ansiWarnings)
                    fail(8152, 16, 30, "String or binary data would be truncated.", Abort::Statement);
                s.resize(cut);
            }
            if (to.type == Type::Char || to.type == Type::NChar) {
                size_t len2 = unicode ? utf16Length(s) : CodePageBytes(s, codePage);
                if (static_cast<long long>(len2) < limit) s.append(limit - len2, ' ');
            }
        }
        return Value::string(std::move(s));
    }
    case Type::DateTime:
    case Type::SmallDateTime:
    case Type::Date:
    case Type::DateTime2: {
        DateTimeValue dt;
        bool legacy = to.type == Type::DateTime || to.type == Type::SmallDateTime;
        std::string rangeText = "The conversion of a " + fromName + " data type to a " + typeName(to) +
                                " data type resulted in an out-of-range value.";
        switch (v.kind) {
        case Value::Kind::String: {
            DateParts p;
            bool range = false;
            bool ok = parseDateTimeText(v.s, opt, p, &range);
            if (ok && to.type == Type::DateTime && p.fracDigits > 3) ok = false;
            if (!ok || (range && !legacy))
                fail(241, 16, 1, "Conversion failed when converting date and/or time from character string.", batch);
            if (range) fail(242, 16, 3, rangeText, Abort::Statement);
            dt.year = p.y;
            dt.month = p.m;
            dt.day = p.d;
            dt.nanos = p.nanos;
            break;
        }
        case Value::Kind::DateTime: dt = v.dt; break;
        case Value::Kind::Int:
        case Value::Kind::Decimal:
        case Value::Kind::Float: {
            if (!legacy)
                fail(206, 16, 2, "Operand type clash: " + fromName + " is incompatible with " + typeName(to), batch);
            double days = v.kind == Value::Kind::Int     ? static_cast<double>(v.i)
                          : v.kind == Value::Kind::Float ? v.f
                                                         : std::strtod(decimalText(v.dec, v.scale).c_str(), nullptr);
            double whole = std::floor(days);
            if (whole < -53690 || whole > 2958463)
                fail(8115, 16, 2, "Arithmetic overflow error converting expression to data type " + typeName(to) + ".",
                     Abort::Statement);
            civilFromDays(daysFromCivil(1900, 1, 1) + static_cast<int64_t>(whole), dt.year, dt.month, dt.day);
            dt.nanos = static_cast<int64_t>((days - whole) * kNanosPerDay);
            break;
        }
        default: break;
        }
        roundTime(to.type, to.scale, dt);
        if (!dateInRange(to.type, dt)) {
            if (v.kind == Value::Kind::String) fail(242, 16, 3, rangeText, Abort::Statement);
            fail(8115, 16, 2, "Arithmetic overflow error converting expression to data type " + typeName(to) + ".",
                 Abort::Statement);
        }
        return Value::datetime(dt);
    }
    }
    return v;
}

int compareSame(const Value& a, const Value& b, uint8_t collation) {
    switch (a.kind) {
    case Value::Kind::Int:
        if (b.kind == Value::Kind::Int) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
        break;
    case Value::Kind::Float:
        if (b.kind == Value::Kind::Float) return a.f < b.f ? -1 : a.f > b.f ? 1 : 0;
        break;
    case Value::Kind::Decimal:
        if (b.kind == Value::Kind::Decimal) {
            int s = std::max(a.scale, b.scale);
            __int128 x = a.dec * pow10(s - a.scale), y = b.dec * pow10(s - b.scale);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        break;
    case Value::Kind::String:
        if (b.kind == Value::Kind::String) {
            bool binary = collation && CollationBinary(collation);
            // UTF-8 bytes order as the characters' numbers do
            int c = binary ? collationKey(a.s, collation).compare(collationKey(b.s, collation))
                           : collationKey(a.s).compare(collationKey(b.s));
            if (c == 0 && !binary && collation && CollationCaseSensitive(collation))
                c = caseOrder(collationKey(a.s, collation), collationKey(b.s, collation));
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        break;
    case Value::Kind::DateTime:
        if (b.kind == Value::Kind::DateTime) {
            int64_t x = daysFromCivil(a.dt.year, a.dt.month, a.dt.day),
                    y = daysFromCivil(b.dt.year, b.dt.month, b.dt.day);
            if (x != y) return x < y ? -1 : 1;
            return a.dt.nanos < b.dt.nanos ? -1 : a.dt.nanos > b.dt.nanos ? 1 : 0;
        }
        break;
    default: break;
    }
    return static_cast<int>(a.kind) - static_cast<int>(b.kind);
}

int compare(const Typed& a, const Typed& b, const ConvOptions& opt) {
    TypeInfo c = commonType(a.t, b.t);
    if (isString(c.type)) {
        c.length = -1;
    }
    if (c.type == Type::Decimal || c.type == Type::Numeric) c.precision = 38;
    if (c.type == Type::Char || c.type == Type::NChar) c.type = c.type == Type::Char ? Type::VarChar : Type::NVarChar;
    Value x = a.t.type == c.type ? a.v : convert(a.v, a.t, c, opt);
    Value y = b.t.type == c.type ? b.v : convert(b.v, b.t, c, opt);
    return compareSame(x, y, isString(c.type) ? comparisonCollation(a.t, b.t, opt.collation) : 0);
}

std::string displayValue(const Value& v, const TypeInfo& t) {
    if (v.isNull()) return "<NULL>";
    if (v.kind == Value::Kind::DateTime) return dateTimeText(v.dt, t.type, t.type == Type::DateTime2 ? t.scale : 3);
    return valueText(v, t);
}

}  // namespace standin::sql
