// Helpers the parts of the statement runner share: types of literals and parameters, aggregates,
// constant expressions and sort keys.
#include "exec_internal.h"

namespace standin::sql::exec {

[[noreturn]] void raise(int number, int cls, int state, const std::string& text, Abort a) {
    throw SqlError(number, static_cast<uint8_t>(cls), static_cast<uint8_t>(state), text, a);
}

TypeInfo typeOf(Type t, int length, int precision, int scale, bool nullable) {
    TypeInfo ti;
    ti.type = t;
    ti.length = length;
    ti.precision = precision;
    ti.scale = scale;
    ti.nullable = nullable;
    return ti;
}

TypeInfo sysname(bool nullable) { return typeOf(Type::NVarChar, 128, 0, 0, nullable); }

// The type a value of this kind has when nothing else says (parameter values from the wire).
TypeInfo wireType(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Int: return typeOf(Type::BigInt);
    case Value::Kind::Float: return typeOf(Type::Float);
    case Value::Kind::Decimal: return typeOf(Type::Numeric, 0, 38, v.scale);
    case Value::Kind::String: return typeOf(Type::NVarChar, -1);
    case Value::Kind::DateTime: return typeOf(Type::DateTime2, 0, 0, 7);
    default: return typeOf(Type::Int);
    }
}

Value::Kind kindOf(Type t) {
    if (isInteger(t) || t == Type::Bit) return Value::Kind::Int;
    if (t == Type::Float || t == Type::Real) return Value::Kind::Float;
    if (isExactNumeric(t)) return Value::Kind::Decimal;
    if (isString(t)) return Value::Kind::String;
    return Value::Kind::DateTime;
}

std::string hex8(int64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v) & 0xFFFFFFFFull);
    return buf;
}

DateTimeValue nowValue() {
    auto now = std::chrono::system_clock::now();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ns / 1000000000LL);
    std::tm tm{};
    localtime_r(&secs, &tm);
    DateTimeValue dt;
    dt.year = tm.tm_year + 1900;
    dt.month = tm.tm_mon + 1;
    dt.day = tm.tm_mday;
    dt.nanos = ((tm.tm_hour * 60LL + tm.tm_min) * 60 + tm.tm_sec) * 1000000000LL + ns % 1000000000LL;
    return dt;
}

bool isNullLiteral(const Expr* e) { return e && e->kind == Expr::Literal && e->lit.v.isNull(); }

bool isAggregate(const std::string& n) {
    return n == "COUNT" || n == "COUNT_BIG" || n == "SUM" || n == "MIN" || n == "MAX" || n == "AVG";
}

bool hasAggregate(const Expr* e) {
    if (!e) return false;
    if (e->kind == Expr::Func && isAggregate(e->name)) return true;
    for (const auto& a : e->args)
        if (hasAggregate(a.get())) return true;
    return false;
}

// True when the expression reads no column and no subquery (its value is the same for every row).
bool isConstant(const Expr* e) {
    if (!e) return true;
    if (e->kind == Expr::Column || e->kind == Expr::Exists || e->kind == Expr::Subquery || e->sub) return false;
    if (e->kind == Expr::Func && (isAggregate(e->name) || e->name == "GETDATE" || e->name == "NEWID")) return false;
    for (const auto& a : e->args)
        if (!isConstant(a.get())) return false;
    return true;
}

void appendKey(std::string& k, const Value& v, uint8_t collation) {
    char buf[64];
    switch (v.kind) {
    case Value::Kind::Null: k += '\x01'; break;
    case Value::Kind::Int:
        k += 'i';
        k += std::to_string(v.i);
        break;
    case Value::Kind::Float:
        snprintf(buf, sizeof buf, "f%.17g", v.f);
        k += buf;
        break;
    case Value::Kind::Decimal: {
        std::string t = decimalText(v.dec, v.scale);
        if (t.find('.') != std::string::npos) {
            while (!t.empty() && t.back() == '0') t.pop_back();
            if (!t.empty() && t.back() == '.') t.pop_back();
        }
        if (t == "-0") t = "0";
        // integers and decimals of equal value give equal keys
        k += 'i';
        k += t;
        break;
    }
    case Value::Kind::String:
        k += 's';
        k += collationKey(v.s, collation);
        break;
    case Value::Kind::DateTime:
        snprintf(buf, sizeof buf, "t%04d%02d%02d%lld", v.dt.year, v.dt.month, v.dt.day,
                 static_cast<long long>(v.dt.nanos));
        k += buf;
        break;
    }
    k += '\0';
}

int compareForSort(const Value& a, const Value& b, uint8_t collation) {
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    if (a.kind == Value::Kind::Int && b.kind == Value::Kind::Decimal) return compareSame(Value::decimal(a.i, 0), b);
    if (a.kind == Value::Kind::Decimal && b.kind == Value::Kind::Int) return compareSame(a, Value::decimal(b.i, 0));
    return compareSame(a, b, collation);
}

}  // namespace standin::sql::exec
