// Evaluation of expressions: predicates, arithmetic, aggregates, system variables and functions.
#include "exec_internal.h"

namespace standin::sql::exec {

Result Exec::valueSubquery(Select& sub, const Frame& f) {
    Result r = runSelect(sub, f.scope, &f, false);
    if (r.cols.size() != 1)
        raise(116, 16, 1,
              "Only one expression can be specified in the select list when the subquery is not introduced with "
              "EXISTS.",
              Abort::Batch);
    return r;
}

int Exec::truth(Expr* e, const Frame& f) {
    switch (e->kind) {
    case Expr::And:
    case Expr::Or: {
        // a AND b AND c ... is a left-deep tree: walked in a loop (as arith does), from its
        // leftmost operand up, stopping as soon as the answer is known (0 for AND, 1 for OR).
        const int decisive = e->kind == Expr::And ? 0 : 1;
        std::vector<Expr*> spine{e};
        Expr* bottom = e->args[0].get();
        while (bottom->kind == e->kind) {
            spine.push_back(bottom);
            bottom = bottom->args[0].get();
        }
        int acc = truth(bottom, f);
        for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
            if (acc == decisive) return acc;
            int b = truth((*it)->args[1].get(), f);
            if (b == decisive) return b;
            acc = (acc == 1 - decisive && b == 1 - decisive) ? acc : -1;
        }
        return acc;
    }
    case Expr::Not: {
        int a = truth(e->args[0].get(), f);
        return a < 0 ? -1 : !a;
    }
    case Expr::Compare: {
        Typed a = eval(e->args[0].get(), f), b = eval(e->args[1].get(), f);
        if (a.v.isNull() || b.v.isNull()) return -1;
        int c = compare(a, b, session.conv);
        const std::string& op = e->op;
        if (op == "=") return c == 0;
        if (op == "<>") return c != 0;
        if (op == "<") return c < 0;
        if (op == ">") return c > 0;
        if (op == "<=") return c <= 0;
        return c >= 0;
    }
    case Expr::IsNull: {
        bool n = eval(e->args[0].get(), f).v.isNull();
        return e->negate ? !n : n;
    }
    case Expr::In: {
        Typed a = eval(e->args[0].get(), f);
        int r = 0;
        if (a.v.isNull())
            r = -1;
        else if (e->sub) {
            Result sub = valueSubquery(*e->sub, f);
            for (auto& row : sub.rows) {
                if (row[0].isNull()) {
                    r = -1;
                    continue;
                }
                if (compare(a, Typed{row[0], sub.cols[0].type}, session.conv) == 0) {
                    r = 1;
                    break;
                }
            }
        } else {
            for (size_t k = 1; k < e->args.size(); ++k) {
                Typed b = eval(e->args[k].get(), f);
                if (b.v.isNull()) {
                    r = -1;
                    continue;
                }
                if (compare(a, b, session.conv) == 0) {
                    r = 1;
                    break;
                }
            }
        }
        if (!e->negate) return r;
        return r < 0 ? -1 : !r;
    }
    case Expr::Between: {
        Typed a = eval(e->args[0].get(), f), lo = eval(e->args[1].get(), f), hi = eval(e->args[2].get(), f);
        int r;
        if (a.v.isNull() || lo.v.isNull() || hi.v.isNull())
            r = -1;
        else
            r = compare(a, lo, session.conv) >= 0 && compare(a, hi, session.conv) <= 0;
        if (!e->negate) return r;
        return r < 0 ? -1 : !r;
    }
    case Expr::Like: {
        Typed a = eval(e->args[0].get(), f), p = eval(e->args[1].get(), f);
        if (a.v.isNull() || p.v.isNull()) return -1;
        std::string text = a.v.kind == Value::Kind::String ? a.v.s : displayValue(a.v, a.t);
        std::string pat = p.v.kind == Value::Kind::String ? p.v.s : displayValue(p.v, p.t);
        char esc = 0;
        if (e->args.size() > 2) {
            Typed x = eval(e->args[2].get(), f);
            if (!x.v.isNull() && !x.v.s.empty()) esc = x.v.s[0];
        }
        // with case under the collation of the text (its column's, else the database's)
        uint8_t coll = comparisonCollation(a.t, p.t, session.conv.collation);
        bool m = CollationCaseSensitive(coll) ? like(text, pat, esc) : like(foldCase(text), foldCase(pat), esc);
        return e->negate ? !m : m;
    }
    case Expr::Exists: {
        Result sub = runSelect(*e->sub, f.scope, &f, false);
        return !sub.rows.empty();
    }
    default:
        raise(4145, 15, 1, "An expression of non-boolean type specified in a context where a condition is expected.",
              Abort::Batch);
    }
}

std::vector<uint32_t> Exec::codePoints(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

bool Exec::like(const std::string& text, const std::string& pattern, char esc) {
    auto t = codePoints(text), p = codePoints(pattern);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!p.empty() && p.back() == ' ' && (p.size() < 2 || p[p.size() - 2] != '%')) p.pop_back();
    std::function<bool(size_t, size_t)> m = [&](size_t i, size_t j) -> bool {
        while (j < p.size()) {
            uint32_t c = p[j];
            if (esc && c == static_cast<unsigned char>(esc) && j + 1 < p.size()) {
                if (i >= t.size() || t[i] != p[j + 1]) return false;
                ++i;
                j += 2;
                continue;
            }
            if (c == '%') {
                while (j < p.size() && p[j] == '%') ++j;
                if (j == p.size()) return true;
                for (size_t k = i; k <= t.size(); ++k)
                    if (m(k, j)) return true;
                return false;
            }
            if (i >= t.size()) return false;
            if (c == '_') {
                ++i;
                ++j;
                continue;
            }
            if (c == '[') {
                size_t close = j + 1;
                while (close < p.size() && p[close] != ']') ++close;
                if (close < p.size()) {
                    bool neg = j + 1 < close && p[j + 1] == '^';
                    bool hit = false;
                    for (size_t k = j + 1 + (neg ? 1 : 0); k < close; ++k) {
                        if (k + 2 < close && p[k + 1] == '-') {
                            if (t[i] >= p[k] && t[i] <= p[k + 2]) hit = true;
                            k += 2;
                        } else if (t[i] == p[k])
                            hit = true;
                    }
                    if (hit == neg) return false;
                    ++i;
                    j = close + 1;
                    continue;
                }
            }
            if (t[i] != c) return false;
            ++i;
            ++j;
        }
        return i == t.size();
    };
    return m(0, 0);
}

Typed Exec::eval(Expr* e, const Frame& f) {
    switch (e->kind) {
    case Expr::Literal:
        if (e->lit.t.type == Type::VarChar && e->lit.v.kind == Value::Kind::String) {
            // narrow text in the current database's code page: what it lacks becomes '?'
            int codePage = CollationById(session.conv.collation).codePage;
            std::string s = LimitToCodePage(e->lit.v.s, codePage);
            if (s != e->lit.v.s) return Typed{Value::string(std::move(s)), e->lit.t};
        }
        return e->lit;
    case Expr::Column: {
        const Frame* fr = &f;
        for (int d = 0; d < e->depth && fr; ++d) fr = fr->outer;
        if (!fr || !fr->row || e->slot < 0 || e->slot >= static_cast<int>(fr->row->size()))
            return Typed{Value::null(), e->lit.t};
        return Typed{(*fr->row)[e->slot], e->lit.t};
    }
    case Expr::Param: return param(e->name);
    case Expr::SysVar: return sysVar(e->name);
    case Expr::Unary: {
        Typed a = eval(e->args[0].get(), f);
        TypeInfo t = exprType(e, f.scope);
        if (a.v.isNull()) return Typed{Value::null(), t};
        if (e->op == "-") {
            if (a.v.kind == Value::Kind::Int) {
                Value r = Value::integer(-a.v.i);
                return Typed{convert(r, typeOf(Type::BigInt), t, session.conv), t};
            }
            if (a.v.kind == Value::Kind::Decimal) {
                a.v.dec = -a.v.dec;
                return a;
            }
            if (a.v.kind == Value::Kind::Float) {
                a.v.f = -a.v.f;
                return a;
            }
            raise(8117, 16, 1, "Operand data type " + typeName(a.t) + " is invalid for minus operator.",
                  Abort::Statement);
        }
        if (a.v.kind == Value::Kind::Int) return Typed{Value::integer(~a.v.i), t};
        raise(8117, 16, 1, "Operand data type " + typeName(a.t) + " is invalid for ~ operator.", Abort::Statement);
    }
    case Expr::Binary: return arith(e, f);
    case Expr::Cast: {
        Typed a = eval(e->args[0].get(), f);
        TypeInfo t = e->castType;
        t.nullable = true;
        ConvOptions opt = session.conv;
        opt.ansiWarnings = false;  // an explicit conversion to a shorter string cuts it
        if (a.v.isNull()) return Typed{Value::null(), t};
        if (isString(t.type) && a.v.kind == Value::Kind::DateTime && e->args.size() > 1) {
            Typed st = eval(e->args[1].get(), f);
            return Typed{
                convert(Value::string(styledDate(a, st.v.isNull() ? 0 : st.v.i)), typeOf(Type::VarChar, -1), t, opt),
                t};
        }
        return Typed{convert(a.v, a.t, t, opt), t};
    }
    case Expr::Case: {
        TypeInfo t = exprType(e, f.scope);
        size_t n = e->args.size();
        Typed operand;
        bool simple = e->args[0] != nullptr;
        if (simple) operand = eval(e->args[0].get(), f);
        for (size_t k = 1; k + 1 < n; k += 2) {
            bool hit;
            if (simple) {
                Typed w = eval(e->args[k].get(), f);
                hit = !operand.v.isNull() && !w.v.isNull() && compare(operand, w, session.conv) == 0;
            } else
                hit = truth(e->args[k].get(), f) == 1;
            if (hit) {
                Typed r = eval(e->args[k + 1].get(), f);
                return Typed{convert(r.v, r.t, t, session.conv), t};
            }
        }
        if (e->args[n - 1]) {
            Typed r = eval(e->args[n - 1].get(), f);
            return Typed{convert(r.v, r.t, t, session.conv), t};
        }
        return Typed{Value::null(), t};
    }
    case Expr::Subquery: {
        Result r = valueSubquery(*e->sub, f);
        if (r.rows.size() > 1)
            raise(512, 16, 1,
                  "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , "
                  ">, >= or when the subquery is used as an expression.");
        TypeInfo t = r.cols[0].type;
        t.nullable = true;
        return Typed{r.rows.empty() ? Value::null() : r.rows[0][0], t};
    }
    case Expr::Func: return func(e, f);
    default: {
        int r = truth(e, f);
        (void)r;
        raise(4145, 15, 1, "An expression of non-boolean type specified in a context where a condition is expected.",
              Abort::Batch);
    }
    }
}

std::string Exec::styledDate(const Typed& a, int64_t style) {
    const DateTimeValue& d = a.v.dt;
    char buf[64];
    switch (style) {
    case 104: snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day, d.month, d.year); return buf;
    case 103: snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.day, d.month, d.year); return buf;
    case 112: snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day); return buf;
    case 23: snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day); return buf;
    case 120: return displayValue(a.v, typeOf(Type::SmallDateTime)).substr(0, 19);
    case 121: return displayValue(a.v, typeOf(Type::DateTime));
    default: return convert(a.v, a.t, typeOf(Type::VarChar, 30), session.conv).s;
    }
}

Typed Exec::sysVar(const std::string& n) {
    TypeInfo t = sysVarType(n);
    if (n == "@@VERSION")
        return Typed{
            Value::string(engine.edition_ == Edition::SqlDatabase
                              ? "Microsoft SQL Azure (RTM) - 12.0.2000.8 \n\tStand-in over SQLite\n"
                              : "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tStand-in over SQLite\n"),
            t};
    if (n == "@@IDENTITY") return Typed{session.lastIdentity, t};
    if (n == "@@SPID") return Typed{Value::integer(session.spid), t};
    if (n == "@@SERVERNAME") return Typed{Value::string("STANDIN"), t};
    if (n == "@@SERVICENAME") return Typed{Value::string("MSSQLSERVER"), t};
    if (n == "@@LANGUAGE") return Typed{Value::string(session.language), t};
    if (n == "@@ROWCOUNT") return Typed{Value::integer(session.rowcount), t};
    if (n == "@@TRANCOUNT") return Typed{Value::integer(session.tranCount), t};
    if (n == "@@ERROR") return Typed{Value::integer(session.lastError), t};
    if (n == "@@DATEFIRST") return Typed{Value::integer(session.dateFirst), t};
    if (n == "@@TEXTSIZE") return Typed{Value::integer(session.textSize), t};
    if (n == "@@MAX_PRECISION") return Typed{Value::integer(38), t};
    if (n == "@@LOCK_TIMEOUT") return Typed{Value::integer(session.lockTimeout), t};
    if (n == "@@OPTIONS") return Typed{Value::integer(session.options()), t};
    return Typed{Value::integer(0), t};
}

__int128 Exec::p10(int n) {
    __int128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// A chain such as 1+2+...+n is a left-deep tree: its left side is walked in a loop, so that the
// stack does not grow with the length of the chain. Operands are evaluated left to right.
Typed Exec::arith(Expr* e, const Frame& f) {
    Expr* bottom = e->args[0].get();
    if (bottom->kind != Expr::Binary) {
        Typed a = eval(bottom, f);
        return combine(*e, a, eval(e->args[1].get(), f));
    }
    std::vector<Expr*> spine{e};
    while (bottom->kind == Expr::Binary) {
        spine.push_back(bottom);
        bottom = bottom->args[0].get();
    }
    Typed acc = eval(bottom, f);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) acc = combine(**it, acc, eval((*it)->args[1].get(), f));
    return acc;
}

Typed Exec::combine(const Expr& e, const Typed& a, const Typed& b) {
    const std::string& op = e.op;
    // date plus or minus a number of days
    if (a.v.kind == Value::Kind::DateTime && (op == "+" || op == "-") && !b.v.isNull() &&
        (b.v.kind == Value::Kind::Int || b.v.kind == Value::Kind::Decimal || b.v.kind == Value::Kind::Float)) {
        double days = b.v.kind == Value::Kind::Int     ? b.v.i
                      : b.v.kind == Value::Kind::Float ? b.v.f
                                                       : std::strtod(decimalText(b.v.dec, b.v.scale).c_str(), nullptr);
        if (op == "-") days = -days;
        double whole = std::floor(days);
        DateTimeValue dt = a.v.dt;
        int64_t nanos = dt.nanos + static_cast<int64_t>((days - whole) * 86400e9);
        int64_t dn = daysFromCivil(dt.year, dt.month, dt.day) + static_cast<int64_t>(whole) + nanos / 86400000000000LL;
        dt.nanos = nanos % 86400000000000LL;
        civilFromDays(dn, dt.year, dt.month, dt.day);
        return Typed{Value::datetime(dt), a.t};
    }
    TypeInfo t = arithType(a.t, b.t, op);
    if (a.v.isNull() || b.v.isNull()) return Typed{Value::null(), t};
    if (isString(t.type)) {
        if (op != "+")
            raise(402, 16, 1,
                  "The data types " + typeName(a.t) + " and " + typeName(b.t) + " are incompatible in the " + op +
                      " operator.");
        std::string r = a.v.s + b.v.s;
        return Typed{Value::string(r), t};
    }
    if (isDateTime(t.type))
        raise(8117, 16, 1, "Operand data type " + typeName(t) + " is invalid for " + op + " operator.");
    if (kindOf(t.type) == Value::Kind::Float) {
        double x = convert(a.v, a.t, t, session.conv).f, y = convert(b.v, b.t, t, session.conv).f, r;
        if (op == "+")
            r = x + y;
        else if (op == "-")
            r = x - y;
        else if (op == "*")
            r = x * y;
        else if (op == "/") {
            if (y == 0) raise(8134, 16, 1, "Divide by zero error encountered.");
            r = x / y;
        } else
            raise(402, 16, 1,
                  "The data types " + typeName(a.t) + " and " + typeName(b.t) + " are incompatible in the " + op +
                      " operator.");
        return Typed{Value::real(r), t};
    }
    if (kindOf(t.type) == Value::Kind::Int) {
        // An operand of another type is converted to the type of higher precedence (int for
        // 'abc' + 1), so its conversion error names that type.
        TypeInfo target = commonType(a.t, b.t);
        if (kindOf(target.type) != Value::Kind::Int) target = t;
        auto toInt = [&](const Typed& x) -> __int128 {
            return x.v.kind == Value::Kind::Int ? x.v.i : convert(x.v, x.t, target, session.conv).i;
        };
        __int128 x = toInt(a), y = toInt(b), r = 0;
        if (op == "+")
            r = x + y;
        else if (op == "-")
            r = x - y;
        else if (op == "*")
            r = x * y;
        else if (op == "/" || op == "%") {
            if (y == 0) raise(8134, 16, 1, "Divide by zero error encountered.");
            r = op == "/" ? x / y : x % y;
        } else if (op == "&")
            r = x & y;
        else if (op == "|")
            r = x | y;
        else if (op == "^")
            r = x ^ y;
        __int128 lo = t.type == Type::BigInt ? (__int128)INT64_MIN : (__int128)INT32_MIN;
        __int128 hi = t.type == Type::BigInt ? (__int128)INT64_MAX : (__int128)INT32_MAX;
        if (r < lo || r > hi)
            raise(8115, 16, 2, "Arithmetic overflow error converting expression to data type " + typeName(t) + ".");
        return Typed{Value::integer(static_cast<int64_t>(r)), t};
    }
    // exact numerics
    TypeInfo wide = typeOf(Type::Numeric, 0, 38, 0);
    auto toDec = [&](const Typed& x) {
        if (x.v.kind == Value::Kind::Decimal) return x.v;
        if (x.v.kind == Value::Kind::Int) return Value::decimal(x.v.i, 0);
        wide.scale = 10;
        return convert(x.v, x.t, wide, session.conv);
    };
    Value x = toDec(a), y = toDec(b);
    __int128 r;
    int scale;
    if (op == "+" || op == "-") {
        scale = std::max(x.scale, y.scale);
        __int128 xv = x.dec * p10(scale - x.scale), yv = y.dec * p10(scale - y.scale);
        r = op == "+" ? xv + yv : xv - yv;
    } else if (op == "*") {
        r = x.dec * y.dec;
        scale = x.scale + y.scale;
    } else if (op == "/") {
        if (y.dec == 0) raise(8134, 16, 1, "Divide by zero error encountered.");
        scale = t.scale;
        // (x / 10^xs) / (y / 10^ys) at `scale` digits, rounded half away from zero
        __int128 num = x.dec * p10(scale + y.scale + 1), den = y.dec * p10(x.scale);
        __int128 q = num / den;
        r = (q + (q >= 0 ? 5 : -5)) / 10;
    } else if (op == "%") {
        scale = std::max(x.scale, y.scale);
        __int128 xv = x.dec * p10(scale - x.scale), yv = y.dec * p10(scale - y.scale);
        if (yv == 0) raise(8134, 16, 1, "Divide by zero error encountered.");
        r = xv % yv;
    } else
        raise(402, 16, 1,
              "The data types " + typeName(a.t) + " and " + typeName(b.t) + " are incompatible in the " + op +
                  " operator.");
    t.scale = scale;
    t.precision = 38;
    if (t.type == Type::Money || t.type == Type::SmallMoney) {
        Value v = convert(Value::decimal(r, scale), typeOf(Type::Numeric, 0, 38, scale), t, session.conv);
        return Typed{v, t};
    }
    return Typed{Value::decimal(r, scale), t};
}

Typed Exec::aggregate(Expr* e, const Frame& f) {
    std::vector<const Row*> single;
    const std::vector<const Row*>* rows = f.group;
    if (!rows) {
        if (f.row) single.push_back(f.row);
        rows = &single;
    }
    TypeInfo t = exprType(e, f.scope);
    const std::string& n = e->name;
    if (e->star) return Typed{Value::integer(static_cast<int64_t>(rows->size())), t};
    std::vector<Typed> vals;
    std::unordered_set<std::string> seen;
    for (const Row* r : *rows) {
        Frame g{r, f.outer, nullptr, f.scope};
        Typed v = eval(e->args.at(0).get(), g);
        if (v.v.isNull()) continue;
        if (e->distinct) {
            std::string k;
            appendKey(k, v.v, comparisonCollation(v.t, v.t, session.conv.collation));
            if (!seen.insert(k).second) continue;
        }
        vals.push_back(std::move(v));
    }
    if (n == "COUNT" || n == "COUNT_BIG") return Typed{Value::integer(static_cast<int64_t>(vals.size())), t};
    if (vals.empty()) return Typed{Value::null(), t};
    if (n == "MIN" || n == "MAX") {
        size_t best = 0;
        for (size_t k = 1; k < vals.size(); ++k) {
            int c = compareSame(vals[k].v, vals[best].v,
                                comparisonCollation(vals[k].t, vals[best].t, session.conv.collation));
            if ((n == "MIN" && c < 0) || (n == "MAX" && c > 0)) best = k;
        }
        return Typed{vals[best].v, t};
    }
    // SUM, AVG
    if (kindOf(t.type) == Value::Kind::Float) {
        double sum = 0;
        for (auto& v : vals) sum += convert(v.v, v.t, t, session.conv).f;
        if (n == "AVG") sum /= static_cast<double>(vals.size());
        return Typed{Value::real(sum), t};
    }
    if (kindOf(t.type) == Value::Kind::Int) {
        __int128 sum = 0;
        for (auto& v : vals) sum += v.v.i;
        if (n == "AVG") sum /= static_cast<__int128>(vals.size());
        __int128 lo = t.type == Type::BigInt ? (__int128)INT64_MIN : (__int128)INT32_MIN;
        __int128 hi = t.type == Type::BigInt ? (__int128)INT64_MAX : (__int128)INT32_MAX;
        if (sum < lo || sum > hi)
            raise(8115, 16, 1, "Arithmetic overflow error converting expression to data type " + typeName(t) + ".");
        return Typed{Value::integer(static_cast<int64_t>(sum)), t};
    }
    int scale = t.type == Type::Money || t.type == Type::SmallMoney ? 4 : t.scale;
    __int128 sum = 0;
    int inScale = 0;
    for (auto& v : vals) inScale = std::max(inScale, v.v.scale);
    for (auto& v : vals) sum += v.v.dec * p10(inScale - v.v.scale);
    if (n == "AVG") {
        __int128 num = sum * p10(scale - inScale + 1), den = static_cast<__int128>(vals.size());
        __int128 q = num / den;
        return Typed{Value::decimal((q + (q >= 0 ? 5 : -5)) / 10, scale), t};
    }
    return Typed{Value::decimal(sum * p10(scale - inScale), scale), t};
}

std::string Exec::textArg(Expr* e, const Frame& f, bool* isNull) {
    Typed v = eval(e, f);
    if (isNull) *isNull = v.v.isNull();
    if (v.v.isNull()) return "";
    if (v.v.kind == Value::Kind::String) return v.v.s;
    return convert(v.v, v.t, typeOf(Type::NVarChar, -1), session.conv).s;
}

int64_t Exec::intArg(Expr* e, const Frame& f, bool* isNull) {
    Typed v = eval(e, f);
    if (isNull) *isNull = v.v.isNull();
    if (v.v.isNull()) return 0;
    return convert(v.v, v.t, typeOf(Type::BigInt), session.conv).i;
}

ObjName Exec::splitName(const std::string& text) {
    std::vector<std::string> parts;
    std::string curPart;
    bool br = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (br) {
            if (c == ']') {
                if (i + 1 < text.size() && text[i + 1] == ']') {
                    curPart += ']';
                    ++i;
                } else
                    br = false;
            } else
                curPart += c;
        } else if (c == '[')
            br = true;
        else if (c == '.') {
            parts.push_back(curPart);
            curPart.clear();
        } else if (c != '"')
            curPart += c;
    }
    parts.push_back(curPart);
    ObjName n;
    n.name = parts.back();
    if (parts.size() >= 2) n.schema = parts[parts.size() - 2];
    if (parts.size() >= 3) n.db = parts[parts.size() - 3];
    return n;
}

namespace {

// One call of a built-in function, as its handler sees it.
struct Call {
    Exec& x;
    Expr* e;
    const Frame& f;
    const std::string& n;  // the function's name in capitals
    TypeInfo t;            // the type of its result
    size_t argc;

    // Error 174 unless the call has k arguments.
    void need(size_t k) const {
        if (argc != k)
            raise(174, 15, 1, "The " + foldCase(n) + " function requires " + std::to_string(k) + " argument(s).",
                  Abort::Batch);
    }
    Expr* arg(size_t k) const { return e->args.at(k).get(); }
    Typed value(size_t k) const { return x.eval(arg(k), f); }
    std::string text(size_t k, bool* isNull = nullptr) const { return x.textArg(arg(k), f, isNull); }
    int64_t integer(size_t k, bool* isNull = nullptr) const { return x.intArg(arg(k), f, isNull); }
    Typed result(Value v) const { return Typed{std::move(v), t}; }
    Typed null() const { return Typed{Value::null(), t}; }
};

using FuncHandler = Typed (*)(const Call&);

// GETDATE, CURRENT_TIMESTAMP, SYSDATETIME, GETUTCDATE.
Typed nowFunc(const Call& c) {
    DateTimeValue now = nowValue();
    if (c.n == "GETUTCDATE") {
        auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        int64_t days = ns / 86400000000000LL;
        civilFromDays(daysFromCivil(1970, 1, 1) + days, now.year, now.month, now.day);
        now.nanos = ns % 86400000000000LL;
    }
    return c.result(convert(Value::datetime(now), typeOf(Type::DateTime2, 0, 0, 7), c.t, c.x.session.conv));
}

Typed isNullFunc(const Call& c) {
    c.need(2);
    Typed a = c.value(0);
    if (!a.v.isNull()) return c.result(a.v);
    Typed b = c.value(1);
    return c.result(convert(b.v, b.t, c.t, c.x.session.conv));
}

Typed coalesceFunc(const Call& c) {
    for (auto& a : c.e->args) {
        Typed v = c.x.eval(a.get(), c.f);
        if (!v.v.isNull()) return c.result(convert(v.v, v.t, c.t, c.x.session.conv));
    }
    return c.null();
}

Typed nullIfFunc(const Call& c) {
    c.need(2);
    Typed a = c.value(0), b = c.value(1);
    if (!a.v.isNull() && !b.v.isNull() && compare(a, b, c.x.session.conv) == 0) return c.null();
    return c.result(a.v);
}

// LEN (characters without trailing blanks) and DATALENGTH (bytes).
Typed lengthFunc(const Call& c) {
    c.need(1);
    Typed a = c.value(0);
    if (a.v.isNull()) return c.null();
    std::string txt = a.v.kind == Value::Kind::String ? a.v.s : displayValue(a.v, a.t);
    if (c.n == "LEN") {
        while (!txt.empty() && txt.back() == ' ') txt.pop_back();
        return c.result(Value::integer(static_cast<int64_t>(utf16Length(txt))));
    }
    int codePage = CollationById(a.t.collation ? a.t.collation : c.x.session.conv.collation).codePage;
    int64_t bytes = isUnicode(a.t.type) ? 2 * static_cast<int64_t>(utf16Length(txt))
                                        : static_cast<int64_t>(CodePageBytes(txt, codePage));
    return c.result(Value::integer(bytes));
}

// UPPER, LOWER, LTRIM, RTRIM, TRIM.
Typed caseTrimFunc(const Call& c) {
    c.need(1);
    bool nul;
    std::string v = c.text(0, &nul);
    if (nul) return c.null();
    const std::string& n = c.n;
    if (n == "LOWER")
        v = foldCase(v);
    else if (n == "UPPER")
        v = Exec::upperText(v);
    if (n == "LTRIM" || n == "TRIM")
        v.erase(0, v.find_first_not_of(' ') == std::string::npos ? v.size() : v.find_first_not_of(' '));
    if (n == "RTRIM" || n == "TRIM")
        while (!v.empty() && v.back() == ' ') v.pop_back();
    return c.result(Value::string(v));
}

// SUBSTRING, LEFT, RIGHT.
Typed substringFunc(const Call& c) {
    const std::string& n = c.n;
    c.need(n == "SUBSTRING" ? 3 : 2);
    bool n1, n2, n3 = false;
    std::string v = c.text(0, &n1);
    int64_t a = c.integer(1, &n2);
    int64_t b = n == "SUBSTRING" ? c.integer(2, &n3) : 0;
    if (n1 || n2 || n3) return c.null();
    auto cps = Exec::codePoints(v);
    int64_t len = static_cast<int64_t>(cps.size()), from, count;
    if (n == "LEFT") {
        from = 0;
        count = a;
    } else if (n == "RIGHT") {
        count = std::min(a, len);
        from = len - count;
    } else {
        from = a - 1;
        count = b;
        if (from < 0) {
            count += from;
            from = 0;
        }
    }
    if (count < 0) {
        if (n != "SUBSTRING" || b < 0)
            raise(536, 16, 1, "Invalid length parameter passed to the " + foldCase(n) + " function.");
        count = 0;
    }
    std::string r;
    for (int64_t k = from; k < len && k < from + count; ++k) {
        uint32_t cp = cps[static_cast<size_t>(k)];
        AppendUtf8(r, cp);
    }
    return c.result(Value::string(r));
}

Typed replaceFunc(const Call& c) {
    c.need(3);
    bool a1, a2, a3;
    std::string v = c.text(0, &a1), from = c.text(1, &a2), to = c.text(2, &a3);
    if (a1 || a2 || a3) return c.null();
    if (from.empty()) return c.result(Value::string(v));
    // found with case under a database collation that compares with case
    bool cs = CollationCaseSensitive(c.x.session.conv.collation);
    std::string r, fv = cs ? v : foldCase(v), ff = cs ? from : foldCase(from);
    size_t pos = 0;
    while (true) {
        size_t k = fv.find(ff, pos);
        if (k == std::string::npos) {
            r += v.substr(pos);
            break;
        }
        r += v.substr(pos, k - pos) + to;
        pos = k + from.size();
    }
    return c.result(Value::string(r));
}

Typed charIndexFunc(const Call& c) {
    bool a1, a2;
    std::string what = c.text(0, &a1), in = c.text(1, &a2);
    if (a1 || a2) return c.null();
    bool cs = CollationCaseSensitive(c.x.session.conv.collation);
    size_t k = cs ? in.find(what) : foldCase(in).find(foldCase(what));
    if (k == std::string::npos) return c.result(Value::integer(0));
    return c.result(Value::integer(static_cast<int64_t>(charLength(in.substr(0, k))) + 1));
}

Typed absFunc(const Call& c) {
    c.need(1);
    Typed a = c.value(0);
    if (a.v.kind == Value::Kind::Int)
        a.v.i = std::llabs(a.v.i);
    else if (a.v.kind == Value::Kind::Decimal && a.v.dec < 0)
        a.v.dec = -a.v.dec;
    else if (a.v.kind == Value::Kind::Float)
        a.v.f = std::fabs(a.v.f);
    return c.result(a.v);
}

Typed objectIdFunc(const Call& c) {
    bool nul;
    std::string name = c.text(0, &nul);
    if (nul) return c.null();
    ObjName on = Exec::splitName(name);
    Database* d = on.db.empty() ? &c.x.cur() : c.x.engine.findDb(on.db);
    if (!d || !Exec::dboSchema(on)) return c.null();
    int64_t id = Exec::objectIdOf(*d, on.name);
    if (id && c.argc > 1) {
        std::string want = upperAscii(c.text(1));
        while (!want.empty() && want.back() == ' ') want.pop_back();
        if (Exec::objectType(*d, on.name) != want) id = 0;
    }
    return c.result(id ? Value::integer(id) : Value::null());
}

Typed objectPropertyFunc(const Call& c) {
    bool nul;
    int64_t id = c.integer(0, &nul);
    std::string prop = upperAscii(c.text(1));
    if (nul) return c.null();
    std::string type = Exec::objectTypeById(c.x.cur(), id);
    if (type.empty()) return c.null();
    int r = 0;
    if (prop == "ISUSERTABLE" || prop == "ISTABLE")
        r = type == "U";
    else if (prop == "ISVIEW")
        r = type == "V";
    else if (prop == "ISPROCEDURE")
        r = type == "P";
    else if (prop == "ISTRIGGER")
        r = type == "TR";
    else if (prop == "ISCONSTRAINT")
        r = type == "PK" || type == "UQ" || type == "F" || type == "C" || type == "D";
    else if (prop == "ISFOREIGNKEY")
        r = type == "F";
    else if (prop == "ISPRIMARYKEY")
        r = type == "PK";
    else if (prop == "ISSCALARFUNCTION")
        r = type == "FN";
    else
        return c.null();
    return c.result(Value::integer(r));
}

Typed dbNameFunc(const Call& c) {
    if (c.argc == 0) return c.result(Value::string(c.x.cur().name));
    int64_t id = c.integer(0);
    for (auto& [k, d] : c.x.engine.dbs_)
        if (d->id == id) return c.result(Value::string(d->name));
    return c.null();
}

Typed dbIdFunc(const Call& c) {
    if (c.argc == 0) return c.result(Value::integer(c.x.cur().id));
    Database* d = c.x.engine.findDb(c.text(0));
    return c.result(d ? Value::integer(d->id) : Value::null());
}

// IDENT_CURRENT, IDENT_SEED, IDENT_INCR.
Typed identFunc(const Call& c) {
    ObjName on = Exec::splitName(c.text(0));
    Table* tb = c.x.findTable(on);
    if (!tb || tb->identityCol < 0) return c.null();
    if (c.n == "IDENT_SEED") return c.result(Value::integer(tb->seed));
    if (c.n == "IDENT_INCR") return c.result(Value::integer(tb->increment));
    return c.result(Value::decimal(tb->fresh ? tb->seed : tb->current, 0));
}

// USER_NAME, CURRENT_USER, SESSION_USER, USER: dbo for sysadmin and the owner, the user made for
// the login, else guest.
Typed userFunc(const Call& c) {
    Database& d = c.x.cur();
    if (c.x.isDbo(d)) return c.result(Value::string("dbo"));
    const DatabaseUser* u = EngineImpl::userOfLogin(d, c.x.session.login);
    return c.result(Value::string(u ? u->name : "guest"));
}

Typed hasDbAccessFunc(const Call& c) {
    c.need(1);
    bool nul = false;
    Database* d = c.x.engine.findDb(c.text(0, &nul));
    if (nul || !d) return c.null();
    return c.result(Value::integer(!d->offline && EngineImpl::canOpen(c.x.session, *d) ? 1 : 0));
}

Typed isSrvRoleMemberFunc(const Call& c) {
    bool nul = false, known = false;
    std::string role = c.text(0, &nul);
    std::string login = c.argc > 1 ? c.text(1) : std::string();
    bool member = !nul && c.x.isSrvRoleMember(role, login, &known);
    if (nul || !known) return c.null();
    return c.result(Value::integer(member ? 1 : 0));
}

// HAS_PERMS_BY_NAME(securable, class, permission [, sub-securable, sub-securable class]): a
// column of an object (the sub-securable) has the object's rights.
Typed hasPermsByNameFunc(const Call& c) {
    if (c.argc < 3 || c.argc > 5)
        raise(189, 15, 1, "The has_perms_by_name function requires 3 to 5 arguments.", Abort::Batch);
    bool noSecurable = false, noClass = false, noPermission = false;
    std::string securable = c.text(0, &noSecurable), cls = c.text(1, &noClass), permission = c.text(2, &noPermission);
    if (noPermission) return c.null();
    return c.result(c.x.hasPermsByName(noSecurable ? nullptr : &securable, noClass ? std::string() : cls, permission));
}

Typed serverPropertyFunc(const Call& c) {
    std::string p = upperAscii(c.text(0));
    EngineImpl& engine = c.x.engine;
    const EditionInfo& ed = editionInfo(engine.edition_);
    if (p == "PRODUCTVERSION") return c.result(Value::string(ed.productVersion));
    if (p == "PRODUCTLEVEL") return c.result(Value::string("RTM"));
    if (p == "EDITION") return c.result(Value::string(ed.edition));
    if (p == "COLLATION") return c.result(Value::string(CollationById(engine.serverCollation_).name));
    if (p == "SERVERNAME" || p == "MACHINENAME") return c.result(Value::string("STANDIN"));
    if (p == "ENGINEEDITION") return c.result(Value::string(ed.engineEdition));
    // SQL Database has no instance folders to report
    bool folders = engine.edition_ != Edition::SqlDatabase;
    if (p == "INSTANCEDEFAULTDATAPATH" && folders) return c.result(Value::string(engine.defaultDataPath()));
    if (p == "INSTANCEDEFAULTLOGPATH" && folders) return c.result(Value::string(engine.defaultLogPath()));
    return c.null();
}

Typed databasePropertyFunc(const Call& c) {
    c.need(2);
    bool noDb = false;
    Database* d = c.x.engine.findDb(c.text(0, &noDb));
    std::string p = upperAscii(c.text(1));
    if (noDb || !d) return c.null();
    if (p == "COLLATION") return c.result(Value::string(CollationById(c.x.engine.collationOf(d)).name));
    if (p == "STATUS") return c.result(Value::string(d->offline ? "OFFLINE" : "ONLINE"));
    if (p == "UPDATEABILITY") return c.result(Value::string(d->readOnly ? "READ_ONLY" : "READ_WRITE"));
    if (p == "USERACCESS") return c.result(Value::string(d->userAccess));
    return c.null();
}

Typed collationPropertyFunc(const Call& c) {
    c.need(2);
    bool noName = false;
    uint8_t id = FindCollation(c.text(0, &noName));
    std::string p = upperAscii(c.text(1));
    if (noName || !id) return c.null();
    const CollationInfo& ci = CollationById(id);
    if (p == "CODEPAGE") return c.result(Value::integer(ci.codePage));
    if (p == "LCID") return c.result(Value::integer(ci.wire[0] | ci.wire[1] << 8 | (ci.wire[2] & 0x0F) << 16));
    if (p == "VERSION") return c.result(Value::integer(ci.wire[3] >> 4));
    return c.null();
}

// The built-in functions other than the aggregates, by name in capitals; built once.
const std::unordered_map<std::string, FuncHandler>& builtInFunctions() {
    static const std::unordered_map<std::string, FuncHandler> table = {
        {"GETDATE", nowFunc},
        {"CURRENT_TIMESTAMP", nowFunc},
        {"SYSDATETIME", nowFunc},
        {"GETUTCDATE", nowFunc},
        {"ISNULL", isNullFunc},
        {"COALESCE", coalesceFunc},
        {"NULLIF", nullIfFunc},
        {"LEN", lengthFunc},
        {"DATALENGTH", lengthFunc},
        {"UPPER", caseTrimFunc},
        {"LOWER", caseTrimFunc},
        {"LTRIM", caseTrimFunc},
        {"RTRIM", caseTrimFunc},
        {"TRIM", caseTrimFunc},
        {"SUBSTRING", substringFunc},
        {"LEFT", substringFunc},
        {"RIGHT", substringFunc},
        {"REPLACE", replaceFunc},
        {"CHARINDEX", charIndexFunc},
        {"ABS", absFunc},
        {"OBJECT_ID", objectIdFunc},
        {"OBJECTPROPERTY", objectPropertyFunc},
        {"DB_NAME", dbNameFunc},
        {"DB_ID", dbIdFunc},
        {"SCOPE_IDENTITY", [](const Call& c) { return c.result(c.x.session.lastIdentity); }},
        // 1: a transaction is open and can commit; 0: none (no error here leaves one uncommittable)
        {"XACT_STATE", [](const Call& c) { return c.result(Value::integer(c.x.session.tranCount > 0 ? 1 : 0)); }},
        {"IDENT_CURRENT", identFunc},
        {"IDENT_SEED", identFunc},
        {"IDENT_INCR", identFunc},
        {"USER_NAME", userFunc},
        {"CURRENT_USER", userFunc},
        {"SESSION_USER", userFunc},
        {"USER", userFunc},
        {"SCHEMA_NAME", [](const Call& c) { return c.result(Value::string("dbo")); }},
        {"SUSER_SNAME", [](const Call& c) { return c.result(Value::string(c.x.session.login)); }},
        {"SUSER_NAME", [](const Call& c) { return c.result(Value::string(c.x.session.login)); }},
        {"SYSTEM_USER", [](const Call& c) { return c.result(Value::string(c.x.session.login)); }},
        {"HAS_DBACCESS", hasDbAccessFunc},
        {"IS_SRVROLEMEMBER", isSrvRoleMemberFunc},
        {"HAS_PERMS_BY_NAME", hasPermsByNameFunc},
        {"HOST_NAME", [](const Call& c) { return c.result(Value::string("localhost")); }},
        {"APP_NAME", [](const Call& c) { return c.result(Value::string("")); }},
        {"SERVERPROPERTY", serverPropertyFunc},
        {"DATABASEPROPERTYEX", databasePropertyFunc},
        {"COLLATIONPROPERTY", collationPropertyFunc},
    };
    return table;
}

}  // namespace

Typed Exec::func(Expr* e, const Frame& f) {
    const std::string& n = e->name;
    if (isAggregate(n)) return aggregate(e, f);
    TypeInfo t = funcType(e, f.scope);
    auto& table = builtInFunctions();
    auto it = table.find(n);
    if (it == table.end()) raise(195, 15, 10, "'" + n + "' is not a recognized built-in function name.", Abort::Batch);
    return it->second(Call{*this, e, f, n, t, e->args.size()});
}

std::string Exec::upperText(const std::string& v) {
    // Latin and Cyrillic letters; others stay
    std::string r;
    auto cps = codePoints(v);
    for (uint32_t cp : cps) {
        if (cp >= 'a' && cp <= 'z')
            cp -= 32;
        else if (cp >= 0x430 && cp <= 0x44F)
            cp -= 0x20;
        else if (cp >= 0x450 && cp <= 0x45F)
            cp -= 0x50;
        AppendUtf8(r, cp);
    }
    return r;
}

std::string Exec::moduleType(const Module& m) {
    if (m.kind == "VIEW") return "V";
    if (m.kind == "PROCEDURE") return "P";
    if (m.kind == "TRIGGER") return "TR";
    return "FN";
}

std::string Exec::objectType(Database& d, const std::string& name) {
    std::string f = d.key(name);
    if (d.tables.count(f)) return "U";
    auto m = d.modules.find(f);
    if (m != d.modules.end()) return moduleType(*m->second);
    for (auto& [k, t] : d.tables) {
        for (auto& key : t->keys)
            if (key.kind != KeyDef::Index && d.same(key.name, name)) return key.kind == KeyDef::Primary ? "PK" : "UQ";
        for (auto& fk : t->fks)
            if (d.same(fk.name, name)) return "F";
        for (auto& c : t->checks)
            if (d.same(c.name, name)) return "C";
        for (auto& c : t->cols)
            if (c.def && d.same(c.defName, name)) return "D";
    }
    return "";
}

std::string Exec::objectTypeById(Database& d, int64_t id) {
    for (auto& [k, t] : d.tables) {
        if (t->objectId == id) return "U";
        for (auto& key : t->keys)
            if (key.kind != KeyDef::Index && key.objectId == id) return key.kind == KeyDef::Primary ? "PK" : "UQ";
        for (auto& fk : t->fks)
            if (fk.objectId == id) return "F";
        for (auto& c : t->checks)
            if (c.objectId == id) return "C";
        for (auto& c : t->cols)
            if (c.def && c.defId == id) return "D";
    }
    for (auto& [k, m] : d.modules)
        if (m->objectId == id) return moduleType(*m);
    return "";
}

}  // namespace standin::sql::exec
