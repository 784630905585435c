#include "ValueConversion.h"

#include "DatabaseError.h"

#include <sql.h>
#include <sqlext.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <stdlib.h>

namespace {

const QString kBadForm = QStringLiteral("22018");
const QString kOutOfRange = QStringLiteral("22003");
const QString kDateOutOfRange = QStringLiteral("22008");
const QString kTooLong = QStringLiteral("22001");

// A value the checks below refuse, by its SQLSTATE; ConvertParameterValue words the message.
struct Refused {
    QString state;
};

// The message of a refused value: the value (a long one by its first characters and its length:
// the message goes to the screen and the log, where a value of megabytes would only be in the way),
// its column when known, and the type.
QString RefusalText(const QString& state, const QString& value, const FieldType& type, const QString& column) {
    QString text;
    if (state == kBadForm)
        text = QStringLiteral("Значение '%1'%2 нельзя преобразовать в тип %3.");
    else if (state == kTooLong)
        text = QStringLiteral("Значение '%1'%2 длиннее, чем допускает тип %3.");
    else
        text = QStringLiteral("Значение '%1'%2 вне диапазона типа %3.");
    constexpr qsizetype kShown = 1000;
    const QString shown = value.size() <= kShown ? value
                                                 : value.left(kShown) + QStringLiteral("… (всего символов: ") +
                                                       QString::number(value.size()) + u')';
    return text.arg(shown, column.isEmpty() ? QString() : QStringLiteral(" столбца ") + column, type.displayName());
}

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// --- Integers ---------------------------------------------------------------------------------

ConvertedValue ToInteger(const QString& value, const FieldType& type) {
    qlonglong lo = 0, hi = 0;
    switch (type.sqlType) {
    case SQL_TINYINT:
        lo = 0;
        hi = 255;
        break;
    case SQL_SMALLINT:
        lo = -32768;
        hi = 32767;
        break;
    case SQL_INTEGER:
        lo = -2147483648LL;
        hi = 2147483647LL;
        break;
    default:
        lo = std::numeric_limits<qlonglong>::min();
        hi = std::numeric_limits<qlonglong>::max();
        break;
    }
    int i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == QLatin1Char('+') || value[i] == QLatin1Char('-')))
        negative = value[i++] == QLatin1Char('-');
    if (i >= value.size()) throw Refused{kBadForm};
    // Magnitude in unsigned arithmetic, so that the most negative bigint fits.
    unsigned long long magnitude = 0;
    bool overflow = false;
    for (; i < value.size(); ++i) {
        if (!IsDigit(value[i])) throw Refused{kBadForm};
        const unsigned digit = unsigned(value[i].unicode() - '0');
        if (magnitude > (std::numeric_limits<unsigned long long>::max() - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    const unsigned long long limit = negative ? (unsigned long long)(-(lo + 1)) + 1 : (unsigned long long)hi;
    if (overflow || (negative && lo == 0 && magnitude != 0) || magnitude > limit) throw Refused{kOutOfRange};
    ConvertedValue v;
    v.kind = ConvertedValue::Kind::Integer;
    v.integer = negative ? qlonglong(0ULL - magnitude) : qlonglong(magnitude);
    return v;
}

ConvertedValue ToBit(const QString& value) {
    ConvertedValue v;
    v.kind = ConvertedValue::Kind::Bit;
    if (value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        v.integer = 1;
    else if (value == QLatin1String("0") || value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        v.integer = 0;
    else
        throw Refused{kBadForm};
    return v;
}

// --- Exact numbers ----------------------------------------------------------------------------

// Splits "[sign]digits[.digits]" (at least one digit in all) into its parts; false for other text.
bool SplitDecimal(const QString& value, bool& negative, QString& whole, QString& fraction, bool allowExponent,
                  bool* hasExponent = nullptr) {
    int i = 0;
    negative = false;
    if (i < value.size() && (value[i] == QLatin1Char('+') || value[i] == QLatin1Char('-')))
        negative = value[i++] == QLatin1Char('-');
    const int wholeStart = i;
    while (i < value.size() && IsDigit(value[i])) ++i;
    whole = value.mid(wholeStart, i - wholeStart);
    fraction.clear();
    if (i < value.size() && value[i] == QLatin1Char('.')) {
        const int fracStart = ++i;
        while (i < value.size() && IsDigit(value[i])) ++i;
        fraction = value.mid(fracStart, i - fracStart);
    }
    if (whole.isEmpty() && fraction.isEmpty()) return false;
    if (hasExponent) *hasExponent = false;
    if (allowExponent && i < value.size() && (value[i] == QLatin1Char('e') || value[i] == QLatin1Char('E'))) {
        ++i;
        if (i < value.size() && (value[i] == QLatin1Char('+') || value[i] == QLatin1Char('-'))) ++i;
        const int expStart = i;
        while (i < value.size() && IsDigit(value[i])) ++i;
        if (i == expStart) return false;
        if (hasExponent) *hasExponent = true;
    }
    return i == value.size();
}

bool IsMoney(const FieldType& type, bool& small) {
    small = type.typeName == QLatin1String("smallmoney");
    return small || type.typeName == QLatin1String("money");
}

ConvertedValue ToDecimal(const QString& value, const FieldType& type) {
    const int precision = type.columnSize > 0 && type.columnSize <= 38 ? int(type.columnSize) : 38;
    const int scale = qBound(0, int(type.decimalDigits), precision);
    // Parse "[sign]digits[.digits]" (at least one digit) in one pass, keeping the whole part without
    // leading zeros and the fraction cut to scale digits plus one for rounding.
    const int n = int(value.size());
    int i = 0;
    bool negative = false;
    if (i < n && (value[i] == QLatin1Char('+') || value[i] == QLatin1Char('-')))
        negative = value[i++] == QLatin1Char('-');
    char digits[80];  // whole digits, then exactly scale fraction digits
    int count = 0, wholeCount = 0, seen = 0;
    bool tooManyDigits = false;  // out of range, but only once the whole text is known to be a number
    for (; i < n && IsDigit(value[i]); ++i, ++seen) {
        if (count == 0 && value[i] == QLatin1Char('0')) continue;
        if (count >= 40) {
            tooManyDigits = true;
            continue;
        }
        digits[count++] = char(value[i].unicode());
    }
    wholeCount = count;
    bool roundUp = false;
    if (i < n && value[i] == QLatin1Char('.')) {
        int fractionDigits = 0;
        for (++i; i < n && IsDigit(value[i]); ++i, ++seen, ++fractionDigits) {
            if (fractionDigits < scale)
                digits[count++] = char(value[i].unicode());
            else if (fractionDigits == scale)
                roundUp = value[i] >= QLatin1Char('5');
        }
        for (; fractionDigits < scale; ++fractionDigits) digits[count++] = '0';
    } else {
        for (int k = 0; k < scale; ++k) digits[count++] = '0';
    }
    if (seen == 0 || i != n) throw Refused{kBadForm};
    if (tooManyDigits) throw Refused{kOutOfRange};
    if (roundUp) {
        // Half away from zero: the magnitude goes up by one unit of the last place.
        int k = count - 1;
        for (; k >= 0 && digits[k] == '9'; --k) digits[k] = '0';
        if (k >= 0) {
            ++digits[k];
        } else {
            std::memmove(digits + 1, digits, size_t(count));
            digits[0] = '1';
            ++count;
            ++wholeCount;
        }
    }
    if (wholeCount > precision - scale) throw Refused{kOutOfRange};

    bool small = false;
    if (IsMoney(type, small)) {
        // The money types are 64-bit (smallmoney 32-bit) counts of ten-thousandths.
        const unsigned long long max = small ? 2147483647ULL : 9223372036854775807ULL;
        unsigned long long units = 0;
        bool over = count + qMax(0, 4 - scale) > 19;
        for (int k = 0; k < count && !over; ++k) units = units * 10 + unsigned(digits[k] - '0');
        for (int k = scale; k < 4 && !over; ++k) units *= 10;
        if (over || units > max + (negative ? 1 : 0)) throw Refused{kOutOfRange};
    }

    bool isZero = true;
    for (int k = 0; k < count; ++k) isZero = isZero && digits[k] == '0';
    char out[96];
    int o = 0;
    if (negative && !isZero) out[o++] = '-';
    if (wholeCount == 0) out[o++] = '0';
    for (int k = 0; k < wholeCount; ++k) out[o++] = digits[k];
    if (scale > 0) {
        out[o++] = '.';
        for (int k = wholeCount; k < count; ++k) out[o++] = digits[k];
    }
    ConvertedValue v;
    v.kind = ConvertedValue::Kind::Decimal;
    v.text = QString::fromLatin1(out, o);
    return v;
}

ConvertedValue ToFloat(const QString& value, const FieldType& type) {
    bool negative = false;
    QString whole, fraction;
    if (!SplitDecimal(value, negative, whole, fraction, true)) throw Refused{kBadForm};
    const QByteArray latin = value.toLatin1();
    char* end = nullptr;
    // Read by the "C" locale's rules: the process's own locale may want a decimal comma.
#ifdef _WIN32
    static const _locale_t cLocale = _create_locale(LC_NUMERIC, "C");
    const double d = _strtod_l(latin.constData(), &end, cLocale);
#else
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    const double d = strtod_l(latin.constData(), &end, cLocale);
#endif
    if (end != latin.constData() + latin.size()) throw Refused{kBadForm};
    if (!std::isfinite(d) || (type.sqlType == SQL_REAL && std::fabs(d) > FLT_MAX)) throw Refused{kOutOfRange};
    ConvertedValue v;
    v.kind = ConvertedValue::Kind::Float;
    v.real = d;
    return v;
}

// --- Dates and times --------------------------------------------------------------------------

// Reads exactly count digits at pos; false when they are not all digits.
bool Digits(const QString& s, int& pos, int count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (int k = 0; k < count; ++k) {
        const QChar c = s[pos + k];
        if (!IsDigit(c)) return false;
        out = out * 10 + (c.unicode() - '0');
    }
    pos += count;
    return true;
}

bool At(const QString& s, int pos, char c) { return pos < s.size() && s[pos] == QLatin1Char(c); }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

enum class DateType { Date, DateTime, SmallDateTime, DateTime2 };

DateType DateTypeOf(const FieldType& type) {
    if (type.sqlType == SQL_TYPE_DATE || type.sqlType == SQL_DATE) return DateType::Date;
    // The driver names a smalldatetime column "datetime"; its size tells them apart.
    if (type.typeName == QLatin1String("smalldatetime") || (type.columnSize == 16 && type.decimalDigits == 0))
        return DateType::SmallDateTime;
    if (type.typeName == QLatin1String("datetime")) return DateType::DateTime;
    if (type.typeName.startsWith(QLatin1String("datetime2"))) return DateType::DateTime2;
    if (type.columnSize == 23 && type.decimalDigits == 3) return DateType::DateTime;
    return DateType::DateTime2;
}

ConvertedValue ToDateTime(const QString& value, const FieldType& type) {
    const DateType dateType = DateTypeOf(type);
    ConvertedValue v;
    v.kind = dateType == DateType::Date ? ConvertedValue::Kind::Date : ConvertedValue::Kind::Timestamp;
    int pos = 0;
    bool timeAllowed = false, fractionAllowed = false, isoForm = false;
    // YYYY-MM-DD, YYYYMMDD or DD.MM.YYYY.
    if (At(value, 2, '.')) {
        if (!Digits(value, pos, 2, v.day) || !At(value, pos++, '.') || !Digits(value, pos, 2, v.month) ||
            !At(value, pos++, '.') || !Digits(value, pos, 4, v.year))
            throw Refused{kBadForm};
        timeAllowed = true;
    } else if (At(value, 4, '-')) {
        if (!Digits(value, pos, 4, v.year) || !At(value, pos++, '-') || !Digits(value, pos, 2, v.month) ||
            !At(value, pos++, '-') || !Digits(value, pos, 2, v.day))
            throw Refused{kBadForm};
        timeAllowed = fractionAllowed = isoForm = true;
    } else {
        if (!Digits(value, pos, 4, v.year) || !Digits(value, pos, 2, v.month) || !Digits(value, pos, 2, v.day))
            throw Refused{kBadForm};
    }
    bool hasTime = false;
    if (pos < value.size()) {
        const bool separator = At(value, pos, ' ') || (isoForm && At(value, pos, 'T'));
        if (!timeAllowed || !separator || dateType == DateType::Date) throw Refused{kBadForm};
        ++pos;
        if (!Digits(value, pos, 2, v.hour) || !At(value, pos++, ':') || !Digits(value, pos, 2, v.minute))
            throw Refused{kBadForm};
        if (At(value, pos, ':')) {
            ++pos;
            if (!Digits(value, pos, 2, v.second)) throw Refused{kBadForm};
            if (fractionAllowed && At(value, pos, '.')) {
                ++pos;
                const int maxDigits = qMax(3, int(type.decimalDigits));
                int count = 0;
                quint32 fraction = 0;
                while (pos < value.size() && IsDigit(value[pos])) {
                    if (++count > maxDigits) throw Refused{kBadForm};
                    fraction = fraction * 10 + quint32(value[pos++].unicode() - '0');
                }
                if (count == 0) throw Refused{kBadForm};
                for (int k = count; k < 9; ++k) fraction *= 10;
                v.fraction = fraction;
            }
        }
        if (pos != value.size()) throw Refused{kBadForm};
        hasTime = true;
    }
    if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > DaysInMonth(v.year, v.month) || v.hour > 23 ||
        v.minute > 59 || v.second > 59)
        throw Refused{kBadForm};
    Q_UNUSED(hasTime);
    const int ymd = v.year * 10000 + v.month * 100 + v.day;
    bool inRange = ymd >= 10101;
    if (dateType == DateType::DateTime) inRange = ymd >= 17530101;
    if (dateType == DateType::SmallDateTime) {
        const int hms = v.hour * 10000 + v.minute * 100 + v.second;
        inRange = ymd >= 19000101 && (ymd < 20790606 || (ymd == 20790606 && hms < 235930));
    }
    if (!inRange) throw Refused{kDateOutOfRange};
    return v;
}

}  // namespace

ConvertedValue::Kind BindKind(const FieldType& type) {
    switch (type.sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: return ConvertedValue::Kind::Integer;
    case SQL_BIT: return ConvertedValue::Kind::Bit;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return ConvertedValue::Kind::Float;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return ConvertedValue::Kind::Decimal;
    case SQL_TYPE_DATE:
    case SQL_DATE: return ConvertedValue::Kind::Date;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return ConvertedValue::Kind::Timestamp;
    default: return ConvertedValue::Kind::Text;
    }
}

bool HoldsDatesBefore1753(const FieldType& type) {
    const ConvertedValue::Kind kind = BindKind(type);
    if (kind != ConvertedValue::Kind::Date && kind != ConvertedValue::Kind::Timestamp) return false;
    const DateType t = DateTypeOf(type);
    return t == DateType::Date || t == DateType::DateTime2;
}

namespace {

ConvertedValue Convert(const QString& value, const FieldType& type) {
    switch (BindKind(type)) {
    case ConvertedValue::Kind::Integer: return ToInteger(value, type);
    case ConvertedValue::Kind::Bit: return ToBit(value);
    case ConvertedValue::Kind::Float: return ToFloat(value, type);
    case ConvertedValue::Kind::Decimal: return ToDecimal(value, type);
    case ConvertedValue::Kind::Date:
    case ConvertedValue::Kind::Timestamp: return ToDateTime(value, type);
    case ConvertedValue::Kind::Text: break;
    }
    const bool limited = type.columnSize > 0 && type.columnSize < qulonglong(1) << 30;
    if (limited && qulonglong(value.size()) > type.columnSize) throw Refused{kTooLong};
    ConvertedValue v;
    v.kind = ConvertedValue::Kind::Text;
    v.text = value;
    return v;
}

}  // namespace

ConvertedValue ConvertParameterValue(const QString& value, const FieldType& type, const QString& column) {
    try {
        return Convert(value, type);
    } catch (const Refused& r) {
        throw DatabaseError(r.state, RefusalText(r.state, value, type, column));
    }
}
