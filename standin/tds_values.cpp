#include "tds_values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace standin::tds {

namespace {

// Type bytes of the TDS data types the stand-in reads or writes.
enum : uint8_t {
    NULLTYPE = 0x1F,
    INT1 = 0x30,
    BIT = 0x32,
    INT2 = 0x34,
    INT4 = 0x38,
    INT8 = 0x7F,
    DATETIM4 = 0x3A,
    FLT4 = 0x3B,
    MONEY = 0x3C,
    DATETIME = 0x3D,
    FLT8 = 0x3E,
    MONEY4 = 0x7A,
    GUID = 0x24,
    INTN = 0x26,
    DECIMAL = 0x37,
    NUMERIC = 0x3F,
    BITN = 0x68,
    DECIMALN = 0x6A,
    NUMERICN = 0x6C,
    FLTN = 0x6D,
    MONEYN = 0x6E,
    DATETIMN = 0x6F,
    DATEN = 0x28,
    TIMEN = 0x29,
    DATETIME2N = 0x2A,
    DATETIMEOFFSETN = 0x2B,
    BIGVARCHAR = 0xA7,
    BIGCHAR = 0xAF,
    NVARCHAR = 0xE7,
    NCHAR = 0xEF,
    TEXT = 0x23,
    NTEXT = 0x63,
};

constexpr int64_t kNanosPerDay = 86400LL * 1000000000LL;
const int64_t kDays1900 = DaysFromCivil(1900, 1, 1);

__int128 Pow10(int n) {
    __int128 v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

int64_t Pow10i(int n) {
    int64_t v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

// `scaled` (dec / 10^from) expressed with `to` digits, rounding half away from zero.
__int128 Rescale(__int128 dec, int from, int to) {
    if (to >= from) return dec * Pow10(to - from);
    __int128 d = Pow10(from - to), q = dec / d, r = dec % d;
    if (r < 0) r = -r;
    if (2 * r >= d) q += dec < 0 ? -1 : 1;
    return q;
}

std::string DecimalText(__int128 dec, int scale) {
    bool neg = dec < 0;
    unsigned __int128 m = neg ? (unsigned __int128)(-(dec + 1)) + 1 : (unsigned __int128)dec;
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(m % 10)));
        m /= 10;
    } while (m);
    if (scale > 0) {
        if (digits.size() <= size_t(scale)) digits.insert(0, size_t(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - size_t(scale), ".");
    }
    return neg ? "-" + digits : digits;
}

// Parses "[-]digits[.digits]" into dec/10^scale; false when it is not such a number.
bool ParseDecimal(const std::string& s, int scale, __int128& out) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    __int128 v = 0;
    int frac = -1;
    bool any = false;
    for (; i < s.size(); ++i) {
        if (s[i] == '.' && frac < 0) {
            frac = 0;
            continue;
        }
        if (s[i] < '0' || s[i] > '9') break;
        any = true;
        if (frac >= 0) {
            if (frac >= 38) continue;
            ++frac;
        }
        if (v < Pow10(37)) v = v * 10 + (s[i] - '0');
    }
    if (!any) return false;
    out = Rescale(neg ? -v : v, frac < 0 ? 0 : frac, scale);
    return true;
}

std::string DateTimeText(const DateTimeValue& dt, int fractionDigits) {
    int64_t secs = dt.nanos / 1000000000, ns = dt.nanos % 1000000000;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, int(secs / 3600),
                          int(secs / 60 % 60), int(secs % 60));
    std::string s(buf, size_t(n));
    if (fractionDigits > 0) {
        std::snprintf(buf, sizeof buf, "%09lld", (long long)ns);
        s += '.';
        s.append(buf, size_t(fractionDigits));
    }
    return s;
}

int64_t ToInt(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Int: return v.i;
    case Value::Kind::Float: return int64_t(v.f);
    case Value::Kind::Decimal: return int64_t(v.dec / Pow10(v.scale));
    case Value::Kind::String: return std::strtoll(v.s.c_str(), nullptr, 10);
    default: return 0;
    }
}

double ToDouble(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Int: return double(v.i);
    case Value::Kind::Float: return v.f;
    case Value::Kind::Decimal: return double(v.dec) / double(Pow10(v.scale));
    case Value::Kind::String: return std::strtod(v.s.c_str(), nullptr);
    default: return 0;
    }
}

__int128 ToDecimal(const Value& v, int scale) {
    switch (v.kind) {
    case Value::Kind::Int: return __int128(v.i) * Pow10(scale);
    case Value::Kind::Float: return __int128(std::llround(v.f * double(Pow10i(scale > 18 ? 18 : scale))));
    case Value::Kind::Decimal: return Rescale(v.dec, v.scale, scale);
    case Value::Kind::String: {
        __int128 d = 0;
        ParseDecimal(v.s, scale, d);
        return d;
    }
    default: return 0;
    }
}

std::string ToText(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Float: {
        char b[40];
        int n = std::snprintf(b, sizeof b, "%.17g", v.f);
        return std::string(b, size_t(n));
    }
    case Value::Kind::Decimal: return DecimalText(v.dec, v.scale);
    case Value::Kind::DateTime: return DateTimeText(v.dt, 3);
    case Value::Kind::String: return v.s;
    default: return {};
    }
}

DateTimeValue ToDateTime(const Value& v) {
    if (v.kind == Value::Kind::DateTime) return v.dt;
    return {};
}

// Date of `days` since 1900-01-01 plus a time of day.
DateTimeValue FromDays1900(int64_t days, int64_t nanos) {
    DateTimeValue dt;
    CivilFromDays(days + kDays1900, dt.year, dt.month, dt.day);
    dt.nanos = nanos;
    return dt;
}

int TimeLength(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// Reads a plain (non-PLP) or PLP character value; false for NULL.
bool ReadChars(Reader& r, bool plp, bool longLength, std::string& raw) {
    if (plp) {
        uint64_t total = r.u64();
        if (total == ~uint64_t(0)) return false;
        for (;;) {
            uint32_t chunk = r.u32();
            if (chunk == 0) break;
            const uint8_t* p = r.bytes(chunk);
            raw.append(reinterpret_cast<const char*>(p), chunk);
        }
        return true;
    }
    if (longLength) {
        uint32_t len = r.u32();
        if (len == 0xFFFFFFFFu) return false;
        raw.assign(reinterpret_cast<const char*>(r.bytes(len)), len);
        return true;
    }
    uint16_t len = r.u16();
    if (len == 0xFFFF) return false;
    raw.assign(reinterpret_cast<const char*>(r.bytes(len)), len);
    return true;
}

// The ANSI code pages of Windows locales by primary language (the LCID's low ten bits), and the
// locales whose sublanguage decides (Serbian Cyrillic, the Chinese scripts).
int LocaleCodePage(uint32_t lcid) {
    switch (lcid) {
    case 0x0C1A:  // Serbian (Cyrillic, Serbia and Montenegro)
    case 0x1C1A:  // Serbian (Cyrillic, Bosnia and Herzegovina)
    case 0x201A:  // Bosnian (Cyrillic)
    case 0x082C:  // Azeri (Cyrillic)
    case 0x0843:  // Uzbek (Cyrillic)
        return 1251;
    case 0x0804:  // Chinese (PRC)
    case 0x1004:  // Chinese (Singapore)
        return 936;
    case 0x0404:  // Chinese (Taiwan)
    case 0x0C04:  // Chinese (Hong Kong)
    case 0x1404:  // Chinese (Macao)
        return 950;
    }
    switch (lcid & 0x3FF) {
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x44:
    case 0x50:
    case 0x6D:
    case 0x85: return 1251;
    case 0x03:
    case 0x06:
    case 0x07:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0F:
    case 0x10:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x1D:
    case 0x21:
    case 0x2D:
    case 0x36:
    case 0x38:
    case 0x3E:
    case 0x41:
    case 0x56: return 1252;
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x24: return 1250;
    case 0x08: return 1253;
    case 0x1F:
    case 0x2C:
    case 0x43: return 1254;
    case 0x0D: return 1255;
    case 0x01:
    case 0x20:
    case 0x29: return 1256;
    case 0x25:
    case 0x26:
    case 0x27: return 1257;
    case 0x2A: return 1258;
    case 0x1E: return 874;
    case 0x11: return 932;
    case 0x12: return 949;
    }
    return 0;
}

// Decodes a varchar, char or text parameter; throws UnsupportedParam when its collation's code
// page is none the stand-in converts (1251, 1252, UTF-8), instead of storing wrong characters.
std::string DecodeNarrow(const std::string& raw, const uint8_t* collation, int ordinal, const std::string& name,
                         uint8_t type) {
    int codePage = WireCodePage(collation);
    if (codePage != 1251 && codePage != 1252 && codePage != 65001)
        throw UnsupportedParam(ordinal, name, type, codePage,
                               uint32_t(collation[0] | collation[1] << 8 | (collation[2] & 0x0F) << 16));
    return CodePageToUtf8(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), codePage);
}

}  // namespace

int WireCodePage(const uint8_t* collation) {
    // UTF-8 and SQL collations (a sort id) as the collation table knows them.
    if ((collation[3] & 0x04) || collation[4] != 0) return CodePageOfWire(collation);
    uint32_t lcid = collation[0] | collation[1] << 8 | (collation[2] & 0x0F) << 16;
    int codePage = LocaleCodePage(lcid);
    return codePage ? codePage : CodePageOfWire(collation);
}

int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * unsigned(m + (m > 2 ? -3 : 9)) + 2) / 5 + unsigned(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468 + 719162;  // 719162: days from 0001-01-01 to 1970-01-01
}

void CivilFromDays(int64_t days, int& y, int& m, int& d) {
    int64_t z = days - 719162 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(int64_t(yoe) + era * 400 + (m <= 2));
}

Param ReadParam(Reader& r, uint32_t version, int ordinal) {
    Param p;
    uint8_t nameLen = r.u8();
    p.name = Utf16ToUtf8(r.bytes(size_t(nameLen) * 2), size_t(nameLen) * 2);
    p.output = (r.u8() & 0x01) != 0;
    ReadTypedValue(r, r, version, ordinal, p, false);
    return p;
}

size_t TypeInfoLength(uint8_t type) {
    switch (type) {
    case NULLTYPE:
    case INT1:
    case BIT:
    case INT2:
    case INT4:
    case INT8:
    case FLT4:
    case FLT8:
    case MONEY:
    case MONEY4:
    case DATETIME:
    case DATETIM4:
    case DATEN: return 0;
    case INTN:
    case BITN:
    case FLTN:
    case MONEYN:
    case DATETIMN:
    case DATETIME2N:
    case TIMEN:
    case DATETIMEOFFSETN: return 1;
    case DECIMAL:
    case NUMERIC:
    case DECIMALN:
    case NUMERICN: return 3;
    case BIGVARCHAR:
    case BIGCHAR:
    case NVARCHAR:
    case NCHAR: return 7;
    case TEXT:
    case NTEXT: return 9;
    default: throw UnsupportedParam(0, "", type);
    }
}

void ReadTypedValue(Reader& ti, Reader& r, uint32_t version, int ordinal, Param& p, bool bulkRow) {
    uint8_t type = ti.u8();
    TypeInfo& t = p.type;
    Value& v = p.value;
    auto unsupported = [&] { return UnsupportedParam(ordinal, p.name, type); };
    auto fixedLength = [&](uint8_t maxLen, std::initializer_list<uint8_t> allowed) {
        uint8_t len = r.u8();
        if (len == 0) return uint8_t(0);
        bool ok = false;
        for (uint8_t a : allowed) ok |= a == len;
        if (!ok || len > maxLen) throw ProtocolError("bad value length");
        return len;
    };
    switch (type) {
    case NULLTYPE: t.type = Type::Int; break;
    case INT1:
        t.type = Type::TinyInt;
        v = Value::integer(r.u8());
        break;
    case BIT:
        t.type = Type::Bit;
        v = Value::integer(r.u8() != 0);
        break;
    case INT2:
        t.type = Type::SmallInt;
        v = Value::integer(int16_t(r.u16()));
        break;
    case INT4:
        t.type = Type::Int;
        v = Value::integer(int32_t(r.u32()));
        break;
    case INT8:
        t.type = Type::BigInt;
        v = Value::integer(int64_t(r.u64()));
        break;
    case FLT4: {
        t.type = Type::Real;
        uint32_t b = r.u32();
        float f;
        std::memcpy(&f, &b, 4);
        v = Value::real(f);
        break;
    }
    case FLT8: {
        t.type = Type::Float;
        uint64_t b = r.u64();
        double f;
        std::memcpy(&f, &b, 8);
        v = Value::real(f);
        break;
    }
    case MONEY: {
        t.type = Type::Money;
        int64_t hi = int32_t(r.u32());
        uint64_t lo = r.u32();
        v = Value::decimal(__int128(int64_t(uint64_t(hi) << 32 | lo)), 4);
        break;
    }
    case MONEY4:
        t.type = Type::SmallMoney;
        v = Value::decimal(int32_t(r.u32()), 4);
        break;
    case DATETIME: {
        t.type = Type::DateTime;
        int32_t days = int32_t(r.u32());
        uint32_t ticks = r.u32();
        v = Value::datetime(FromDays1900(days, int64_t(ticks) * 1000000000 / 300));
        break;
    }
    case DATETIM4: {
        t.type = Type::SmallDateTime;
        uint16_t days = r.u16();
        uint16_t mins = r.u16();
        v = Value::datetime(FromDays1900(days, int64_t(mins) * 60000000000LL));
        break;
    }
    case INTN: {
        uint8_t maxLen = ti.u8();
        if (maxLen != 1 && maxLen != 2 && maxLen != 4 && maxLen != 8) throw ProtocolError("bad INTN length");
        t.type = maxLen == 1 ? Type::TinyInt : maxLen == 2 ? Type::SmallInt : maxLen == 4 ? Type::Int : Type::BigInt;
        uint8_t len = fixedLength(maxLen, {1, 2, 4, 8});
        if (len == 1)
            v = Value::integer(r.u8());
        else if (len == 2)
            v = Value::integer(int16_t(r.u16()));
        else if (len == 4)
            v = Value::integer(int32_t(r.u32()));
        else if (len == 8)
            v = Value::integer(int64_t(r.u64()));
        break;
    }
    case BITN: {
        uint8_t maxLen = ti.u8();
        t.type = Type::Bit;
        if (uint8_t len = fixedLength(maxLen, {1})) v = Value::integer(r.uint(len) != 0);
        break;
    }
    case FLTN: {
        uint8_t maxLen = ti.u8();
        t.type = maxLen == 4 ? Type::Real : Type::Float;
        uint8_t len = fixedLength(maxLen, {4, 8});
        if (len == 4) {
            uint32_t b = r.u32();
            float f;
            std::memcpy(&f, &b, 4);
            v = Value::real(f);
        } else if (len == 8) {
            uint64_t b = r.u64();
            double f;
            std::memcpy(&f, &b, 8);
            v = Value::real(f);
        }
        break;
    }
    case MONEYN: {
        uint8_t maxLen = ti.u8();
        t.type = maxLen == 4 ? Type::SmallMoney : Type::Money;
        uint8_t len = fixedLength(maxLen, {4, 8});
        if (len == 4)
            v = Value::decimal(int32_t(r.u32()), 4);
        else if (len == 8) {
            int64_t hi = int32_t(r.u32());
            uint64_t lo = r.u32();
            v = Value::decimal(__int128(int64_t(uint64_t(hi) << 32 | lo)), 4);
        }
        break;
    }
    case DATETIMN: {
        uint8_t maxLen = ti.u8();
        t.type = maxLen == 4 ? Type::SmallDateTime : Type::DateTime;
        uint8_t len = fixedLength(maxLen, {4, 8});
        if (len == 8) {
            int32_t days = int32_t(r.u32());
            uint32_t ticks = r.u32();
            v = Value::datetime(FromDays1900(days, int64_t(ticks) * 1000000000 / 300));
        } else if (len == 4) {
            uint16_t days = r.u16();
            uint16_t mins = r.u16();
            v = Value::datetime(FromDays1900(days, int64_t(mins) * 60000000000LL));
        }
        break;
    }
    case DECIMAL:
    case NUMERIC:
    case DECIMALN:
    case NUMERICN: {
        uint8_t maxLen = ti.u8();
        t.precision = ti.u8();
        t.scale = ti.u8();
        t.type = type == NUMERIC || type == NUMERICN ? Type::Numeric : Type::Decimal;
        if (t.precision < 1 || t.precision > 38 || t.scale > t.precision || maxLen > 17)
            throw ProtocolError("bad decimal type");
        uint8_t len = r.u8();
        if (len == 0) break;
        if (len < 2 || len > 17) throw ProtocolError("bad decimal length");
        uint8_t sign = r.u8();
        unsigned __int128 m = 0;
        const uint8_t* b = r.bytes(len - 1u);
        for (int k = len - 2; k >= 0; --k) m = m << 8 | b[k];
        if (m >= (unsigned __int128)Pow10(38)) throw ProtocolError("decimal out of range");
        v = Value::decimal(sign ? __int128(m) : -__int128(m), t.scale);
        break;
    }
    case DATEN: {
        t.type = Type::Date;
        uint8_t len = r.u8();
        if (len == 0) break;
        if (len != 3) throw ProtocolError("bad date length");
        DateTimeValue dt;
        CivilFromDays(int64_t(r.uint(3)), dt.year, dt.month, dt.day);
        v = Value::datetime(dt);
        break;
    }
    case DATETIME2N: {
        t.type = Type::DateTime2;
        t.scale = ti.u8();
        if (t.scale > 7) throw ProtocolError("bad datetime2 scale");
        uint8_t len = r.u8();
        if (len == 0) break;
        if (len != TimeLength(t.scale) + 3) throw ProtocolError("bad datetime2 length");
        uint64_t units = r.uint(size_t(len) - 3);
        DateTimeValue dt;
        CivilFromDays(int64_t(r.uint(3)), dt.year, dt.month, dt.day);
        dt.nanos = int64_t(units) * Pow10i(9 - t.scale);
        if (dt.nanos >= kNanosPerDay) throw ProtocolError("time of day out of range");
        v = Value::datetime(dt);
        break;
    }
    case TIMEN:
    case DATETIMEOFFSETN: {
        // The engine has no time or datetimeoffset type: a time of day arrives as datetime2 on
        // 1900-01-01 and a datetimeoffset as the datetime2 of its local date and time, the offset
        // dropped. Those are the values SQL Server stores when it converts them to datetime,
        // smalldatetime, datetime2 or date columns.
        t.type = Type::DateTime2;
        t.scale = ti.u8();
        if (t.scale > 7) throw ProtocolError(type == TIMEN ? "bad time scale" : "bad datetimeoffset scale");
        uint8_t len = r.u8();
        if (len == 0) break;
        const int timeLen = TimeLength(t.scale);
        if (len != (type == TIMEN ? timeLen : timeLen + 5)) throw ProtocolError("bad time length");
        uint64_t units = r.uint(size_t(timeLen));
        int64_t nanos = int64_t(units) * Pow10i(9 - t.scale);
        if (nanos >= kNanosPerDay) throw ProtocolError("time of day out of range");
        DateTimeValue dt;
        if (type == DATETIMEOFFSETN) {
            // Date and time are in UTC; the offset (minutes, signed) gives back the local ones.
            int64_t days = int64_t(r.uint(3));
            int16_t offset = int16_t(r.u16());
            if (offset < -840 || offset > 840) throw ProtocolError("bad time zone offset");
            nanos += int64_t(offset) * 60000000000LL;
            if (nanos < 0) {
                nanos += kNanosPerDay;
                --days;
            } else if (nanos >= kNanosPerDay) {
                nanos -= kNanosPerDay;
                ++days;
            }
            if (days < 0 || days > DaysFromCivil(9999, 12, 31)) throw ProtocolError("datetimeoffset out of range");
            CivilFromDays(days, dt.year, dt.month, dt.day);
        }
        dt.nanos = nanos;
        v = Value::datetime(dt);
        break;
    }
    case BIGVARCHAR:
    case BIGCHAR:
    case NVARCHAR:
    case NCHAR: {
        uint16_t maxLen = ti.u16();
        const uint8_t* collation = ti.bytes(5);
        bool wide = type == NVARCHAR || type == NCHAR;
        bool plp = maxLen == 0xFFFF;
        if (plp && (type == BIGCHAR || type == NCHAR || version < kTds72)) throw ProtocolError("bad PLP type");
        t.type = type == BIGVARCHAR ? Type::VarChar
                 : type == BIGCHAR  ? Type::Char
                 : type == NVARCHAR ? Type::NVarChar
                                    : Type::NChar;
        t.length = plp ? -1 : wide ? maxLen / 2 : maxLen;
        std::string raw;
        if (ReadChars(r, plp, false, raw))
            v = Value::string(wide ? Utf16ToUtf8(reinterpret_cast<const uint8_t*>(raw.data()), raw.size())
                                   : DecodeNarrow(raw, collation, ordinal, p.name, type));
        break;
    }
    case TEXT:
    case NTEXT: {
        ti.u32();  // maximum length
        const uint8_t* collation = ti.bytes(5);
        t.type = type == TEXT ? Type::Text : Type::NText;
        t.length = -1;
        if (bulkRow) {
            // a bulk row's text value starts with a text pointer (none: NULL) and a timestamp
            uint8_t ptrLen = r.u8();
            if (ptrLen == 0) break;
            r.bytes(size_t(ptrLen) + 8);
        }
        std::string raw;
        if (ReadChars(r, false, true, raw))
            v = Value::string(type == NTEXT ? Utf16ToUtf8(reinterpret_cast<const uint8_t*>(raw.data()), raw.size())
                                            : DecodeNarrow(raw, collation, ordinal, p.name, type));
        break;
    }
    default: throw unsupported();
    }
}

WireColumn IntColumn() {
    WireColumn c;
    c.type = INTN;
    c.maxLength = 4;
    c.sqlType = Type::Int;
    return c;
}

namespace {

uint8_t DecimalSize(int precision) { return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17; }

// Encoded byte length of a character value in its column's encoding.
size_t EncodedLength(const Value& v, bool wide, int codePage) {
    if (v.isNull()) return 0;
    std::string s = ToText(v);
    if (wide) return 2 * Utf16Length(s);
    return CodePageBytes(s, codePage);
}

WireColumn ChooseWire(const Column& col, size_t colIndex, const std::vector<std::vector<Value>>& rows, uint32_t version,
                      uint8_t collation) {
    WireColumn c;
    const TypeInfo& t = col.type;
    c.sqlType = t.type;
    c.collation = t.collation ? t.collation : collation;
    const int codePage = CollationById(c.collation).codePage;
    auto charColumn = [&](bool wide, bool fixed, bool isLong) {
        if (isLong) {
            c.type = wide ? NTEXT : TEXT;
            c.maxLength = wide ? 0x7FFFFFFE : 0x7FFFFFFF;
            return;
        }
        const uint32_t limit = 8000;
        uint32_t bytes = t.length < 0 ? 0xFFFF : uint32_t(t.length) * (wide ? 2 : 1);
        if (t.length >= 0) {
            size_t need = 0;
            for (const auto& row : rows)
                if (colIndex < row.size()) need = std::max(need, EncodedLength(row[colIndex], wide, codePage));
            if (need > bytes || bytes == 0) bytes = uint32_t(std::max<size_t>(need, 1));
            if (bytes > limit) bytes = 0xFFFF;
        }
        if (bytes == 0xFFFF && version < kTds72) {
            c.type = wide ? NTEXT : TEXT;
            c.maxLength = wide ? 0x7FFFFFFE : 0x7FFFFFFF;
            c.sqlType = wide ? Type::NText : Type::Text;
            return;
        }
        c.type = fixed && bytes != 0xFFFF ? (wide ? NCHAR : BIGCHAR) : (wide ? NVARCHAR : BIGVARCHAR);
        c.maxLength = bytes;
        c.plp = bytes == 0xFFFF;
    };
    switch (t.type) {
    case Type::Int:
        c.type = INTN;
        c.maxLength = 4;
        break;
    case Type::SmallInt:
        c.type = INTN;
        c.maxLength = 2;
        break;
    case Type::TinyInt:
        c.type = INTN;
        c.maxLength = 1;
        break;
    case Type::BigInt:
        c.type = INTN;
        c.maxLength = 8;
        break;
    case Type::Bit:
        c.type = BITN;
        c.maxLength = 1;
        break;
    case Type::Decimal:
    case Type::Numeric:
        c.type = t.type == Type::Numeric ? NUMERICN : DECIMALN;
        c.precision = uint8_t(t.precision >= 1 && t.precision <= 38 ? t.precision : 18);
        c.scale = uint8_t(t.scale >= 0 && t.scale <= c.precision ? t.scale : 0);
        c.maxLength = DecimalSize(c.precision);
        break;
    case Type::Float:
        c.type = FLTN;
        c.maxLength = 8;
        break;
    case Type::Real:
        c.type = FLTN;
        c.maxLength = 4;
        break;
    case Type::Money:
        c.type = MONEYN;
        c.maxLength = 8;
        break;
    case Type::SmallMoney:
        c.type = MONEYN;
        c.maxLength = 4;
        break;
    case Type::DateTime:
        c.type = DATETIMN;
        c.maxLength = 8;
        break;
    case Type::SmallDateTime:
        c.type = DATETIMN;
        c.maxLength = 4;
        break;
    case Type::Date:
    case Type::DateTime2:
        if (version >= kTds73) {
            c.type = t.type == Type::Date ? DATEN : DATETIME2N;
            c.scale = uint8_t(t.type == Type::Date ? 0 : t.scale >= 0 && t.scale <= 7 ? t.scale : 7);
        } else {
            // Older clients know no date types: SQL Server sends them as Unicode text.
            c.type = NVARCHAR;
            c.scale = uint8_t(t.type == Type::Date ? 0 : t.scale >= 0 && t.scale <= 7 ? t.scale : 7);
            c.maxLength = t.type == Type::Date ? 20 : 54;
            c.asText = true;
        }
        break;
    case Type::Char: charColumn(false, true, false); break;
    case Type::VarChar: charColumn(false, false, false); break;
    case Type::NChar: charColumn(true, true, false); break;
    case Type::NVarChar: charColumn(true, false, false); break;
    case Type::Text: charColumn(false, false, true); break;
    case Type::NText: charColumn(true, false, true); break;
    }
    return c;
}

void WritePlp(Writer& w, const std::string& bytes) {
    w.u64(bytes.size());
    if (!bytes.empty()) {
        w.u32(uint32_t(bytes.size()));
        w.bytes(bytes);
    }
    w.u32(0);
}

}  // namespace

void WriteTypeInfo(std::string& out, const WireColumn& c, uint32_t version) {
    Writer w(out);
    w.u8(c.type);
    switch (c.type) {
    case INTN:
    case BITN:
    case FLTN:
    case MONEYN:
    case DATETIMN: w.u8(uint8_t(c.maxLength)); break;
    case DECIMALN:
    case NUMERICN:
        w.u8(uint8_t(c.maxLength));
        w.u8(c.precision);
        w.u8(c.scale);
        break;
    case DATEN: break;
    case DATETIME2N: w.u8(c.scale); break;
    case BIGVARCHAR:
    case BIGCHAR:
    case NVARCHAR:
    case NCHAR:
        w.u16(uint16_t(c.maxLength));
        w.bytes(CollationById(c.collation).wire, 5);
        break;
    case TEXT:
    case NTEXT:
        w.u32(c.maxLength);
        w.bytes(CollationById(c.collation).wire, 5);
        if (version >= kTds72)
            w.u8(0);  // no table name parts
        else
            w.u16(0);
        break;
    }
}

void WriteColMetadata(std::string& out, const std::vector<Column>& columns, const std::vector<std::vector<Value>>& rows,
                      uint32_t version, std::vector<WireColumn>& wire, uint8_t collation) {
    Writer w(out);
    wire.clear();
    w.u8(0x81);
    w.u16(uint16_t(columns.size()));
    for (size_t k = 0; k < columns.size(); ++k) {
        const Column& col = columns[k];
        wire.push_back(ChooseWire(col, k, rows, version, collation));
        if (version >= kTds72)
            w.u32(0);
        else
            w.u16(0);  // user type
        uint16_t flags = col.type.nullable ? 0x0001 : 0;
        flags |= col.type.identity ? 0x0010 : 0x0008;
        w.u16(flags);
        WriteTypeInfo(out, wire.back(), version);
        w.bvarchar(col.name);
    }
}

void WriteValue(std::string& out, const Value& v, const WireColumn& c) {
    Writer w(out);
    const bool null = v.isNull();
    switch (c.type) {
    case INTN:
        if (null) {
            w.u8(0);
            break;
        }
        w.u8(uint8_t(c.maxLength));
        w.uint(uint64_t(ToInt(v)), c.maxLength);
        break;
    case BITN:
        if (null) {
            w.u8(0);
            break;
        }
        w.u8(1);
        w.u8(ToInt(v) != 0 || (v.kind == Value::Kind::Float && v.f != 0));
        break;
    case FLTN:
        if (null) {
            w.u8(0);
            break;
        }
        w.u8(uint8_t(c.maxLength));
        if (c.maxLength == 4) {
            float f = float(ToDouble(v));
            uint32_t b;
            std::memcpy(&b, &f, 4);
            w.u32(b);
        } else {
            double f = ToDouble(v);
            uint64_t b;
            std::memcpy(&b, &f, 8);
            w.u64(b);
        }
        break;
    case MONEYN: {
        if (null) {
            w.u8(0);
            break;
        }
        int64_t m = int64_t(ToDecimal(v, 4));
        w.u8(uint8_t(c.maxLength));
        if (c.maxLength == 4)
            w.u32(uint32_t(int32_t(m)));
        else {
            w.u32(uint32_t(uint64_t(m) >> 32));
            w.u32(uint32_t(m));
        }
        break;
    }
    case DECIMALN:
    case NUMERICN: {
        if (null) {
            w.u8(0);
            break;
        }
        __int128 d = ToDecimal(v, c.scale);
        w.u8(uint8_t(c.maxLength));
        w.u8(d >= 0 ? 1 : 0);
        unsigned __int128 m = d >= 0 ? (unsigned __int128)d : (unsigned __int128)(-d);
        for (uint32_t k = 0; k + 1 < c.maxLength; ++k) {
            w.u8(uint8_t(m));
            m >>= 8;
        }
        break;
    }
    case DATETIMN: {
        if (null) {
            w.u8(0);
            break;
        }
        DateTimeValue dt = ToDateTime(v);
        int64_t days = DaysFromCivil(dt.year, dt.month, dt.day) - kDays1900;
        w.u8(uint8_t(c.maxLength));
        if (c.maxLength == 8) {
            int64_t ticks = (dt.nanos * 3 + 5000000) / 10000000;
            if (ticks >= 300LL * 86400) {
                ticks -= 300LL * 86400;
                ++days;
            }
            w.u32(uint32_t(int32_t(days)));
            w.u32(uint32_t(ticks));
        } else {
            int64_t mins = (dt.nanos + 30000000000LL) / 60000000000LL;
            if (mins >= 1440) {
                mins -= 1440;
                ++days;
            }
            w.u16(uint16_t(days));
            w.u16(uint16_t(mins));
        }
        break;
    }
    case DATEN: {
        if (null) {
            w.u8(0);
            break;
        }
        DateTimeValue dt = ToDateTime(v);
        w.u8(3);
        w.uint(uint64_t(DaysFromCivil(dt.year, dt.month, dt.day)), 3);
        break;
    }
    case DATETIME2N: {
        if (null) {
            w.u8(0);
            break;
        }
        DateTimeValue dt = ToDateTime(v);
        int64_t days = DaysFromCivil(dt.year, dt.month, dt.day);
        int64_t unit = Pow10i(9 - c.scale);
        int64_t units = (dt.nanos + unit / 2) / unit;
        if (units >= kNanosPerDay / unit) {
            units -= kNanosPerDay / unit;
            ++days;
        }
        int tl = TimeLength(c.scale);
        w.u8(uint8_t(tl + 3));
        w.uint(uint64_t(units), size_t(tl));
        w.uint(uint64_t(days), 3);
        break;
    }
    case BIGVARCHAR:
    case BIGCHAR:
    case NVARCHAR:
    case NCHAR: {
        const bool wide = c.type == NVARCHAR || c.type == NCHAR;
        if (null) {
            if (c.plp)
                w.u64(~uint64_t(0));
            else
                w.u16(0xFFFF);
            break;
        }
        std::string bytes;
        if (c.asText) {
            DateTimeValue dt = ToDateTime(v);
            std::string s = DateTimeText(dt, c.sqlType == Type::Date ? 0 : c.scale);
            if (c.sqlType == Type::Date) s.resize(10);
            AppendUtf16(bytes, s);
        } else if (wide) {
            AppendUtf16(bytes, v.kind == Value::Kind::String ? v.s : ToText(v));
        } else {
            AppendInCodePage(bytes, v.kind == Value::Kind::String ? v.s : ToText(v),
                             CollationById(c.collation).codePage);
        }
        if (c.plp) {
            WritePlp(w, bytes);
            break;
        }
        if (bytes.size() > c.maxLength) bytes.resize(c.maxLength & (wide ? ~1u : ~0u));  // never past the column
        w.u16(uint16_t(bytes.size()));
        w.bytes(bytes);
        break;
    }
    case TEXT:
    case NTEXT: {
        if (null) {
            w.u8(0);
            break;
        }
        std::string bytes;
        if (c.type == NTEXT)
            AppendUtf16(bytes, v.kind == Value::Kind::String ? v.s : ToText(v));
        else
            AppendInCodePage(bytes, v.kind == Value::Kind::String ? v.s : ToText(v),
                             CollationById(c.collation).codePage);
        w.u8(16);
        static const char zeros[24] = {};
        w.bytes(zeros, 16);  // text pointer
        w.bytes(zeros, 8);   // timestamp
        w.u32(uint32_t(bytes.size()));
        w.bytes(bytes);
        break;
    }
    }
}

void WriteRow(std::string& out, const std::vector<Value>& row, const std::vector<WireColumn>& wire) {
    out.push_back(char(0xD1));
    static const Value null;
    for (size_t k = 0; k < wire.size(); ++k) WriteValue(out, k < row.size() ? row[k] : null, wire[k]);
}

std::string TypeName(const TypeInfo& t) {
    auto len = [&](const char* name) {
        return std::string(name) + "(" + (t.length < 0 ? std::string("MAX") : std::to_string(t.length)) + ")";
    };
    switch (t.type) {
    case Type::Int: return "INT";
    case Type::SmallInt: return "SMALLINT";
    case Type::TinyInt: return "TINYINT";
    case Type::BigInt: return "BIGINT";
    case Type::Bit: return "BIT";
    case Type::Decimal: return "DECIMAL(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case Type::Numeric: return "NUMERIC(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case Type::Float: return "FLOAT";
    case Type::Real: return "REAL";
    case Type::Money: return "MONEY";
    case Type::SmallMoney: return "SMALLMONEY";
    case Type::Char: return len("CHAR");
    case Type::VarChar: return len("VARCHAR");
    case Type::NChar: return len("NCHAR");
    case Type::NVarChar: return len("NVARCHAR");
    case Type::Text: return "TEXT";
    case Type::NText: return "NTEXT";
    case Type::DateTime: return "DATETIME";
    case Type::SmallDateTime: return "SMALLDATETIME";
    case Type::Date: return "DATE";
    case Type::DateTime2: return "DATETIME2(" + std::to_string(t.scale) + ")";
    }
    return "?";
}

std::string ValueLiteral(const Value& v, size_t maxChars) {
    switch (v.kind) {
    case Value::Kind::Null: return "NULL";
    case Value::Kind::Int:
    case Value::Kind::Float:
    case Value::Kind::Decimal: return ToText(v);
    case Value::Kind::DateTime: return "'" + DateTimeText(v.dt, 7) + "'";
    case Value::Kind::String: {
        std::string s = "'";
        size_t n = 0;
        for (char ch : v.s) {
            if (n++ >= maxChars && (uint8_t(ch) & 0xC0) != 0x80) {
                s += "...";
                break;
            }
            if (ch == '\'')
                s += "''";
            else if (ch == '\n')
                s += "\\n";
            else if (ch == '\r')
                s += "\\r";
            else
                s += ch;
        }
        return s + "'";
    }
    }
    return "?";
}

}  // namespace standin::tds
