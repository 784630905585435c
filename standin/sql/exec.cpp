// Runs parsed statements against the in-memory tables of a database with SQL Server's rules:
// names, types and conversions, identity values, keys, foreign keys, checks and defaults, and the
// reply items (result sets, messages, done counts) in the order SQL Server sends them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <unordered_set>

#include "exec.h"
#include "storage.h"

namespace standin::sql {

namespace {

[[noreturn]] void raise(int number, int cls, int state, const std::string& text, Abort a = Abort::Statement) {
    throw SqlError(number, static_cast<uint8_t>(cls), static_cast<uint8_t>(state), text, a);
}

TypeInfo typeOf(Type t, int length = 0, int precision = 0, int scale = 0, bool nullable = true) {
    TypeInfo ti;
    ti.type = t;
    ti.length = length;
    ti.precision = precision;
    ti.scale = scale;
    ti.nullable = nullable;
    return ti;
}

TypeInfo sysname(bool nullable = false) { return typeOf(Type::NVarChar, 128, 0, 0, nullable); }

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

void appendKey(std::string& k, const Value& v) {
    char buf[64];
    switch (v.kind) {
    case Value::Kind::Null: k += '\x01'; break;
    case Value::Kind::Int: k += 'i'; k += std::to_string(v.i); break;
    case Value::Kind::Float: snprintf(buf, sizeof buf, "f%.17g", v.f); k += buf; break;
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
    case Value::Kind::String: k += 's'; k += collationKey(v.s); break;
    case Value::Kind::DateTime:
        snprintf(buf, sizeof buf, "t%04d%02d%02d%lld", v.dt.year, v.dt.month, v.dt.day, static_cast<long long>(v.dt.nanos));
        k += buf;
        break;
    }
    k += '\0';
}

int compareForSort(const Value& a, const Value& b) {
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    if (a.kind == Value::Kind::Int && b.kind == Value::Kind::Decimal) return compareSame(Value::decimal(a.i, 0), b);
    if (a.kind == Value::Kind::Decimal && b.kind == Value::Kind::Int) return compareSame(a, Value::decimal(b.i, 0));
    return compareSame(a, b);
}

}  // namespace

std::string encodeKey(const Row& r, const std::vector<int>& cols) {
    std::string k;
    for (int c : cols) appendKey(k, r[c]);
    return k;
}

std::string keyDisplay(const Row& r, const std::vector<int>& cols, const Table& t) {
    std::string s;
    for (size_t k = 0; k < cols.size(); ++k) {
        if (k) s += ", ";
        s += displayValue(r[cols[k]], t.cols[cols[k]].type);
    }
    return s;
}

namespace {

// A FROM item: its name, columns and rows.
struct Src {
    std::string name, alias;   // as written
    std::vector<Column> cols;
    std::vector<const Row*> rows;
    std::vector<Row> owned;
    Table* table = nullptr;
};

struct Scope {
    std::vector<Src*> srcs;
    std::vector<int> offsets;
    int width = 0;
    const Scope* parent = nullptr;
};

struct Frame {
    const Row* row = nullptr;
    const Frame* outer = nullptr;
    const std::vector<const Row*>* group = nullptr;
    const Scope* scope = nullptr;
};

struct Result {
    std::vector<Column> cols;
    std::vector<Row> rows;
};

// Thrown to stop the rest of the batch after its error items were written.
struct BatchStop {};

ExprPtr parseExprText(const std::string& text, bool predicate) {
    auto b = parseBatch(predicate ? "SELECT 1 WHERE " + text : "SELECT " + text);
    auto& sel = b->stmts.at(0)->select;
    return predicate ? sel->where : sel->items.at(0).e;
}

class Exec {
public:
    Exec(EngineImpl& e, SessionImpl& s, const std::vector<Param>& params, std::vector<Item>& out)
        : engine(e), session(s), params(params), out(out), typedParams(params.size()), paramDone(params.size(), false) {}

    EngineImpl& engine;
    SessionImpl& session;
    const std::vector<Param>& params;
    std::vector<Item>& out;
    const Batch* batch = nullptr;
    Database* replayDb = nullptr;
    std::vector<Typed> typedParams;
    std::vector<bool> paramDone;
    int viewDepth = 0;
    size_t held = 0;   // bytes of rows the statement keeps now

    // Counts a row the statement keeps against its memory budget.
    void hold(const Row& r) {
        size_t bytes = sizeof(Row) + r.capacity() * sizeof(Value);
        for (const Value& v : r) bytes += v.s.capacity() > sizeof(std::string) ? v.s.capacity() : 0;
        held += bytes;
        if (engine.statementMemory_ && held > engine.statementMemory_) outOfMemory();
    }
    [[noreturn]] static void outOfMemory() {
        raise(701, 17, 123, "There is insufficient system memory in resource pool 'default' to run this query.", Abort::Batch);
    }
    // Called for every row a statement looks at: a shutdown stops the statement there.
    void tick() {
        if (engine.interrupted_.load(std::memory_order_relaxed))
            raise(6005, 14, 1, "SHUTDOWN is in progress.", Abort::Batch);
    }

    // ---- names ---------------------------------------------------------------------------------

    Database& cur() {
        if (replayDb) return *replayDb;
        Database* d = engine.findDb(session.db);
        if (!d) {
            d = engine.findDb("master");
            session.db = d->name;
        }
        return *d;
    }

    Database* dbOf(const ObjName& n) {
        if (n.db.empty() || replayDb) return &cur();
        return engine.findDb(n.db);
    }

    static bool dboSchema(const ObjName& n) { return n.schema.empty() || sameName(n.schema, "dbo"); }

    static std::string display(const ObjName& n) { return n.text(); }

    // A name as a bracketed identifier for a recorded statement.
    static std::string bracket(const std::string& n) {
        std::string r = "[";
        for (char c : n) {
            r += c;
            if (c == ']') r += ']';
        }
        return r + "]";
    }

    Table* findTable(const ObjName& n, Database** dout = nullptr) {
        Database* d = dbOf(n);
        if (!d || !dboSchema(n)) return nullptr;
        auto it = d->tables.find(foldCase(n.name));
        if (it == d->tables.end()) return nullptr;
        if (dout) *dout = d;
        return it->second.get();
    }

    Table& requireTable(const ObjName& n, Database** dout) {
        Table* t = findTable(n, dout);
        if (!t) raise(208, 16, 1, "Invalid object name '" + display(n) + "'.", Abort::Batch);
        return *t;
    }

    Module* findModule(const ObjName& n, Database** dout = nullptr) {
        Database* d = dbOf(n);
        if (!d || !dboSchema(n)) return nullptr;
        auto it = d->modules.find(foldCase(n.name));
        if (it == d->modules.end()) return nullptr;
        if (dout) *dout = d;
        return it->second.get();
    }

    // Whether a table, view, module or constraint of this name exists in the database.
    static bool objectExists(Database& d, const std::string& name) {
        std::string f = foldCase(name);
        if (d.tables.count(f) || d.modules.count(f)) return true;
        for (auto& [k, t] : d.tables) {
            for (auto& key : t->keys)
                if (key.kind != KeyDef::Index && sameName(key.name, name)) return true;
            for (auto& fk : t->fks)
                if (sameName(fk.name, name)) return true;
            for (auto& c : t->checks)
                if (sameName(c.name, name)) return true;
            for (auto& c : t->cols)
                if (c.def && sameName(c.defName, name)) return true;
        }
        return false;
    }

    static int64_t objectIdOf(Database& d, const std::string& name) {
        std::string f = foldCase(name);
        auto t = d.tables.find(f);
        if (t != d.tables.end()) return t->second->objectId;
        auto m = d.modules.find(f);
        if (m != d.modules.end()) return m->second->objectId;
        for (auto& [k, tb] : d.tables) {
            for (auto& key : tb->keys)
                if (key.kind != KeyDef::Index && sameName(key.name, name)) return key.objectId;
            for (auto& fk : tb->fks)
                if (sameName(fk.name, name)) return fk.objectId;
            for (auto& c : tb->checks)
                if (sameName(c.name, name)) return c.objectId;
            for (auto& c : tb->cols)
                if (c.def && sameName(c.defName, name)) return c.defId;
        }
        return 0;
    }

    std::string fullName(Database& d, const Table& t) { return d.name + ".dbo." + t.name; }

    // ---- parameters ----------------------------------------------------------------------------

    int paramIndex(const std::string& name) {
        for (size_t k = 0; k < params.size(); ++k)
            if (sameName(params[k].name, name)) return static_cast<int>(k);
        return -1;
    }

    const Typed& param(const std::string& name) {
        int k = paramIndex(name);
        if (k < 0) raise(137, 15, 2, "Must declare the scalar variable \"" + name + "\".", Abort::Batch);
        if (!paramDone[k]) {
            const Param& p = params[k];
            TypeInfo declared = p.type;
            declared.nullable = true;
            declared.identity = false;
            ConvOptions opt = session.conv;
            opt.ansiWarnings = false;   // a value longer than its declared type is cut, as a parameter
            typedParams[k].t = declared;
            typedParams[k].v = p.value.isNull() ? Value::null() : convert(p.value, wireType(p.value), declared, opt);
            paramDone[k] = true;
        }
        return typedParams[k];
    }

    // ---- binding and types ---------------------------------------------------------------------

    void bind(Expr* e, const Scope* sc) {
        if (!e) return;
        if (e->kind == Expr::Column) {
            int depth = 0;
            for (const Scope* p = sc; p; p = p->parent, ++depth) {
                int found = -1;
                TypeInfo ft;
                bool qualifierSeen = false;
                for (size_t k = 0; k < p->srcs.size(); ++k) {
                    Src* src = p->srcs[k];
                    if (!e->qualifier.empty()) {
                        const std::string& label = src->alias.empty() ? src->name : src->alias;
                        if (!sameName(label, e->qualifier)) continue;
                        qualifierSeen = true;
                    }
                    for (size_t c = 0; c < src->cols.size(); ++c) {
                        if (!sameName(src->cols[c].name, e->name)) continue;
                        if (found >= 0) raise(209, 16, 1, "Ambiguous column name '" + e->name + "'.", Abort::Batch);
                        found = p->offsets[k] + static_cast<int>(c);
                        ft = src->cols[c].type;
                    }
                }
                if (found >= 0) {
                    e->slot = found;
                    e->depth = depth;
                    e->lit.t = ft;
                    return;
                }
                if (qualifierSeen) break;
            }
            if (!e->qualifier.empty()) {
                bool any = false;
                for (const Scope* p = sc; p && !any; p = p->parent)
                    for (Src* src : p->srcs)
                        if (sameName(src->alias.empty() ? src->name : src->alias, e->qualifier)) any = true;
                if (!any)
                    raise(4104, 16, 1, "The multi-part identifier \"" + e->qualifier + "." + e->name + "\" could not be bound.", Abort::Batch);
            }
            raise(207, 16, 1, "Invalid column name '" + e->name + "'.", Abort::Batch);
        }
        for (auto& a : e->args) bind(a.get(), sc);
    }

    TypeInfo sysVarType(const std::string& n) {
        if (n == "@@VERSION") return typeOf(Type::NVarChar, 300);
        if (n == "@@IDENTITY") return typeOf(Type::Numeric, 0, 38, 0);
        if (n == "@@SPID") return typeOf(Type::SmallInt);
        if (n == "@@SERVERNAME" || n == "@@SERVICENAME" || n == "@@LANGUAGE") return sysname(true);
        if (n == "@@ROWCOUNT" || n == "@@TRANCOUNT" || n == "@@ERROR" || n == "@@DATEFIRST" || n == "@@TEXTSIZE" ||
            n == "@@OPTIONS" || n == "@@MAX_PRECISION" || n == "@@LOCK_TIMEOUT" || n == "@@NESTLEVEL")
            return typeOf(Type::Int);
        raise(137, 15, 2, "Must declare the scalar variable \"" + n + "\".", Abort::Batch);
    }

    TypeInfo exprType(Expr* e, const Scope* sc) {
        switch (e->kind) {
        case Expr::Literal: return e->lit.t;
        case Expr::Column: return e->lit.t;
        case Expr::Param: return param(e->name).t;
        case Expr::SysVar: return sysVarType(e->name);
        case Expr::Unary: {
            TypeInfo t = exprType(e->args[0].get(), sc);
            if (t.type == Type::Bit || t.type == Type::TinyInt) t.type = Type::Int;
            t.identity = false;
            return t;
        }
        case Expr::Binary: {
            TypeInfo a = exprType(e->args[0].get(), sc), b = exprType(e->args[1].get(), sc);
            if (isNullLiteral(e->args[0].get())) a = b;
            if (isNullLiteral(e->args[1].get())) b = a;
            return arithType(a, b, e->op);
        }
        case Expr::Cast: {
            TypeInfo t = e->castType;
            t.nullable = true;
            return t;
        }
        case Expr::Case: {
            TypeInfo r;
            bool have = false;
            size_t n = e->args.size();
            for (size_t k = 2; k + 1 < n; k += 2) {
                if (isNullLiteral(e->args[k].get())) continue;
                TypeInfo t = exprType(e->args[k].get(), sc);
                r = have ? commonType(r, t) : t;
                have = true;
            }
            if (e->args[n - 1] && !isNullLiteral(e->args[n - 1].get())) r = have ? commonType(r, exprType(e->args[n - 1].get(), sc)) : exprType(e->args[n - 1].get(), sc);
            r.nullable = true;
            return r;
        }
        case Expr::Subquery: {
            Result r = runSelect(*e->sub, sc, nullptr, true);
            TypeInfo t = r.cols.empty() ? typeOf(Type::Int) : r.cols[0].type;
            t.nullable = true;
            return t;
        }
        case Expr::Func: return funcType(e, sc);
        default: return typeOf(Type::Bit);
        }
    }

    static TypeInfo arithType(const TypeInfo& a, const TypeInfo& b, const std::string& op) {
        if (op == "+" && isString(a.type) && isString(b.type)) {
            TypeInfo t = commonType(a, b);
            if (t.type == Type::Char) t.type = Type::VarChar;
            if (t.type == Type::NChar) t.type = Type::NVarChar;
            int limit = isUnicode(t.type) ? 4000 : 8000;
            t.length = (a.length < 0 || b.length < 0) ? -1 : std::min(limit, a.length + b.length);
            return t;
        }
        TypeInfo t = commonType(a, b);
        if (t.type == Type::Bit || t.type == Type::TinyInt || t.type == Type::SmallInt) t = typeOf(Type::Int);
        if (isString(t.type)) t = typeOf(Type::Int);
        if ((t.type == Type::Decimal || t.type == Type::Numeric)) {
            int s1 = isExactNumeric(a.type) ? (a.type == Type::Money || a.type == Type::SmallMoney ? 4 : a.scale) : 0;
            int s2 = isExactNumeric(b.type) ? (b.type == Type::Money || b.type == Type::SmallMoney ? 4 : b.scale) : 0;
            if (op == "*") t.scale = std::min(38, s1 + s2);
            else if (op == "/") t.scale = std::max(6, s1 + 1);
            t.precision = 38;
            t.type = Type::Numeric;
        }
        t.nullable = true;
        t.identity = false;
        return t;
    }

    TypeInfo funcType(Expr* e, const Scope* sc) {
        const std::string& n = e->name;
        auto arg = [&](size_t k) { return exprType(e->args.at(k).get(), sc); };
        if (n == "COUNT") return typeOf(Type::Int);
        if (n == "COUNT_BIG") return typeOf(Type::BigInt);
        if (n == "SUM" || n == "AVG") {
            TypeInfo t = arg(0);
            if (t.type == Type::Bit) raise(8117, 16, 1, "Operand data type bit is invalid for " + std::string(n == "SUM" ? "sum" : "avg") + " operator.", Abort::Batch);
            if (t.type == Type::TinyInt || t.type == Type::SmallInt) t.type = Type::Int;
            if (t.type == Type::Decimal || t.type == Type::Numeric) {
                t.precision = 38;
                if (n == "AVG") t.scale = std::max(t.scale, 6);
            }
            if (t.type == Type::Real) t.type = Type::Float;
            if (isString(t.type) || isDateTime(t.type))
                raise(8117, 16, 1, "Operand data type " + typeName(t) + " is invalid for " + (n == "SUM" ? "sum" : "avg") + " operator.", Abort::Batch);
            t.nullable = true;
            t.identity = false;
            return t;
        }
        if (n == "MIN" || n == "MAX") {
            TypeInfo t = arg(0);
            t.nullable = true;
            t.identity = false;
            return t;
        }
        if (n == "GETDATE" || n == "CURRENT_TIMESTAMP" || n == "GETUTCDATE") return typeOf(Type::DateTime, 0, 0, 0, false);
        if (n == "SYSDATETIME") return typeOf(Type::DateTime2, 0, 0, 7, false);
        if (n == "ISNULL") {
            TypeInfo t = arg(0);
            t.nullable = arg(1).nullable;
            t.identity = false;
            return t;
        }
        if (n == "COALESCE") {
            TypeInfo t;
            bool have = false;
            for (size_t k = 0; k < e->args.size(); ++k) {
                if (isNullLiteral(e->args[k].get())) continue;
                t = have ? commonType(t, arg(k)) : arg(k);
                have = true;
            }
            if (!have) raise(4127, 16, 1, "At least one of the arguments to COALESCE must be an expression that is not the NULL constant.");
            t.nullable = true;
            t.identity = false;
            return t;
        }
        if (n == "NULLIF") {
            TypeInfo t = arg(0);
            t.nullable = true;
            return t;
        }
        if (n == "LEN" || n == "DATALENGTH" || n == "CHARINDEX") return typeOf(Type::Int);
        if (n == "UPPER" || n == "LOWER" || n == "LTRIM" || n == "RTRIM" || n == "TRIM" || n == "SUBSTRING" ||
            n == "LEFT" || n == "RIGHT" || n == "REPLACE") {
            TypeInfo t = arg(0);
            if (!isString(t.type)) t = typeOf(Type::VarChar, 30);
            if (t.type == Type::Char) t.type = Type::VarChar;
            if (t.type == Type::NChar) t.type = Type::NVarChar;
            if (n == "REPLACE") t.length = isUnicode(t.type) ? 4000 : 8000;
            t.nullable = true;
            t.identity = false;
            return t;
        }
        if (n == "ABS" || n == "ROUND" || n == "FLOOR" || n == "CEILING") {
            TypeInfo t = arg(0);
            t.identity = false;
            return t;
        }
        if (n == "OBJECT_ID" || n == "DB_ID" || n == "OBJECTPROPERTY" || n == "COLUMNPROPERTY" || n == "IDENT_SEED" ||
            n == "IDENT_INCR")
            return typeOf(Type::Int);
        if (n == "SCOPE_IDENTITY" || n == "IDENT_CURRENT") return typeOf(Type::Numeric, 0, 38, 0);
        if (n == "DB_NAME" || n == "OBJECT_NAME" || n == "USER_NAME" || n == "SUSER_SNAME" || n == "SUSER_NAME" ||
            n == "CURRENT_USER" || n == "SESSION_USER" || n == "SYSTEM_USER" || n == "USER" || n == "SCHEMA_NAME" ||
            n == "HOST_NAME" || n == "APP_NAME")
            return sysname(true);
        if (n == "SERVERPROPERTY" || n == "DATABASEPROPERTYEX") return typeOf(Type::NVarChar, 128);
        if (n == "NEWID") return typeOf(Type::NVarChar, 36);
        raise(195, 15, 10, "'" + n + "' is not a recognized built-in function name.", Abort::Batch);
    }

    // ---- evaluation ----------------------------------------------------------------------------

    int truth(Expr* e, const Frame& f) {
        switch (e->kind) {
        case Expr::And: {
            int a = truth(e->args[0].get(), f);
            if (a == 0) return 0;
            int b = truth(e->args[1].get(), f);
            if (b == 0) return 0;
            return (a == 1 && b == 1) ? 1 : -1;
        }
        case Expr::Or: {
            int a = truth(e->args[0].get(), f);
            if (a == 1) return 1;
            int b = truth(e->args[1].get(), f);
            if (b == 1) return 1;
            return (a == 0 && b == 0) ? 0 : -1;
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
            if (a.v.isNull()) r = -1;
            else if (e->sub) {
                Result sub = runSelect(*e->sub, f.scope, &f, false);
                if (sub.cols.size() != 1)
                    raise(116, 16, 1, "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.", Abort::Batch);
                for (auto& row : sub.rows) {
                    if (row[0].isNull()) { r = -1; continue; }
                    if (compare(a, Typed{row[0], sub.cols[0].type}, session.conv) == 0) { r = 1; break; }
                }
            } else {
                for (size_t k = 1; k < e->args.size(); ++k) {
                    Typed b = eval(e->args[k].get(), f);
                    if (b.v.isNull()) { r = -1; continue; }
                    if (compare(a, b, session.conv) == 0) { r = 1; break; }
                }
            }
            if (!e->negate) return r;
            return r < 0 ? -1 : !r;
        }
        case Expr::Between: {
            Typed a = eval(e->args[0].get(), f), lo = eval(e->args[1].get(), f), hi = eval(e->args[2].get(), f);
            int r;
            if (a.v.isNull() || lo.v.isNull() || hi.v.isNull()) r = -1;
            else r = compare(a, lo, session.conv) >= 0 && compare(a, hi, session.conv) <= 0;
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
            bool m = like(foldCase(text), foldCase(pat), esc);
            return e->negate ? !m : m;
        }
        case Expr::Exists: {
            Result sub = runSelect(*e->sub, f.scope, &f, false);
            return !sub.rows.empty();
        }
        default:
            raise(4145, 15, 1, "An expression of non-boolean type specified in a context where a condition is expected.", Abort::Batch);
        }
    }

    // LIKE with %, _ and [...] over UTF-8 text (case already folded).
    static std::vector<uint32_t> codePoints(const std::string& s) {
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
    static bool like(const std::string& text, const std::string& pattern, char esc) {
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
                if (c == '_') { ++i; ++j; continue; }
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
                            } else if (t[i] == p[k]) hit = true;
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

    Typed eval(Expr* e, const Frame& f) {
        switch (e->kind) {
        case Expr::Literal: return e->lit;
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
                if (a.v.kind == Value::Kind::Decimal) { a.v.dec = -a.v.dec; return a; }
                if (a.v.kind == Value::Kind::Float) { a.v.f = -a.v.f; return a; }
                raise(8117, 16, 1, "Operand data type " + typeName(a.t) + " is invalid for minus operator.", Abort::Statement);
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
            opt.ansiWarnings = false;   // an explicit conversion to a shorter string cuts it
            if (a.v.isNull()) return Typed{Value::null(), t};
            if (isString(t.type) && a.v.kind == Value::Kind::DateTime && e->args.size() > 1) {
                Typed st = eval(e->args[1].get(), f);
                return Typed{convert(Value::string(styledDate(a, st.v.isNull() ? 0 : st.v.i)), typeOf(Type::VarChar, -1), t, opt), t};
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
                } else hit = truth(e->args[k].get(), f) == 1;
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
            Result r = runSelect(*e->sub, f.scope, &f, false);
            if (r.cols.size() != 1)
                raise(116, 16, 1, "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.", Abort::Batch);
            if (r.rows.size() > 1)
                raise(512, 16, 1, "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or when the subquery is used as an expression.");
            TypeInfo t = r.cols[0].type;
            t.nullable = true;
            return Typed{r.rows.empty() ? Value::null() : r.rows[0][0], t};
        }
        case Expr::Func: return func(e, f);
        default: {
            int r = truth(e, f);
            (void)r;
            raise(4145, 15, 1, "An expression of non-boolean type specified in a context where a condition is expected.", Abort::Batch);
        }
        }
    }

    std::string styledDate(const Typed& a, int64_t style) {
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

    Typed sysVar(const std::string& n) {
        TypeInfo t = sysVarType(n);
        if (n == "@@VERSION")
            return Typed{Value::string("Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tStand-in over SQLite\n"), t};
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
        if (n == "@@LOCK_TIMEOUT") return Typed{Value::integer(-1), t};
        return Typed{Value::integer(0), t};
    }

    static __int128 p10(int n) {
        __int128 r = 1;
        while (n-- > 0) r *= 10;
        return r;
    }

    Typed arith(Expr* e, const Frame& f) {
        Typed a = eval(e->args[0].get(), f), b = eval(e->args[1].get(), f);
        const std::string& op = e->op;
        // date plus or minus a number of days
        if (a.v.kind == Value::Kind::DateTime && (op == "+" || op == "-") && !b.v.isNull() &&
            (b.v.kind == Value::Kind::Int || b.v.kind == Value::Kind::Decimal || b.v.kind == Value::Kind::Float)) {
            double days = b.v.kind == Value::Kind::Int ? b.v.i : b.v.kind == Value::Kind::Float ? b.v.f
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
            if (op != "+") raise(402, 16, 1, "The data types " + typeName(a.t) + " and " + typeName(b.t) + " are incompatible in the " + op + " operator.");
            std::string r = a.v.s + b.v.s;
            return Typed{Value::string(r), t};
        }
        if (isDateTime(t.type)) raise(8117, 16, 1, "Operand data type " + typeName(t) + " is invalid for " + op + " operator.");
        if (kindOf(t.type) == Value::Kind::Float) {
            double x = convert(a.v, a.t, t, session.conv).f, y = convert(b.v, b.t, t, session.conv).f, r;
            if (op == "+") r = x + y;
            else if (op == "-") r = x - y;
            else if (op == "*") r = x * y;
            else if (op == "/") {
                if (y == 0) raise(8134, 16, 1, "Divide by zero error encountered.");
                r = x / y;
            } else raise(402, 16, 1, "The data types " + typeName(a.t) + " and " + typeName(b.t) + " are incompatible in the " + op + " operator.");
            return Typed{Value::real(r), t};
        }
        if (kindOf(t.type) == Value::Kind::Int) {
            TypeInfo big = typeOf(Type::BigInt);
            __int128 x = convert(a.v, a.t, big, session.conv).i, y = convert(b.v, b.t, big, session.conv).i, r = 0;
            if (op == "+") r = x + y;
            else if (op == "-") r = x - y;
            else if (op == "*") r = x * y;
            else if (op == "/" || op == "%") {
                if (y == 0) raise(8134, 16, 1, "Divide by zero error encountered.");
                r = op == "/" ? x / y : x % y;
            } else if (op == "&") r = x & y;
            else if (op == "|") r = x | y;
            else if (op == "^") r = x ^ y;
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
        } else raise(402, 16, 1, "The data types " + typeName(a.t) + " and " + typeName(b.t) + " are incompatible in the " + op + " operator.");
        t.scale = scale;
        t.precision = 38;
        if (t.type == Type::Money || t.type == Type::SmallMoney) {
            Value v = convert(Value::decimal(r, scale), typeOf(Type::Numeric, 0, 38, scale), t, session.conv);
            return Typed{v, t};
        }
        return Typed{Value::decimal(r, scale), t};
    }

    Typed aggregate(Expr* e, const Frame& f) {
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
                appendKey(k, v.v);
                if (!seen.insert(k).second) continue;
            }
            vals.push_back(std::move(v));
        }
        if (n == "COUNT" || n == "COUNT_BIG") return Typed{Value::integer(static_cast<int64_t>(vals.size())), t};
        if (vals.empty()) return Typed{Value::null(), t};
        if (n == "MIN" || n == "MAX") {
            size_t best = 0;
            for (size_t k = 1; k < vals.size(); ++k) {
                int c = compareSame(vals[k].v, vals[best].v);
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

    std::string textArg(Expr* e, const Frame& f, bool* isNull = nullptr) {
        Typed v = eval(e, f);
        if (isNull) *isNull = v.v.isNull();
        if (v.v.isNull()) return "";
        if (v.v.kind == Value::Kind::String) return v.v.s;
        return convert(v.v, v.t, typeOf(Type::NVarChar, -1), session.conv).s;
    }

    int64_t intArg(Expr* e, const Frame& f, bool* isNull = nullptr) {
        Typed v = eval(e, f);
        if (isNull) *isNull = v.v.isNull();
        if (v.v.isNull()) return 0;
        return convert(v.v, v.t, typeOf(Type::BigInt), session.conv).i;
    }

    // Splits "[db].[dbo].[name]" (brackets optional) into its parts.
    static ObjName splitName(const std::string& text) {
        std::vector<std::string> parts;
        std::string curPart;
        bool br = false;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (br) {
                if (c == ']') {
                    if (i + 1 < text.size() && text[i + 1] == ']') { curPart += ']'; ++i; }
                    else br = false;
                } else curPart += c;
            } else if (c == '[') br = true;
            else if (c == '.') { parts.push_back(curPart); curPart.clear(); }
            else if (c != '"') curPart += c;
        }
        parts.push_back(curPart);
        ObjName n;
        n.name = parts.back();
        if (parts.size() >= 2) n.schema = parts[parts.size() - 2];
        if (parts.size() >= 3) n.db = parts[parts.size() - 3];
        return n;
    }

    Typed func(Expr* e, const Frame& f) {
        const std::string& n = e->name;
        if (isAggregate(n)) return aggregate(e, f);
        TypeInfo t = funcType(e, f.scope);
        auto argc = e->args.size();
        auto need = [&](size_t k) {
            if (argc != k)
                raise(174, 15, 1, "The " + foldCase(n) + " function requires " + std::to_string(k) + " argument(s).", Abort::Batch);
        };
        if (n == "GETDATE" || n == "CURRENT_TIMESTAMP" || n == "SYSDATETIME" || n == "GETUTCDATE") {
            DateTimeValue now = nowValue();
            if (n == "GETUTCDATE") {
                auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
                int64_t days = ns / 86400000000000LL;
                civilFromDays(daysFromCivil(1970, 1, 1) + days, now.year, now.month, now.day);
                now.nanos = ns % 86400000000000LL;
            }
            return Typed{convert(Value::datetime(now), typeOf(Type::DateTime2, 0, 0, 7), t, session.conv), t};
        }
        if (n == "ISNULL") {
            need(2);
            Typed a = eval(e->args[0].get(), f);
            if (!a.v.isNull()) return Typed{a.v, t};
            Typed b = eval(e->args[1].get(), f);
            return Typed{convert(b.v, b.t, t, session.conv), t};
        }
        if (n == "COALESCE") {
            for (auto& a : e->args) {
                Typed v = eval(a.get(), f);
                if (!v.v.isNull()) return Typed{convert(v.v, v.t, t, session.conv), t};
            }
            return Typed{Value::null(), t};
        }
        if (n == "NULLIF") {
            need(2);
            Typed a = eval(e->args[0].get(), f), b = eval(e->args[1].get(), f);
            if (!a.v.isNull() && !b.v.isNull() && compare(a, b, session.conv) == 0) return Typed{Value::null(), t};
            return Typed{a.v, t};
        }
        if (n == "LEN" || n == "DATALENGTH") {
            need(1);
            Typed a = eval(e->args[0].get(), f);
            if (a.v.isNull()) return Typed{Value::null(), t};
            std::string txt = a.v.kind == Value::Kind::String ? a.v.s : displayValue(a.v, a.t);
            if (n == "LEN") {
                while (!txt.empty() && txt.back() == ' ') txt.pop_back();
                return Typed{Value::integer(static_cast<int64_t>(utf16Length(txt))), t};
            }
            int64_t bytes = isUnicode(a.t.type) ? 2 * static_cast<int64_t>(utf16Length(txt)) : static_cast<int64_t>(charLength(txt));
            return Typed{Value::integer(bytes), t};
        }
        if (n == "UPPER" || n == "LOWER" || n == "LTRIM" || n == "RTRIM" || n == "TRIM") {
            need(1);
            bool nul;
            std::string v = textArg(e->args[0].get(), f, &nul);
            if (nul) return Typed{Value::null(), t};
            if (n == "LOWER") v = foldCase(v);
            else if (n == "UPPER") v = upperText(v);
            if (n == "LTRIM" || n == "TRIM") v.erase(0, v.find_first_not_of(' ') == std::string::npos ? v.size() : v.find_first_not_of(' '));
            if (n == "RTRIM" || n == "TRIM") while (!v.empty() && v.back() == ' ') v.pop_back();
            return Typed{Value::string(v), t};
        }
        if (n == "SUBSTRING" || n == "LEFT" || n == "RIGHT") {
            need(n == "SUBSTRING" ? 3 : 2);
            bool n1, n2, n3 = false;
            std::string v = textArg(e->args[0].get(), f, &n1);
            int64_t a = intArg(e->args[1].get(), f, &n2);
            int64_t b = n == "SUBSTRING" ? intArg(e->args[2].get(), f, &n3) : 0;
            if (n1 || n2 || n3) return Typed{Value::null(), t};
            auto cps = codePoints(v);
            int64_t len = static_cast<int64_t>(cps.size()), from, count;
            if (n == "LEFT") { from = 0; count = a; }
            else if (n == "RIGHT") { count = std::min(a, len); from = len - count; }
            else { from = a - 1; count = b; if (from < 0) { count += from; from = 0; } }
            if (count < 0) {
                if (n != "SUBSTRING" || b < 0) raise(536, 16, 1, "Invalid length parameter passed to the " + foldCase(n) + " function.");
                count = 0;
            }
            std::string r;
            for (int64_t k = from; k < len && k < from + count; ++k) {
                uint32_t cp = cps[static_cast<size_t>(k)];
                if (cp < 0x80) r += static_cast<char>(cp);
                else if (cp < 0x800) { r += static_cast<char>(0xC0 | (cp >> 6)); r += static_cast<char>(0x80 | (cp & 0x3F)); }
                else if (cp < 0x10000) { r += static_cast<char>(0xE0 | (cp >> 12)); r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); r += static_cast<char>(0x80 | (cp & 0x3F)); }
                else { r += static_cast<char>(0xF0 | (cp >> 18)); r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)); r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); r += static_cast<char>(0x80 | (cp & 0x3F)); }
            }
            return Typed{Value::string(r), t};
        }
        if (n == "REPLACE") {
            need(3);
            bool a1, a2, a3;
            std::string v = textArg(e->args[0].get(), f, &a1), from = textArg(e->args[1].get(), f, &a2), to = textArg(e->args[2].get(), f, &a3);
            if (a1 || a2 || a3) return Typed{Value::null(), t};
            if (from.empty()) return Typed{Value::string(v), t};
            std::string r, fv = foldCase(v), ff = foldCase(from);
            size_t pos = 0;
            while (true) {
                size_t k = fv.find(ff, pos);
                if (k == std::string::npos) { r += v.substr(pos); break; }
                r += v.substr(pos, k - pos) + to;
                pos = k + from.size();
            }
            return Typed{Value::string(r), t};
        }
        if (n == "CHARINDEX") {
            bool a1, a2;
            std::string what = textArg(e->args.at(0).get(), f, &a1), in = textArg(e->args.at(1).get(), f, &a2);
            if (a1 || a2) return Typed{Value::null(), t};
            size_t k = foldCase(in).find(foldCase(what));
            if (k == std::string::npos) return Typed{Value::integer(0), t};
            return Typed{Value::integer(static_cast<int64_t>(charLength(in.substr(0, k))) + 1), t};
        }
        if (n == "ABS") {
            need(1);
            Typed a = eval(e->args[0].get(), f);
            if (a.v.kind == Value::Kind::Int) a.v.i = std::llabs(a.v.i);
            else if (a.v.kind == Value::Kind::Decimal && a.v.dec < 0) a.v.dec = -a.v.dec;
            else if (a.v.kind == Value::Kind::Float) a.v.f = std::fabs(a.v.f);
            return Typed{a.v, t};
        }
        if (n == "OBJECT_ID") {
            bool nul;
            std::string name = textArg(e->args.at(0).get(), f, &nul);
            if (nul) return Typed{Value::null(), t};
            ObjName on = splitName(name);
            Database* d = on.db.empty() ? &cur() : engine.findDb(on.db);
            if (!d || !dboSchema(on)) return Typed{Value::null(), t};
            int64_t id = objectIdOf(*d, on.name);
            if (id && argc > 1) {
                std::string want = upperAscii(textArg(e->args[1].get(), f));
                while (!want.empty() && want.back() == ' ') want.pop_back();
                if (objectType(*d, on.name) != want) id = 0;
            }
            return Typed{id ? Value::integer(id) : Value::null(), t};
        }
        if (n == "OBJECTPROPERTY") {
            bool nul;
            int64_t id = intArg(e->args.at(0).get(), f, &nul);
            std::string prop = upperAscii(textArg(e->args.at(1).get(), f));
            if (nul) return Typed{Value::null(), t};
            std::string type = objectTypeById(cur(), id);
            if (type.empty()) return Typed{Value::null(), t};
            int r = 0;
            if (prop == "ISUSERTABLE" || prop == "ISTABLE") r = type == "U";
            else if (prop == "ISVIEW") r = type == "V";
            else if (prop == "ISPROCEDURE") r = type == "P";
            else if (prop == "ISTRIGGER") r = type == "TR";
            else if (prop == "ISCONSTRAINT") r = type == "PK" || type == "UQ" || type == "F" || type == "C" || type == "D";
            else if (prop == "ISFOREIGNKEY") r = type == "F";
            else if (prop == "ISPRIMARYKEY") r = type == "PK";
            else if (prop == "ISSCALARFUNCTION") r = type == "FN";
            else return Typed{Value::null(), t};
            return Typed{Value::integer(r), t};
        }
        if (n == "DB_NAME") {
            if (argc == 0) return Typed{Value::string(cur().name), t};
            int64_t id = intArg(e->args[0].get(), f);
            for (auto& [k, d] : engine.dbs_)
                if (d->id == id) return Typed{Value::string(d->name), t};
            return Typed{Value::null(), t};
        }
        if (n == "DB_ID") {
            if (argc == 0) return Typed{Value::integer(cur().id), t};
            Database* d = engine.findDb(textArg(e->args[0].get(), f));
            return Typed{d ? Value::integer(d->id) : Value::null(), t};
        }
        if (n == "SCOPE_IDENTITY") return Typed{session.lastIdentity, t};
        if (n == "IDENT_CURRENT" || n == "IDENT_SEED" || n == "IDENT_INCR") {
            ObjName on = splitName(textArg(e->args.at(0).get(), f));
            Table* tb = findTable(on);
            if (!tb || tb->identityCol < 0) return Typed{Value::null(), t};
            if (n == "IDENT_SEED") return Typed{Value::integer(tb->seed), t};
            if (n == "IDENT_INCR") return Typed{Value::integer(tb->increment), t};
            return Typed{Value::decimal(tb->fresh ? tb->seed : tb->current, 0), t};
        }
        if (n == "USER_NAME" || n == "CURRENT_USER" || n == "SESSION_USER" || n == "USER" || n == "SCHEMA_NAME")
            return Typed{Value::string("dbo"), t};
        if (n == "SUSER_SNAME" || n == "SUSER_NAME" || n == "SYSTEM_USER") return Typed{Value::string("sa"), t};
        if (n == "HOST_NAME") return Typed{Value::string("localhost"), t};
        if (n == "APP_NAME") return Typed{Value::string(""), t};
        if (n == "SERVERPROPERTY") {
            std::string p = upperAscii(textArg(e->args.at(0).get(), f));
            if (p == "PRODUCTVERSION") return Typed{Value::string("16.0.1000.6"), t};
            if (p == "PRODUCTLEVEL") return Typed{Value::string("RTM"), t};
            if (p == "EDITION") return Typed{Value::string("Developer Edition (64-bit)"), t};
            if (p == "COLLATION") return Typed{Value::string("Cyrillic_General_CI_AS"), t};
            if (p == "SERVERNAME" || p == "MACHINENAME") return Typed{Value::string("STANDIN"), t};
            if (p == "ENGINEEDITION") return Typed{Value::string("3"), t};
            return Typed{Value::null(), t};
        }
        if (n == "DATABASEPROPERTYEX") {
            std::string p = upperAscii(textArg(e->args.at(1).get(), f));
            if (p == "COLLATION") return Typed{Value::string("Cyrillic_General_CI_AS"), t};
            if (p == "STATUS") return Typed{Value::string("ONLINE"), t};
            return Typed{Value::null(), t};
        }
        raise(195, 15, 10, "'" + n + "' is not a recognized built-in function name.", Abort::Batch);
    }

    static std::string upperText(const std::string& v) {
        // Latin and Cyrillic letters; others stay
        std::string r;
        auto cps = codePoints(v);
        for (uint32_t cp : cps) {
            if (cp >= 'a' && cp <= 'z') cp -= 32;
            else if (cp >= 0x430 && cp <= 0x44F) cp -= 0x20;
            else if (cp >= 0x450 && cp <= 0x45F) cp -= 0x50;
            if (cp < 0x80) r += static_cast<char>(cp);
            else if (cp < 0x800) { r += static_cast<char>(0xC0 | (cp >> 6)); r += static_cast<char>(0x80 | (cp & 0x3F)); }
            else if (cp < 0x10000) { r += static_cast<char>(0xE0 | (cp >> 12)); r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); r += static_cast<char>(0x80 | (cp & 0x3F)); }
            else { r += static_cast<char>(0xF0 | (cp >> 18)); r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)); r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); r += static_cast<char>(0x80 | (cp & 0x3F)); }
        }
        return r;
    }

    // sys.objects type codes.
    static std::string moduleType(const Module& m) {
        if (m.kind == "VIEW") return "V";
        if (m.kind == "PROCEDURE") return "P";
        if (m.kind == "TRIGGER") return "TR";
        return "FN";
    }
    static std::string objectType(Database& d, const std::string& name) {
        std::string f = foldCase(name);
        if (d.tables.count(f)) return "U";
        auto m = d.modules.find(f);
        if (m != d.modules.end()) return moduleType(*m->second);
        for (auto& [k, t] : d.tables) {
            for (auto& key : t->keys)
                if (key.kind != KeyDef::Index && sameName(key.name, name)) return key.kind == KeyDef::Primary ? "PK" : "UQ";
            for (auto& fk : t->fks)
                if (sameName(fk.name, name)) return "F";
            for (auto& c : t->checks)
                if (sameName(c.name, name)) return "C";
            for (auto& c : t->cols)
                if (c.def && sameName(c.defName, name)) return "D";
        }
        return "";
    }
    static std::string objectTypeById(Database& d, int64_t id) {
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

    // ---- FROM items ----------------------------------------------------------------------------

    std::unique_ptr<Src> openSource(const TableRef& ref) {
        auto src = std::make_unique<Src>();
        src->name = ref.name.name;
        src->alias = ref.alias;
        const ObjName& n = ref.name;
        if (systemView(n, *src)) return src;
        Database* d = nullptr;
        if (Table* t = findTable(n, &d)) {
            src->table = t;
            for (auto& c : t->cols) src->cols.push_back(Column{c.name, c.type});
            src->rows.reserve(t->rows.size());
            for (auto& [id, row] : t->rows) src->rows.push_back(&row);
            return src;
        }
        if (Module* m = findModule(n, &d); m && m->view) {
            if (viewDepth > 16) raise(217, 16, 1, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).");
            ++viewDepth;
            std::string saved = session.db;
            Result r;
            try {
                if (!replayDb) session.db = d->name;
                r = runSelect(*m->view, nullptr, nullptr, false);
            } catch (...) {
                session.db = saved;
                --viewDepth;
                throw;
            }
            session.db = saved;
            --viewDepth;
            src->cols = r.cols;
            for (size_t k = 0; k < m->viewCols.size() && k < src->cols.size(); ++k) src->cols[k].name = m->viewCols[k];
            src->owned = std::move(r.rows);
            for (auto& row : src->owned) src->rows.push_back(&row);
            return src;
        }
        raise(208, 16, 1, "Invalid object name '" + display(n) + "'.", Abort::Batch);
    }

    void addRow(Src& src, std::vector<Value> row) { src.owned.push_back(std::move(row)); }

    static Value str(const std::string& v) { return Value::string(v); }
    static Value num(int64_t v) { return Value::integer(v); }

    // Catalog views: sysdatabases, sys.databases, sys.objects and a few more.
    bool systemView(const ObjName& n, Src& src) {
        std::string schema = foldCase(n.schema), name = foldCase(n.name);
        bool sys = schema == "sys";
        bool info = schema == "information_schema";
        bool old = schema.empty() || schema == "dbo";
        Database* d = n.db.empty() ? &cur() : engine.findDb(n.db);
        if (!d) return false;
        auto col = [&](const std::string& cn, TypeInfo t) { src.cols.push_back(Column{cn, t}); };
        auto finish = [&]() {
            for (auto& r : src.owned) src.rows.push_back(&r);
            return true;
        };
        std::string dateText = "";
        auto dateOf = [&](const std::string& text) {
            DateTimeValue dt;
            sscanf(text.c_str(), "%d-%d-%d", &dt.year, &dt.month, &dt.day);
            int h = 0, mi = 0, se = 0;
            if (text.size() > 11) sscanf(text.c_str() + 11, "%d:%d:%d", &h, &mi, &se);
            dt.nanos = ((h * 60LL + mi) * 60 + se) * 1000000000LL;
            return Value::datetime(dt);
        };
        if ((old && name == "sysdatabases") || (sys && name == "databases")) {
            col("name", sysname(true));
            col(old ? "dbid" : "database_id", typeOf(old ? Type::SmallInt : Type::Int, 0, 0, 0, false));
            col(old ? "crdate" : "create_date", typeOf(Type::DateTime, 0, 0, 0, false));
            if (old) col("filename", typeOf(Type::NVarChar, 260));
            else col("collation_name", sysname(true));
            std::vector<Database*> list;
            for (auto& [k, db] : engine.dbs_) list.push_back(db.get());
            std::sort(list.begin(), list.end(), [](Database* a, Database* b) { return a->id < b->id; });
            for (Database* db : list) {
                Row r{str(db->name), num(db->id), dateOf(db->created)};
                std::string file;
                for (auto& f : db->files)
                    if (!f.log) { file = f.filename; break; }
                r.push_back(old ? str(file) : str("Cyrillic_General_CI_AS"));
                addRow(src, r);
            }
            return finish();
        }
        struct Obj { std::string name, type; int64_t id, parent; std::string created; };
        auto objects = [&]() {
            std::vector<Obj> list;
            for (auto& [k, t] : d->tables) {
                list.push_back({t->name, "U", t->objectId, 0, t->created});
                for (auto& key : t->keys)
                    if (key.kind != KeyDef::Index) list.push_back({key.name, key.kind == KeyDef::Primary ? "PK" : "UQ", key.objectId, t->objectId, t->created});
                for (auto& fk : t->fks) list.push_back({fk.name, "F", fk.objectId, t->objectId, t->created});
                for (auto& c : t->checks) list.push_back({c.name, "C", c.objectId, t->objectId, t->created});
                for (auto& c : t->cols)
                    if (c.def) list.push_back({c.defName, "D", c.defId, t->objectId, t->created});
            }
            for (auto& [k, m] : d->modules) {
                int64_t parent = 0;
                if (!m->parentTable.empty()) {
                    auto it = d->tables.find(m->parentTable);
                    if (it != d->tables.end()) parent = it->second->objectId;
                }
                list.push_back({m->name, moduleType(*m), m->objectId, parent, d->created});
            }
            std::sort(list.begin(), list.end(), [](const Obj& a, const Obj& b) { return a.id < b.id; });
            return list;
        };
        auto typeDesc = [](const std::string& t) {
            if (t == "U") return "USER_TABLE";
            if (t == "V") return "VIEW";
            if (t == "P") return "SQL_STORED_PROCEDURE";
            if (t == "TR") return "SQL_TRIGGER";
            if (t == "FN") return "SQL_SCALAR_FUNCTION";
            if (t == "PK") return "PRIMARY_KEY_CONSTRAINT";
            if (t == "UQ") return "UNIQUE_CONSTRAINT";
            if (t == "F") return "FOREIGN_KEY_CONSTRAINT";
            if (t == "C") return "CHECK_CONSTRAINT";
            return "DEFAULT_CONSTRAINT";
        };
        if (sys && (name == "objects" || name == "tables" || name == "views" || name == "procedures" ||
                    name == "foreign_keys" || name == "check_constraints" || name == "default_constraints" ||
                    name == "key_constraints" || name == "triggers")) {
            col("name", sysname());
            col("object_id", typeOf(Type::Int, 0, 0, 0, false));
            col("principal_id", typeOf(Type::Int));
            col("schema_id", typeOf(Type::Int, 0, 0, 0, false));
            col("parent_object_id", typeOf(Type::Int, 0, 0, 0, false));
            col("type", typeOf(Type::Char, 2, 0, 0, true));
            col("type_desc", typeOf(Type::NVarChar, 60, 0, 0, true));
            col("create_date", typeOf(Type::DateTime, 0, 0, 0, false));
            col("is_ms_shipped", typeOf(Type::Bit, 0, 0, 0, false));
            for (auto& o : objects()) {
                bool keep = name == "objects" || (name == "tables" && o.type == "U") || (name == "views" && o.type == "V") ||
                            (name == "procedures" && o.type == "P") || (name == "foreign_keys" && o.type == "F") ||
                            (name == "check_constraints" && o.type == "C") || (name == "default_constraints" && o.type == "D") ||
                            (name == "key_constraints" && (o.type == "PK" || o.type == "UQ")) || (name == "triggers" && o.type == "TR");
                if (!keep) continue;
                std::string ty = o.type.size() == 1 ? o.type + " " : o.type;
                addRow(src, Row{str(o.name), num(o.id), Value::null(), num(1), num(o.parent), str(ty), str(typeDesc(o.type)), dateOf(o.created), num(0)});
            }
            return finish();
        }
        if (old && name == "sysobjects") {
            col("name", sysname());
            col("id", typeOf(Type::Int, 0, 0, 0, false));
            col("xtype", typeOf(Type::Char, 2, 0, 0, false));
            col("type", typeOf(Type::Char, 2, 0, 0, true));
            col("uid", typeOf(Type::SmallInt));
            col("parent_obj", typeOf(Type::Int, 0, 0, 0, false));
            col("crdate", typeOf(Type::DateTime, 0, 0, 0, false));
            for (auto& o : objects()) {
                std::string ty = o.type.size() == 1 ? o.type + " " : o.type;
                std::string oldType = o.type == "PK" || o.type == "UQ" ? "K " : ty;
                addRow(src, Row{str(o.name), num(o.id), str(ty), str(oldType), num(1), num(o.parent), dateOf(o.created)});
            }
            return finish();
        }
        if (sys && name == "schemas") {
            col("name", sysname());
            col("schema_id", typeOf(Type::Int, 0, 0, 0, false));
            col("principal_id", typeOf(Type::Int));
            addRow(src, Row{str("dbo"), num(1), num(1)});
            addRow(src, Row{str("sys"), num(4), num(4)});
            return finish();
        }
        if (sys && name == "columns") {
            col("object_id", typeOf(Type::Int, 0, 0, 0, false));
            col("name", sysname(true));
            col("column_id", typeOf(Type::Int, 0, 0, 0, false));
            col("max_length", typeOf(Type::SmallInt, 0, 0, 0, false));
            col("precision", typeOf(Type::TinyInt, 0, 0, 0, false));
            col("scale", typeOf(Type::TinyInt, 0, 0, 0, false));
            col("is_nullable", typeOf(Type::Bit));
            col("is_identity", typeOf(Type::Bit, 0, 0, 0, false));
            for (auto& [k, t] : d->tables)
                for (size_t c = 0; c < t->cols.size(); ++c) {
                    const TypeInfo& ty = t->cols[c].type;
                    int64_t len = isString(ty.type) ? (ty.length < 0 ? -1 : ty.length * (isUnicode(ty.type) ? 2 : 1)) : 8;
                    addRow(src, Row{num(t->objectId), str(t->cols[c].name), num(static_cast<int64_t>(c) + 1), num(len), num(ty.precision),
                                    num(ty.scale), num(ty.nullable), num(ty.identity)});
                }
            return finish();
        }
        if (sys && name == "indexes") {
            col("object_id", typeOf(Type::Int, 0, 0, 0, false));
            col("name", sysname(true));
            col("index_id", typeOf(Type::Int, 0, 0, 0, false));
            col("type_desc", typeOf(Type::NVarChar, 60));
            col("is_unique", typeOf(Type::Bit));
            col("is_primary_key", typeOf(Type::Bit));
            col("is_unique_constraint", typeOf(Type::Bit));
            for (auto& [k, t] : d->tables) {
                int next = 2;
                for (auto& key : t->keys) {
                    int id = key.clustered ? 1 : next++;
                    addRow(src, Row{num(t->objectId), str(key.name), num(id), str(key.clustered ? "CLUSTERED" : "NONCLUSTERED"),
                                    num(key.unique), num(key.kind == KeyDef::Primary), num(key.kind == KeyDef::UniqueConstraint)});
                }
            }
            return finish();
        }
        if (info && (name == "tables" || name == "views")) {
            col("TABLE_CATALOG", sysname(true));
            col("TABLE_SCHEMA", sysname(true));
            col("TABLE_NAME", sysname());
            col("TABLE_TYPE", typeOf(Type::VarChar, 10));
            if (name == "tables")
                for (auto& [k, t] : d->tables) addRow(src, Row{str(d->name), str("dbo"), str(t->name), str("BASE TABLE")});
            for (auto& [k, m] : d->modules)
                if (m->kind == "VIEW") addRow(src, Row{str(d->name), str("dbo"), str(m->name), str("VIEW")});
            return finish();
        }
        if (info && name == "columns") {
            col("TABLE_CATALOG", sysname(true));
            col("TABLE_SCHEMA", sysname(true));
            col("TABLE_NAME", sysname());
            col("COLUMN_NAME", sysname(true));
            col("ORDINAL_POSITION", typeOf(Type::Int));
            col("IS_NULLABLE", typeOf(Type::VarChar, 3));
            col("DATA_TYPE", typeOf(Type::NVarChar, 128));
            col("CHARACTER_MAXIMUM_LENGTH", typeOf(Type::Int));
            col("NUMERIC_PRECISION", typeOf(Type::TinyInt));
            col("NUMERIC_SCALE", typeOf(Type::Int));
            for (auto& [k, t] : d->tables)
                for (size_t c = 0; c < t->cols.size(); ++c) {
                    const TypeInfo& ty = t->cols[c].type;
                    addRow(src, Row{str(d->name), str("dbo"), str(t->name), str(t->cols[c].name), num(static_cast<int64_t>(c) + 1),
                                    str(ty.nullable ? "YES" : "NO"), str(typeName(ty)),
                                    isString(ty.type) ? num(ty.length) : Value::null(),
                                    isExactNumeric(ty.type) ? num(ty.precision) : Value::null(),
                                    isExactNumeric(ty.type) ? num(ty.scale) : Value::null()});
                }
            return finish();
        }
        return false;
    }

    // ---- SELECT --------------------------------------------------------------------------------

    Result runSelect(Select& sel, const Scope* parent, const Frame* outer, bool metaOnly) {
        // What this query keeps is given back when it returns: its caller holds the result.
        struct Release {
            size_t& held;
            size_t mark;
            ~Release() { held = mark; }
        } release{held, held};
        std::vector<std::unique_ptr<Src>> srcs;
        Scope sc;
        sc.parent = parent;
        if (sel.hasFrom) {
            srcs.push_back(openSource(sel.from));
            for (auto& j : sel.joins) srcs.push_back(openSource(j.ref));
        }
        for (auto& src : srcs) {
            sc.srcs.push_back(src.get());
            sc.offsets.push_back(sc.width);
            sc.width += static_cast<int>(src->cols.size());
        }
        // outer joins make the columns of the optional side nullable
        for (size_t k = 0; k < sel.joins.size(); ++k) {
            auto kind = sel.joins[k].kind;
            if (kind == JoinClause::Left)
                for (auto& c : srcs[k + 1]->cols) c.type.nullable = true;
            if (kind == JoinClause::Right)
                for (size_t p = 0; p <= k; ++p)
                    for (auto& c : srcs[p]->cols) c.type.nullable = true;
        }
        // the select list, with * expanded
        struct OutItem { Expr* e; ExprPtr owned; std::string name; std::string alias; };
        std::vector<OutItem> items;
        for (auto& it : sel.items) {
            if (it.star) {
                if (srcs.empty()) raise(263, 16, 1, "Must specify table to select from.", Abort::Batch);
                bool any = false;
                for (size_t k = 0; k < srcs.size(); ++k) {
                    Src& src = *srcs[k];
                    if (!it.starQualifier.empty() && !sameName(src.alias.empty() ? src.name : src.alias, it.starQualifier)) continue;
                    any = true;
                    for (size_t c = 0; c < src.cols.size(); ++c) {
                        auto e = std::make_shared<Expr>();
                        e->kind = Expr::Column;
                        e->name = src.cols[c].name;
                        e->slot = sc.offsets[k] + static_cast<int>(c);
                        e->lit.t = src.cols[c].type;
                        items.push_back({e.get(), e, src.cols[c].name, ""});
                    }
                }
                if (!any) raise(4104, 16, 1, "The multi-part identifier \"" + it.starQualifier + "\" could not be bound.", Abort::Batch);
                continue;
            }
            bind(it.e.get(), &sc);
            std::string name = !it.alias.empty() ? it.alias : it.e->kind == Expr::Column ? it.e->name : "";
            items.push_back({it.e.get(), nullptr, name, it.alias});
        }
        for (size_t k = 0; k < sel.joins.size(); ++k) bind(sel.joins[k].on.get(), &sc);
        bind(sel.where.get(), &sc);
        for (auto& g : sel.groupBy) bind(g.get(), &sc);
        // ORDER BY: a position, a select-list name, or an expression over the FROM items
        std::vector<int> orderOut(sel.order.size(), -1);
        for (size_t k = 0; k < sel.order.size(); ++k) {
            Expr* o = sel.order[k].e.get();
            if (o->kind == Expr::Literal && o->lit.v.kind == Value::Kind::Int) {
                int64_t pos = o->lit.v.i;
                if (pos < 1 || pos > static_cast<int64_t>(items.size()))
                    raise(108, 15, 1, "The ORDER BY position number " + std::to_string(pos) + " is out of range of the number of items in the select list.", Abort::Batch);
                orderOut[k] = static_cast<int>(pos - 1);
                continue;
            }
            if (o->kind == Expr::Column && o->qualifier.empty()) {
                for (size_t i = 0; i < items.size(); ++i)
                    if (!items[i].alias.empty() && sameName(items[i].alias, o->name)) { orderOut[k] = static_cast<int>(i); break; }
                if (orderOut[k] >= 0) continue;
            }
            bind(o, &sc);
        }
        Result res;
        for (auto& it : items) {
            TypeInfo t = exprType(it.e, &sc);
            if (it.e->kind != Expr::Column) t.identity = false;
            res.cols.push_back(Column{it.name, t});
        }
        if (metaOnly) return res;

        // rows of the FROM clause (joined), then WHERE
        std::vector<Row> joined;
        std::vector<const Row*> rows;
        static const Row empty;
        if (srcs.empty()) rows.push_back(&empty);
        else if (srcs.size() == 1) {
            rows = srcs[0]->rows;
        } else {
            joinRows(sel, srcs, sc, outer, joined);
            for (auto& r : joined) rows.push_back(&r);
        }
        if (sel.where && srcs.size() <= 1) {
            if (isConstant(sel.where.get())) {
                Frame f{nullptr, outer, nullptr, &sc};
                if (truth(sel.where.get(), f) != 1) rows.clear();
            } else {
                std::vector<const Row*> kept;
                for (const Row* r : rows) {
                    tick();
                    Frame f{r, outer, nullptr, &sc};
                    if (truth(sel.where.get(), f) == 1) kept.push_back(r);
                }
                rows.swap(kept);
            }
        }

        if (srcs.size() == 1 && srcs[0]->table && sel.order.empty()) clusteredOrder(*srcs[0]->table, rows);

        struct OutRow { Row vals, keys; };
        std::vector<OutRow> outRows;
        auto produce = [&](const Frame& f) {
            tick();
            OutRow o;
            o.vals.reserve(items.size());
            for (size_t k = 0; k < items.size(); ++k) {
                Typed v = eval(items[k].e, f);
                if (!v.v.isNull() && v.v.kind != kindOf(res.cols[k].type.type)) v.v = convert(v.v, v.t, res.cols[k].type, session.conv);
                o.vals.push_back(std::move(v.v));
            }
            for (size_t k = 0; k < sel.order.size(); ++k)
                o.keys.push_back(orderOut[k] >= 0 ? o.vals[orderOut[k]] : eval(sel.order[k].e.get(), f).v);
            hold(o.vals);
            if (!o.keys.empty()) hold(o.keys);
            outRows.push_back(std::move(o));
        };
        bool grouped = !sel.groupBy.empty();
        for (auto& it : items) grouped = grouped || hasAggregate(it.e);
        if (grouped) {
            // every column outside an aggregate must be one the rows are grouped by
            std::set<int> groupSlots;
            for (auto& g : sel.groupBy)
                if (g->kind == Expr::Column && g->depth == 0) groupSlots.insert(g->slot);
            std::function<const Expr*(const Expr*)> loose = [&](const Expr* x) -> const Expr* {
                if (!x) return nullptr;
                if (x->kind == Expr::Func && isAggregate(x->name)) return nullptr;
                for (auto& g : sel.groupBy)
                    if (g.get() == x) return nullptr;
                if (x->kind == Expr::Column) return x->depth == 0 && !groupSlots.count(x->slot) ? x : nullptr;
                for (auto& a : x->args)
                    if (const Expr* c = loose(a.get())) return c;
                return nullptr;
            };
            auto complain = [&](const Expr* c, const char* clause) {
                std::string label = c->qualifier.empty() ? std::string() : c->qualifier + ".";
                for (size_t k = 0; k < srcs.size() && label.empty(); ++k)
                    if (c->slot >= sc.offsets[k] && c->slot < sc.offsets[k] + static_cast<int>(srcs[k]->cols.size()))
                        label = (srcs[k]->alias.empty() ? srcs[k]->name : srcs[k]->alias) + ".";
                raise(8120, 16, 1, "Column '" + label + c->name + "' is invalid in the " + clause +
                                       " because it is not contained in either an aggregate function or the GROUP BY clause.",
                      Abort::Batch);
            };
            for (auto& it : items)
                if (const Expr* c = loose(it.e)) complain(c, "select list");
            for (size_t k = 0; k < sel.order.size(); ++k)
                if (orderOut[k] < 0)
                    if (const Expr* c = loose(sel.order[k].e.get())) complain(c, "ORDER BY clause");
        }
        if (grouped) {
            std::vector<std::vector<const Row*>> groups;
            if (sel.groupBy.empty()) groups.emplace_back(rows);
            else {
                std::unordered_map<std::string, size_t> index;
                for (const Row* r : rows) {
                    Frame f{r, outer, nullptr, &sc};
                    std::string key;
                    for (auto& g : sel.groupBy) appendKey(key, eval(g.get(), f).v);
                    auto it = index.find(key);
                    if (it == index.end()) {
                        index.emplace(key, groups.size());
                        groups.push_back({r});
                    } else groups[it->second].push_back(r);
                }
            }
            for (auto& g : groups) {
                Frame f{g.empty() ? nullptr : g[0], outer, &g, &sc};
                produce(f);
            }
        } else {
            outRows.reserve(rows.size());
            for (const Row* r : rows) {
                Frame f{r, outer, nullptr, &sc};
                produce(f);
            }
        }
        if (!sel.order.empty()) {
            std::stable_sort(outRows.begin(), outRows.end(), [&](const OutRow& a, const OutRow& b) {
                for (size_t k = 0; k < sel.order.size(); ++k) {
                    int c = compareForSort(a.keys[k], b.keys[k]);
                    if (c != 0) return sel.order[k].desc ? c > 0 : c < 0;
                }
                return false;
            });
        }
        if (sel.distinct) {
            std::unordered_set<std::string> seen;
            std::vector<OutRow> kept;
            std::vector<int> all(items.size());
            for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
            for (auto& o : outRows)
                if (seen.insert(encodeKey(o.vals, all)).second) kept.push_back(std::move(o));
            outRows.swap(kept);
        }
        if (sel.top) {
            Frame f{nullptr, outer, nullptr, &sc};
            int64_t n = intArg(sel.top.get(), f);
            if (n < 0) raise(1060, 16, 1, "The number of rows provided for a TOP or FETCH clauses row count parameter must be an integer.");
            if (static_cast<int64_t>(outRows.size()) > n) outRows.resize(static_cast<size_t>(n));
        }
        res.rows.reserve(outRows.size());
        for (auto& o : outRows) res.rows.push_back(std::move(o.vals));
        return res;
    }

    // The rows of the FROM clause's sources joined, and the WHERE clause applied. Joined rows are
    // built one at a time, depth first, in one buffer: only those that pass every ON condition and
    // the WHERE clause are kept, so a join that keeps few rows takes little memory. The rows come
    // in the order of a join done source by source (rows of a RIGHT join without a match last).
    void joinRows(Select& sel, std::vector<std::unique_ptr<Src>>& srcs, const Scope& sc, const Frame* outer,
                  std::vector<Row>& kept) {
        Expr* where = sel.where.get();
        if (where && isConstant(where)) {
            Frame f{nullptr, outer, nullptr, &sc};
            if (truth(where, f) != 1) return;
            where = nullptr;
        }
        Row cand(static_cast<size_t>(sc.width));
        auto place = [&](size_t level, const Row* r) {
            size_t at = static_cast<size_t>(sc.offsets[level]);
            size_t width = srcs[level]->cols.size();
            for (size_t c = 0; c < width; ++c) cand[at + c] = r ? (*r)[c] : Value::null();
        };
        std::vector<std::vector<bool>> rightHit(sel.joins.size());
        for (size_t k = 0; k < sel.joins.size(); ++k)
            if (sel.joins[k].kind == JoinClause::Right) rightHit[k].assign(srcs[k + 1]->rows.size(), false);
        // cand holds the sources before `level`; adds every matching row of that source in turn.
        std::function<void(size_t)> extend = [&](size_t level) {
            tick();
            if (level == srcs.size()) {
                Frame f{&cand, outer, nullptr, &sc};
                if (!where || truth(where, f) == 1) {
                    hold(cand);
                    kept.push_back(cand);
                }
                return;
            }
            const JoinClause& j = sel.joins[level - 1];
            const Src& right = *srcs[level];
            bool hit = false;
            for (size_t ri = 0; ri < right.rows.size(); ++ri) {
                place(level, right.rows[ri]);
                Frame f{&cand, outer, nullptr, &sc};
                if (j.kind == JoinClause::Cross || truth(j.on.get(), f) == 1) {
                    hit = true;
                    if (j.kind == JoinClause::Right) rightHit[level - 1][ri] = true;
                    extend(level + 1);
                }
            }
            if (!hit && j.kind == JoinClause::Left) {
                place(level, nullptr);
                extend(level + 1);
            }
        };
        for (const Row* r : srcs[0]->rows) {
            place(0, r);
            extend(1);
        }
        for (size_t k = 0; k < sel.joins.size(); ++k) {
            if (sel.joins[k].kind != JoinClause::Right) continue;
            const Src& right = *srcs[k + 1];
            for (size_t ri = 0; ri < right.rows.size(); ++ri) {
                if (rightHit[k][ri]) continue;
                for (size_t p = 0; p <= k; ++p) place(p, nullptr);
                place(k + 1, right.rows[ri]);
                extend(k + 2);
            }
        }
    }

    // Rows of a table in the order of its clustered key, as a scan of SQL Server returns them.
    static void clusteredOrder(Table& t, std::vector<const Row*>& rows) {
        const KeyDef* ck = nullptr;
        for (auto& k : t.keys)
            if (k.clustered) ck = &k;
        if (!ck || rows.size() < 2) return;
        std::stable_sort(rows.begin(), rows.end(), [&](const Row* a, const Row* b) {
            for (size_t i = 0; i < ck->cols.size(); ++i) {
                int c = compareForSort((*a)[ck->cols[i]], (*b)[ck->cols[i]]);
                if (c != 0) return (i < ck->desc.size() && ck->desc[i]) ? c > 0 : c < 0;
            }
            return false;
        });
    }

    // ---- row changes with the rules ------------------------------------------------------------

    void logInsert(Database& d, Table& t, int64_t rowid) {
        if (!d.replaying) session.undo.push_back(Undo{Undo::Inserted, &d, t.objectId, rowid, {}});
    }

    Value convertForColumn(const Typed& v, Table& t, int c) {
        const TypeInfo& ct = t.cols[c].type;
        if (v.v.isNull()) return Value::null();
        if (v.t.type == ct.type && v.v.kind == kindOf(ct.type)) {
            // the same type: only lengths, precision and scale may need checking
            if (isString(ct.type)) {
                if (ct.length < 0 && ct.type != Type::Char && ct.type != Type::NChar) return v.v;
                if (v.t.length >= 0 && v.t.length <= ct.length && ct.type != Type::Char && ct.type != Type::NChar) return v.v;
            } else if (!isExactNumeric(ct.type) && ct.type != Type::DateTime2) return v.v;
        }
        return convert(v.v, v.t, ct, session.conv);
    }

    [[noreturn]] void constraintError(int number, const std::string& text) { raise(number, number == 547 ? 16 : 14, number == 547 ? 0 : 1, text); }

    void checkRow(Database& d, Table& t, const Row& row, const char* verb) {
        for (size_t c = 0; c < t.cols.size(); ++c)
            if (row[c].isNull() && !t.cols[c].type.nullable)
                raise(515, 16, 2, "Cannot insert the value NULL into column '" + t.cols[c].name + "', table '" + fullName(d, t) +
                                      "'; column does not allow nulls. " + std::string(verb) + " fails.");
        if (!t.checks.empty()) {
            Scope sc;
            Src src;
            src.name = t.name;
            for (auto& c : t.cols) src.cols.push_back(Column{c.name, c.type});
            sc.srcs.push_back(&src);
            sc.offsets.push_back(0);
            sc.width = static_cast<int>(t.cols.size());
            for (auto& ck : t.checks) {
                if (!ck.enabled) continue;
                Frame f{&row, nullptr, nullptr, &sc};
                if (truth(ck.expr.get(), f) == 0)
                    constraintError(547, "The " + std::string(verb) + " statement conflicted with the CHECK constraint \"" + ck.name +
                                             "\". The conflict occurred in database \"" + d.name + "\", table \"dbo." + t.name + "\"" +
                                             (ck.singleCol >= 0 ? ", column '" + t.cols[ck.singleCol].name + "'" : "") + ".");
            }
        }
    }

    void checkUnique(Table& t, const Row& row, int64_t self) {
        for (auto& k : t.keys) {
            if (!k.unique) continue;
            auto it = k.map.find(encodeKey(row, k.cols));
            if (it == k.map.end() || it->second == self) continue;
            std::string obj = "dbo." + t.name;
            if (k.kind == KeyDef::Index)
                raise(2601, 14, 1, "Cannot insert duplicate key row in object '" + obj + "' with unique index '" + k.name +
                                       "'. The duplicate key value is (" + keyDisplay(row, k.cols, t) + ").");
            raise(2627, 14, 1, std::string("Violation of ") + (k.kind == KeyDef::Primary ? "PRIMARY KEY" : "UNIQUE KEY") +
                                   " constraint '" + k.name + "'. Cannot insert duplicate key in object '" + obj +
                                   "'. The duplicate key value is (" + keyDisplay(row, k.cols, t) + ").");
        }
    }

    // The key of the referenced table that a foreign key points at, and the child's values in its order.
    static KeyDef* referencedKey(Table& p, const ForeignKeyDef& fk, std::vector<int>* childOrder) {
        for (auto& k : p.keys) {
            if (!k.unique || k.cols.size() != fk.refCols.size()) continue;
            std::vector<int> order;
            for (int kc : k.cols) {
                auto pos = std::find(fk.refCols.begin(), fk.refCols.end(), kc);
                if (pos == fk.refCols.end()) break;
                order.push_back(fk.cols[pos - fk.refCols.begin()]);
            }
            if (order.size() != k.cols.size()) continue;
            if (childOrder) *childOrder = order;
            return &k;
        }
        return nullptr;
    }

    void checkForeignKeys(Database& d, Table& t, const Row& row, const char* verb) {
        for (auto& fk : t.fks) {
            if (!fk.enabled) continue;
            bool anyNull = false;
            for (int c : fk.cols) anyNull = anyNull || row[c].isNull();
            if (anyNull) continue;
            auto pit = d.tables.find(fk.refTable);
            if (pit == d.tables.end()) continue;
            Table& p = *pit->second;
            std::vector<int> order;
            KeyDef* k = referencedKey(p, fk, &order);
            if (!k) continue;
            if (k->map.count(encodeKey(row, order))) continue;
            constraintError(547, "The " + std::string(verb) + " statement conflicted with the FOREIGN KEY constraint \"" + fk.name +
                                     "\". The conflict occurred in database \"" + d.name + "\", table \"dbo." + p.name + "\"" +
                                     (fk.refCols.size() == 1 ? ", column '" + p.cols[fk.refCols[0]].name + "'" : "") + ".");
        }
    }

    // Rows of other tables (or of t itself, outside `leaving`) that reference the given key values of t.
    void checkReferences(Database& d, Table& t, const std::vector<const Row*>& oldRows,
                         const std::unordered_set<int64_t>& leaving, const char* verb) {
        for (auto& [name, c] : d.tables) {
            for (auto& fk : c->fks) {
                if (!fk.enabled || fk.refTable != foldCase(t.name)) continue;
                if (std::string(verb) == "DELETE" && fk.onDelete != "NO ACTION") continue;
                std::vector<int> order;
                if (!referencedKey(t, fk, &order)) continue;
                // encoded keys of the parent's referenced columns, in the FK's column order
                std::unordered_set<std::string> wanted;
                for (const Row* r : oldRows) {
                    std::string k;
                    bool nul = false;
                    for (int rc : fk.refCols) { nul = nul || (*r)[rc].isNull(); appendKey(k, (*r)[rc]); }
                    if (!nul) wanted.insert(k);
                }
                if (wanted.empty()) continue;
                for (auto& [rid, cr] : c->rows) {
                    if (c.get() == &t && leaving.count(rid)) continue;
                    std::string k;
                    bool nul = false;
                    for (int cc : fk.cols) { nul = nul || cr[cc].isNull(); appendKey(k, cr[cc]); }
                    if (nul || !wanted.count(k)) continue;
                    // still referenced unless another parent row keeps the same key
                    constraintError(547, "The " + std::string(verb) + " statement conflicted with the REFERENCE constraint \"" + fk.name +
                                             "\". The conflict occurred in database \"" + d.name + "\", table \"dbo." + c->name + "\"" +
                                             (fk.cols.size() == 1 ? ", column '" + c->cols[fk.cols[0]].name + "'" : "") + ".");
                }
            }
        }
    }

    int64_t nextIdentity(Database& d, Table& t) {
        const TypeInfo& it = t.cols[t.identityCol].type;
        __int128 v = t.fresh ? (__int128)t.seed : (__int128)t.current + t.increment;
        __int128 lo = INT64_MIN, hi = INT64_MAX;
        if (it.type == Type::Int) { lo = INT32_MIN; hi = INT32_MAX; }
        else if (it.type == Type::SmallInt) { lo = -32768; hi = 32767; }
        else if (it.type == Type::TinyInt) { lo = 0; hi = 255; }
        else if (isExactNumeric(it.type)) { lo = -(__int128)INT64_MAX; hi = INT64_MAX; }
        if (v < lo || v > hi)
            raise(8115, 16, 1, "Arithmetic overflow error converting IDENTITY to data type " + typeName(it) + ".");
        t.current = static_cast<int64_t>(v);
        t.fresh = false;
        putIdentity(d, t);
        return t.current;
    }

    void noteExplicitIdentity(Database& d, Table& t, int64_t v) {
        if (t.fresh || (t.increment > 0 ? v > t.current : v < t.current)) {
            t.current = v;
            t.fresh = false;
            putIdentity(d, t);
        }
    }

    int64_t insertRow(Database& d, Table& t, Row row, bool identityGiven) {
        checkRow(d, t, row, "INSERT");
        checkUnique(t, row, -1);
        int64_t rowid = t.nextRowid;
        engine.rawInsert(d, t, rowid, std::move(row));
        logInsert(d, t, rowid);
        checkForeignKeys(d, t, t.rows[rowid], "INSERT");
        if (t.identityCol >= 0) {
            const Value& iv = t.rows[rowid][t.identityCol];
            int64_t v = iv.kind == Value::Kind::Decimal ? static_cast<int64_t>(iv.dec / p10(iv.scale)) : iv.i;
            if (identityGiven) noteExplicitIdentity(d, t, v);
            session.lastIdentity = Value::decimal(v, 0);
        }
        return rowid;
    }

    bool identityInsertOn(Database& d, Table& t) {
        return !session.identityTable.empty() && sameName(session.identityDb, d.name) && session.identityTable == foldCase(t.name);
    }

    void runInsert(Stmt& st) {
        Database* dp = nullptr;
        Table& t = requireTable(st.obj, &dp);
        Database& d = *dp;
        std::vector<int> target;
        if (!st.cols.empty()) {
            std::vector<bool> seen(t.cols.size(), false);
            for (auto& n : st.cols) {
                int c = t.column(n);
                if (c < 0) raise(207, 16, 1, "Invalid column name '" + n + "'.", Abort::Batch);
                if (seen[c])
                    raise(264, 16, 1, "The column name '" + t.cols[c].name + "' is specified more than once in the SET clause or column list of an INSERT. A column cannot be assigned more than one value in the same clause. Modify the clause to make sure that a column is updated only once. If this statement updates or inserts columns into a view, column aliasing can conceal the duplication in your code.", Abort::Batch);
                seen[c] = true;
                target.push_back(c);
            }
        } else {
            for (size_t c = 0; c < t.cols.size(); ++c)
                if (static_cast<int>(c) != t.identityCol) target.push_back(static_cast<int>(c));
        }
        bool idOn = identityInsertOn(d, t);
        bool identityGiven = t.identityCol >= 0 && std::find(target.begin(), target.end(), t.identityCol) != target.end();
        if (identityGiven && !idOn)
            raise(544, 16, 1, "Cannot insert explicit value for identity column in table '" + t.name + "' when IDENTITY_INSERT is set to OFF.");
        if (idOn && t.identityCol >= 0 && !identityGiven) {
            if (st.cols.empty())
                raise(8101, 16, 1, "An explicit value for the identity column in table '" + fullName(d, t) + "' can only be specified when a column list is used and IDENTITY_INSERT is ON.");
            raise(545, 16, 1, "Explicit value must be specified for identity column in table '" + t.name + "' either when IDENTITY_INSERT is set to ON or when a replication user is inserting into a NOT FOR REPLICATION identity column.");
        }
        // the source rows
        std::vector<std::vector<Typed>> source;
        std::vector<std::vector<bool>> useDefault;
        if (st.defaultValues) {
            source.emplace_back();
            target.clear();
        } else if (st.select) {
            Result r = runSelect(*st.select, nullptr, nullptr, false);
            if (r.cols.size() != target.size()) {
                if (st.cols.empty()) raise(213, 16, 1, "Column name or number of supplied values does not match table definition.", Abort::Batch);
                if (r.cols.size() < target.size())
                    raise(120, 15, 1, "The select list for the INSERT statement contains fewer items than the insert list. The number of SELECT values must match the number of INSERT columns.", Abort::Batch);
                raise(121, 15, 1, "The select list for the INSERT statement contains more items than the insert list. The number of SELECT values must match the number of INSERT columns.", Abort::Batch);
            }
            for (auto& row : r.rows) {
                std::vector<Typed> vals;
                vals.reserve(row.size());
                for (size_t k = 0; k < row.size(); ++k) vals.push_back(Typed{std::move(row[k]), r.cols[k].type});
                source.push_back(std::move(vals));
            }
        } else {
            for (auto& exprs : st.values) {
                if (exprs.size() != target.size()) {
                    if (st.cols.empty()) raise(213, 16, 1, "Column name or number of supplied values does not match table definition.", Abort::Batch);
                    if (exprs.size() > target.size())
                        raise(110, 15, 1, "There are fewer columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement.", Abort::Batch);
                    raise(109, 15, 1, "There are more columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement.", Abort::Batch);
                }
            }
            Scope none;
            for (auto& exprs : st.values) {
                std::vector<Typed> vals;
                std::vector<bool> defs;
                for (auto& e : exprs) {
                    if (!e) {
                        vals.push_back(Typed{});
                        defs.push_back(true);
                        continue;
                    }
                    bind(e.get(), &none);
                    Frame f{nullptr, nullptr, nullptr, &none};
                    vals.push_back(eval(e.get(), f));
                    defs.push_back(false);
                }
                source.push_back(std::move(vals));
                useDefault.push_back(std::move(defs));
            }
        }
        if (session.fmtOnly) { done(true, 0); return; }
        int64_t count = 0;
        for (size_t r = 0; r < source.size(); ++r) {
            Row row(t.cols.size());
            std::vector<bool> given(t.cols.size(), false);
            for (size_t k = 0; k < target.size(); ++k) {
                int c = target[k];
                if (!useDefault.empty() && useDefault[r][k]) continue;
                row[c] = convertForColumn(source[r][k], t, c);
                given[c] = true;
            }
            for (size_t c = 0; c < t.cols.size(); ++c) {
                if (given[c]) continue;
                if (static_cast<int>(c) == t.identityCol) {
                    int64_t v = nextIdentity(d, t);
                    row[c] = kindOf(t.cols[c].type.type) == Value::Kind::Decimal ? Value::decimal(v, 0) : Value::integer(v);
                } else if (t.cols[c].def) {
                    Scope none;
                    Frame f{nullptr, nullptr, nullptr, &none};
                    Typed v = eval(t.cols[c].def.get(), f);
                    row[c] = convertForColumn(v, t, static_cast<int>(c));
                }
            }
            insertRow(d, t, std::move(row), identityGiven);
            ++count;
        }
        session.rowcount = count;
        done(true, count);
    }

    Scope tableScope(Table& t, Src& src) {
        Scope sc;
        src.name = t.name;
        src.table = &t;
        for (auto& c : t.cols) src.cols.push_back(Column{c.name, c.type});
        sc.srcs.push_back(&src);
        sc.offsets.push_back(0);
        sc.width = static_cast<int>(t.cols.size());
        return sc;
    }

    std::vector<int64_t> matching(Table& t, Expr* where, Expr* top, Scope& sc) {
        std::vector<int64_t> ids;
        bind(where, &sc);
        int64_t limit = -1;
        if (top) {
            Frame f{nullptr, nullptr, nullptr, &sc};
            limit = intArg(top, f);
        }
        for (auto& [rid, row] : t.rows) {
            if (limit >= 0 && static_cast<int64_t>(ids.size()) >= limit) break;
            Frame f{&row, nullptr, nullptr, &sc};
            if (!where || truth(where, f) == 1) ids.push_back(rid);
        }
        return ids;
    }

    void runDelete(Stmt& st) {
        Database* dp = nullptr;
        Table& t = requireTable(st.obj, &dp);
        Database& d = *dp;
        Src src;
        Scope sc = tableScope(t, src);
        std::vector<int64_t> ids = matching(t, st.where.get(), st.top.get(), sc);
        if (session.fmtOnly) { done(true, 0); return; }
        deleteRows(d, t, ids, 0);
        session.rowcount = static_cast<int64_t>(ids.size());
        done(true, session.rowcount);
    }

    // Deletes rows of t, first applying ON DELETE CASCADE / SET NULL of the keys that reference them.
    void deleteRows(Database& d, Table& t, const std::vector<int64_t>& ids, int depth) {
        if (ids.empty()) return;
        if (depth > 32) raise(217, 16, 1, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).");
        std::unordered_set<int64_t> leaving(ids.begin(), ids.end());
        std::vector<const Row*> old;
        for (int64_t id : ids) old.push_back(&t.rows[id]);
        for (auto& [name, c] : d.tables) {
            for (auto& fk : c->fks) {
                if (!fk.enabled || fk.refTable != foldCase(t.name) || fk.onDelete == "NO ACTION") continue;
                std::unordered_set<std::string> wanted;
                for (const Row* r : old) {
                    std::string k;
                    for (int rc : fk.refCols) appendKey(k, (*r)[rc]);
                    wanted.insert(k);
                }
                std::vector<int64_t> hit;
                for (auto& [rid, cr] : c->rows) {
                    if (c.get() == &t && leaving.count(rid)) continue;
                    std::string k;
                    bool nul = false;
                    for (int cc : fk.cols) { nul = nul || cr[cc].isNull(); appendKey(k, cr[cc]); }
                    if (!nul && wanted.count(k)) hit.push_back(rid);
                }
                if (fk.onDelete == "CASCADE") {
                    deleteRows(d, *c, hit, depth + 1);
                } else {
                    for (int64_t rid : hit) {
                        Row r = c->rows[rid];
                        for (int cc : fk.cols) {
                            if (fk.onDelete == "SET NULL" || !c->cols[cc].def) r[cc] = Value::null();
                            else {
                                Scope none;
                                Frame f{nullptr, nullptr, nullptr, &none};
                                r[cc] = convertForColumn(eval(c->cols[cc].def.get(), f), *c, cc);
                            }
                        }
                        checkRow(d, *c, r, "DELETE");
                        Row before = c->rows[rid];
                        engine.rawUpdate(d, *c, rid, r);
                        session.undo.push_back(Undo{Undo::Updated, &d, c->objectId, rid, std::move(before)});
                    }
                }
            }
        }
        old.clear();
        for (int64_t id : ids) {
            auto it = t.rows.find(id);
            if (it != t.rows.end()) old.push_back(&it->second);
        }
        checkReferences(d, t, old, leaving, "DELETE");
        for (int64_t id : ids) {
            auto it = t.rows.find(id);
            if (it == t.rows.end()) continue;   // gone already through a cascade of its own table
            Row before = it->second;
            engine.rawDelete(d, t, id);
            session.undo.push_back(Undo{Undo::Deleted, &d, t.objectId, id, std::move(before)});
        }
    }

    void runUpdate(Stmt& st) {
        Database* dp = nullptr;
        Table& t = requireTable(st.obj, &dp);
        Database& d = *dp;
        Src src;
        Scope sc = tableScope(t, src);
        std::vector<std::pair<int, Expr*>> sets;
        for (auto& [name, e] : st.assignments) {
            int c = t.column(name);
            if (c < 0) raise(207, 16, 1, "Invalid column name '" + name + "'.", Abort::Batch);
            if (c == t.identityCol) raise(8102, 16, 1, "Cannot update identity column '" + t.cols[c].name + "'.");
            bind(e.get(), &sc);
            sets.emplace_back(c, e.get());
        }
        std::vector<int64_t> ids = matching(t, st.where.get(), st.top.get(), sc);
        if (session.fmtOnly) { done(true, 0); return; }
        std::vector<Row> newRows;
        for (int64_t id : ids) {
            const Row& old = t.rows[id];
            Row r = old;
            Frame f{&old, nullptr, nullptr, &sc};
            for (auto& [c, e] : sets) {
                if (e->kind == Expr::Func && e->name == "DEFAULT") continue;
                r[c] = convertForColumn(eval(e, f), t, c);
            }
            checkRow(d, t, r, "UPDATE");
            newRows.push_back(std::move(r));
        }
        // the old keys that disappear must not be referenced any more
        {
            std::unordered_set<int64_t> none;
            std::vector<const Row*> changed;
            for (size_t k = 0; k < ids.size(); ++k) {
                const Row& old = t.rows[ids[k]];
                for (auto& key : t.keys)
                    if (key.unique && encodeKey(old, key.cols) != encodeKey(newRows[k], key.cols)) { changed.push_back(&old); break; }
            }
            if (!changed.empty()) checkReferences(d, t, changed, none, "UPDATE");
        }
        for (size_t k = 0; k < ids.size(); ++k) {
            checkUnique(t, newRows[k], ids[k]);
            Row old = t.rows[ids[k]];
            engine.rawUpdate(d, t, ids[k], newRows[k]);
            session.undo.push_back(Undo{Undo::Updated, &d, t.objectId, ids[k], std::move(old)});
        }
        for (size_t k = 0; k < ids.size(); ++k) checkForeignKeys(d, t, t.rows[ids[k]], "UPDATE");
        session.rowcount = static_cast<int64_t>(ids.size());
        done(true, session.rowcount);
    }

    // ---- replies -------------------------------------------------------------------------------

    void done(bool counted, int64_t count) {
        Item it;
        it.kind = Item::Kind::Done;
        it.hasCount = counted && !session.nocount;
        it.count = count;
        out.push_back(std::move(it));
    }

    void message(int number, int cls, int state, const std::string& text, int line) {
        Item it;
        it.kind = Item::Kind::Message;
        it.message.number = number;
        it.message.cls = static_cast<uint8_t>(cls);
        it.message.state = static_cast<uint8_t>(state);
        it.message.text = text;
        it.message.line = line;
        out.push_back(std::move(it));
    }

    int line(const Stmt& st) const { return st.line; }

    // A message before the error that ends a DDL statement ("Could not create constraint...").
    [[noreturn]] void twoErrors(int n1, int c1, int s1, const std::string& t1, int n2, int c2, int s2, const std::string& t2,
                                const Stmt& st) {
        message(n1, c1, s1, t1, line(st));
        raise(n2, c2, s2, t2);
    }
    [[noreturn]] void constraintFail(int n, int c, int st_, const std::string& t, const Stmt& st) {
        twoErrors(n, c, st_, t, 1750, 16, 0, "Could not create constraint or index. See previous errors.", st);
    }

    // ---- DDL -----------------------------------------------------------------------------------

    std::string stmtText(const Stmt& st) const {
        if (!batch) return "";
        if (st.kind == Stmt::CreateModule || st.kind == Stmt::CreateView) return st.body;
        return batch->text.substr(st.begin, st.end - st.begin);
    }

    Database& ddlDb(const ObjName& n) {
        Database* d = dbOf(n);
        if (!d) raise(2702, 16, 6, "Database '" + n.db + "' does not exist.");
        if (!dboSchema(n))
            raise(2760, 16, 1, "The specified schema name \"" + n.schema + "\" either does not exist or you do not have permission to use it.");
        return *d;
    }

    ExprPtr boundCheck(Table& t, const std::string& text, int* singleCol) {
        ExprPtr e = parseExprText(text, true);
        Src src;
        Scope sc = tableScope(t, src);
        bind(e.get(), &sc);
        std::set<int> cols;
        std::function<void(Expr*)> walk = [&](Expr* x) {
            if (!x) return;
            if (x->kind == Expr::Column) cols.insert(x->slot);
            for (auto& a : x->args) walk(a.get());
        };
        walk(e.get());
        *singleCol = cols.size() == 1 ? *cols.begin() : -1;
        return e;
    }

    std::vector<int> keyColumns(Table& t, const std::vector<std::string>& names, const Stmt& st) {
        std::vector<int> cols;
        for (auto& n : names) {
            int c = t.column(n);
            if (c < 0) constraintFail(1911, 16, 1, "Column name '" + n + "' does not exist in the target table or view.", st);
            cols.push_back(c);
        }
        return cols;
    }

    // Adds one constraint to a table (CREATE TABLE, ALTER TABLE ADD). `check` validates existing rows.
    void addConstraint(Database& d, Table& t, ConstraintSpec c, int inlineCol, bool check, const Stmt& st) {
        std::string prefix = c.kind == ConstraintSpec::PrimaryKey ? "PK" : c.kind == ConstraintSpec::Unique ? "UQ"
                             : c.kind == ConstraintSpec::ForeignKey ? "FK" : c.kind == ConstraintSpec::Check ? "CK" : "DF";
        int64_t id = d.nextObjectId++;
        if (c.name.empty()) {
            std::string colPart = inlineCol >= 0 ? "__" + t.cols[inlineCol].name.substr(0, 8) : "";
            c.name = prefix + "__" + t.name.substr(0, 8) + colPart + "__" + hex8(id * 2654435761LL);
        } else if (objectExists(d, c.name)) {
            constraintFail(2714, 16, 5, "There is already an object named '" + c.name + "' in the database.", st);
        }
        if (inlineCol >= 0 && c.cols.empty()) c.cols.push_back(t.cols[inlineCol].name);
        switch (c.kind) {
        case ConstraintSpec::PrimaryKey:
        case ConstraintSpec::Unique: {
            if (c.kind == ConstraintSpec::PrimaryKey && t.primaryKey())
                constraintFail(1779, 16, 0, "Table '" + t.name + "' already has a primary key defined on it.", st);
            KeyDef k;
            k.kind = c.kind == ConstraintSpec::PrimaryKey ? KeyDef::Primary : KeyDef::UniqueConstraint;
            k.name = c.name;
            k.unique = true;
            k.clustered = c.clustered;
            k.cols = keyColumns(t, c.cols, st);
            k.desc = c.desc;
            k.desc.resize(k.cols.size(), false);
            k.objectId = id;
            if (k.clustered)
                for (auto& other : t.keys)
                    if (other.clustered)
                        constraintFail(1902, 16, 3, "Cannot create more than one clustered index on table 'dbo." + t.name + "'. Drop the existing clustered index '" + other.name + "' before creating another.", st);
            if (k.kind == KeyDef::Primary)
                for (int col : k.cols)
                    if (t.cols[col].type.nullable)
                        constraintFail(8111, 16, 1, "Cannot define PRIMARY KEY constraint on nullable column in table '" + t.name + "'.", st);
            buildIndex(d, t, k, st);
            t.keys.push_back(std::move(k));
            break;
        }
        case ConstraintSpec::ForeignKey: {
            ForeignKeyDef fk;
            fk.name = c.name;
            fk.objectId = id;
            fk.onDelete = c.onDelete;
            fk.onUpdate = c.onUpdate;
            fk.cols = keyColumns(t, c.cols, st);
            if (!dboSchema(c.refTable) || (!c.refTable.db.empty() && !sameName(c.refTable.db, d.name)))
                constraintFail(1767, 16, 0, "Foreign key '" + c.name + "' references invalid table '" + c.refTable.text() + "'.", st);
            std::string ref = foldCase(c.refTable.name);
            auto pit = d.tables.find(ref);
            Table* p = pit != d.tables.end() ? pit->second.get() : (ref == foldCase(t.name) ? &t : nullptr);
            if (!p) constraintFail(1767, 16, 0, "Foreign key '" + c.name + "' references invalid table '" + c.refTable.text() + "'.", st);
            fk.refTable = foldCase(p->name);
            if (c.refCols.empty()) {
                KeyDef* pk = p->primaryKey();
                if (pk) fk.refCols = pk->cols;
            } else {
                for (auto& n : c.refCols) {
                    int rc = p->column(n);
                    if (rc < 0) constraintFail(1770, 16, 0, "Foreign key '" + c.name + "' references invalid column '" + n + "' in referenced table '" + p->name + "'.", st);
                    fk.refCols.push_back(rc);
                }
            }
            if (fk.refCols.size() != fk.cols.size())
                constraintFail(8139, 16, 0, "Number of referencing columns in foreign key differs from number of referenced columns, table '" + t.name + "'.", st);
            for (size_t k = 0; k < fk.cols.size() && k < fk.refCols.size(); ++k) {
                const TypeInfo& a = t.cols[fk.cols[k]].type;
                const TypeInfo& b = p->cols[fk.refCols[k]].type;
                auto norm = [](Type x) { return x == Type::Numeric ? Type::Decimal : x; };
                bool same = norm(a.type) == norm(b.type) &&
                            (!isExactNumeric(a.type) || (a.precision == b.precision && a.scale == b.scale));
                if (!same)
                    constraintFail(1778, 16, 0, "Column '" + p->name + "." + p->cols[fk.refCols[k]].name +
                                                    "' is not the same data type as referencing column '" + t.name + "." +
                                                    t.cols[fk.cols[k]].name + "' in foreign key '" + c.name + "'.", st);
            }
            if (!referencedKey(*p, fk, nullptr))
                constraintFail(1776, 16, 0, "There are no primary or candidate keys in the referenced table 'dbo." + p->name + "' that match the referencing column list in the foreign key '" + c.name + "'.", st);
            if (check && !d.replaying) {
                for (auto& [rid, row] : t.rows) {
                    try {
                        std::vector<ForeignKeyDef> one{fk};
                        std::swap(t.fks, one);
                        struct Restore { std::vector<ForeignKeyDef>& a; std::vector<ForeignKeyDef>& b; ~Restore() { std::swap(a, b); } } restore{t.fks, one};
                        checkForeignKeys(d, t, row, "ALTER TABLE");
                    } catch (SqlError&) {
                        raise(547, 16, 0, "The ALTER TABLE statement conflicted with the FOREIGN KEY constraint \"" + fk.name + "\". The conflict occurred in database \"" + d.name + "\", table \"dbo." + p->name + "\"" + (fk.refCols.size() == 1 ? ", column '" + p->cols[fk.refCols[0]].name + "'" : "") + ".");
                    }
                }
            }
            t.fks.push_back(std::move(fk));
            break;
        }
        case ConstraintSpec::Check: {
            CheckDef ck;
            ck.name = c.name;
            ck.objectId = id;
            ck.expr = boundCheck(t, c.expr->text, &ck.singleCol);
            if (check && !d.replaying) {
                Src src;
                Scope sc = tableScope(t, src);
                for (auto& [rid, row] : t.rows) {
                    Frame f{&row, nullptr, nullptr, &sc};
                    if (truth(ck.expr.get(), f) == 0)
                        raise(547, 16, 0, "The ALTER TABLE statement conflicted with the CHECK constraint \"" + ck.name + "\". The conflict occurred in database \"" + d.name + "\", table \"dbo." + t.name + "\"" + (ck.singleCol >= 0 ? ", column '" + t.cols[ck.singleCol].name + "'" : "") + ".");
                }
            }
            t.checks.push_back(std::move(ck));
            break;
        }
        case ConstraintSpec::Default: {
            std::string colName = inlineCol >= 0 ? t.cols[inlineCol].name : c.forColumn;
            int col = t.column(colName);
            if (col < 0) constraintFail(1752, 16, 0, "Column '" + colName + "' in table '" + t.name + "' is invalid for creating a default constraint.", st);
            if (t.cols[col].def) constraintFail(1781, 16, 1, "Column already has a DEFAULT bound to it.", st);
            if (col == t.identityCol) constraintFail(1754, 16, 0, "Defaults cannot be created on columns with an IDENTITY attribute. Table '" + t.name + "', column '" + t.cols[col].name + "'.", st);
            t.cols[col].def = parseExprText(c.expr->text, false);
            t.cols[col].defName = c.name;
            t.cols[col].defId = id;
            break;
        }
        }
    }

    void buildIndex(Database& d, Table& t, KeyDef& k, const Stmt& st) {
        (void)d;
        if (!k.unique) return;
        for (auto& [rid, row] : t.rows) {
            std::string key = encodeKey(row, k.cols);
            if (!k.map.emplace(key, rid).second) {
                message(1505, 16, 1, "The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the object name 'dbo." + t.name + "' and the index name '" + k.name + "'. The duplicate key value is (" + keyDisplay(row, k.cols, t) + ").", line(st));
                if (k.kind == KeyDef::Index) raise(3621, 0, 0, "The statement has been terminated.");
                raise(1750, 16, 0, "Could not create constraint or index. See previous errors.");
            }
        }
    }

    void runCreateTable(Stmt& st) {
        Database& d = ddlDb(st.obj);
        if (objectExists(d, st.obj.name))
            raise(2714, 16, 6, "There is already an object named '" + st.obj.name + "' in the database.");
        int64_t firstId = d.nextObjectId;
        auto t = std::make_unique<Table>();
        t->name = st.obj.name;
        t->objectId = d.nextObjectId++;
        t->sqlName = "t" + std::to_string(t->objectId);
        t->created = nowText();
        // columns in a primary key are NOT NULL unless declared otherwise
        std::set<std::string> pkCols;
        for (auto& c : st.constraints)
            if (c.kind == ConstraintSpec::PrimaryKey)
                for (auto& n : c.cols) pkCols.insert(foldCase(n));
        for (auto& cs : st.columns) {
            for (auto& k : cs.constraints)
                if (k.kind == ConstraintSpec::PrimaryKey) pkCols.insert(foldCase(cs.name));
        }
        for (auto& cs : st.columns) {
            if (t->column(cs.name) >= 0)
                raise(2705, 16, 3, "Column names in each table must be unique. Column name '" + cs.name + "' in table '" + t->name + "' is specified more than once.");
            ColumnDef c;
            c.name = cs.name;
            c.type = cs.type;
            if (cs.identity) {
                bool ok = isInteger(cs.type.type) || ((cs.type.type == Type::Decimal || cs.type.type == Type::Numeric) && cs.type.scale == 0);
                if (!ok || (cs.nullGiven && cs.type.nullable))
                    raise(2749, 16, 2, "Identity column '" + cs.name + "' must be of data type int, bigint, smallint, tinyint, or decimal or numeric with a scale of 0, and constrained to be nonnullable.");
                if (t->identityCol >= 0)
                    raise(2744, 16, 2, "Multiple identity columns specified for table '" + t->name + "'. Only one identity column per table is allowed.");
                if (cs.increment == 0) raise(2751, 16, 1, "Identity column '" + cs.name + "' has an increment of 0.");
                t->identityCol = static_cast<int>(t->cols.size());
                t->seed = cs.seed;
                t->increment = cs.increment;
                c.type.nullable = false;
                c.type.identity = true;
            }
            if (!cs.nullGiven && pkCols.count(foldCase(cs.name))) c.type.nullable = false;
            t->cols.push_back(std::move(c));
        }
        for (size_t k = 0; k < st.columns.size(); ++k)
            for (auto& c : st.columns[k].constraints) addConstraint(d, *t, c, static_cast<int>(k), false, st);
        for (auto& c : st.constraints) addConstraint(d, *t, c, -1, false, st);
        Table* tp = t.get();
        createRowTable(d, *tp);
        d.tables[foldCase(tp->name)] = std::move(t);
        if (tp->identityCol >= 0) putIdentity(d, *tp);
        recordDdl(d, firstId, stmtText(st));
        done(false, 0);
    }

    void runAlterAdd(Stmt& st) {
        Database& d = ddlDb(st.obj);
        Database* dp = nullptr;
        Table& t = requireTable(st.obj, &dp);
        int64_t firstId = d.nextObjectId;
        for (auto& c : st.constraints) addConstraint(d, t, c, -1, st.withCheck, st);
        recordDdl(d, firstId, stmtText(st));
        done(false, 0);
    }

    void runAlterAddColumns(Stmt& st) {
        Database& d = ddlDb(st.obj);
        Database* dp = nullptr;
        Table& t = requireTable(st.obj, &dp);
        int64_t firstId = d.nextObjectId;
        for (auto& cs : st.columns) {
            if (t.column(cs.name) >= 0)
                raise(2705, 16, 4, "Column names in each table must be unique. Column name '" + cs.name + "' in table '" + t.name + "' is specified more than once.");
            bool hasDefault = false;
            for (auto& k : cs.constraints) hasDefault = hasDefault || k.kind == ConstraintSpec::Default;
            if (!cs.type.nullable && !hasDefault && !cs.identity && !t.rows.empty())
                raise(4901, 16, 1, "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition specified, or the column being added is an identity or timestamp column, or alternatively if none of the previous conditions are satisfied the table must be empty to allow addition of this column. Column '" + cs.name + "' cannot be added to non-empty table '" + t.name + "' because it does not satisfy these conditions.");
            if (cs.identity && t.identityCol >= 0)
                raise(2744, 16, 2, "Multiple identity columns specified for table '" + t.name + "'. Only one identity column per table is allowed.");
            ColumnDef c;
            c.name = cs.name;
            c.type = cs.type;
            if (cs.identity) {
                t.identityCol = static_cast<int>(t.cols.size());
                t.seed = cs.seed;
                t.increment = cs.increment;
                c.type.nullable = false;
                c.type.identity = true;
            }
            t.cols.push_back(std::move(c));
            int idx = static_cast<int>(t.cols.size()) - 1;
            for (auto& row : t.rows) row.second.push_back(Value::null());
            addRowColumn(d, t);
            for (auto& k : cs.constraints) addConstraint(d, t, k, idx, false, st);
            if (!d.replaying) {
                for (auto& [rid, row] : t.rows) {
                    if (idx == t.identityCol) row[idx] = Value::integer(nextIdentity(d, t));
                    else if (t.cols[idx].def && (!t.cols[idx].type.nullable)) {
                        Scope none;
                        Frame f{nullptr, nullptr, nullptr, &none};
                        row[idx] = convertForColumn(eval(t.cols[idx].def.get(), f), t, idx);
                    }
                    if (!row[idx].isNull()) putRow(d, t, rid, row);
                }
            }
        }
        recordDdl(d, firstId, stmtText(st));
        done(false, 0);
    }

    void runAlterCheck(Stmt& st) {
        Database& d = ddlDb(st.obj);
        Database* dp = nullptr;
        Table& t = requireTable(st.obj, &dp);
        for (auto& n : st.words) {
            bool found = false;
            for (auto& fk : t.fks)
                if (n.empty() || sameName(fk.name, n)) { fk.enabled = st.flag; found = true; }
            for (auto& ck : t.checks)
                if (n.empty() || sameName(ck.name, n)) { ck.enabled = st.flag; found = true; }
            if (!found && !n.empty())
                twoErrors(4917, 16, 0, "Constraint '" + n + "' does not exist.", 4916, 16, 0, "Could not enable or disable the constraint. See previous errors.", st);
        }
        recordDdl(d, d.nextObjectId, stmtText(st));
        done(false, 0);
    }

    void runAlterDrop(Stmt& st) {
        Database& d = ddlDb(st.obj);
        Database* dp = nullptr;
        Table& t = requireTable(st.obj, &dp);
        for (auto& n : st.words) {
            bool found = false;
            for (size_t k = 0; k < t.keys.size() && !found; ++k) {
                if (t.keys[k].kind == KeyDef::Index || !sameName(t.keys[k].name, n)) continue;
                for (auto& [cn, c] : d.tables)
                    for (auto& fk : c->fks)
                        if (fk.refTable == foldCase(t.name) && referencedKey(t, fk, nullptr) == &t.keys[k])
                            twoErrors(3725, 16, 0, "The constraint '" + t.keys[k].name + "' is being referenced by table '" + c->name + "', foreign key constraint '" + fk.name + "'.", 3727, 16, 0, "Could not drop constraint. See previous errors.", st);
                t.keys.erase(t.keys.begin() + static_cast<long>(k));
                found = true;
            }
            for (size_t k = 0; k < t.fks.size() && !found; ++k)
                if (sameName(t.fks[k].name, n)) { t.fks.erase(t.fks.begin() + static_cast<long>(k)); found = true; }
            for (size_t k = 0; k < t.checks.size() && !found; ++k)
                if (sameName(t.checks[k].name, n)) { t.checks.erase(t.checks.begin() + static_cast<long>(k)); found = true; }
            for (auto& c : t.cols)
                if (!found && c.def && sameName(c.defName, n)) { c.def = nullptr; c.defName.clear(); found = true; }
            if (!found)
                twoErrors(3728, 16, 1, "'" + n + "' is not a constraint.", 3727, 16, 0, "Could not drop constraint. See previous errors.", st);
        }
        recordDdl(d, d.nextObjectId, stmtText(st));
        done(false, 0);
    }

    void runCreateIndex(Stmt& st) {
        Database& d = ddlDb(st.obj);
        Table* tp = findTable(st.obj);
        if (!tp) raise(1088, 16, 12, "Cannot find the object \"" + st.obj.name + "\" because it does not exist or you do not have permissions.");
        Table& t = *tp;
        for (auto& k : t.keys)
            if (sameName(k.name, st.indexName))
                raise(1913, 16, 1, "The operation failed because an index or statistics with name '" + st.indexName + "' already exists on table 'dbo." + t.name + "'.");
        KeyDef k;
        k.kind = KeyDef::Index;
        k.name = st.indexName;
        k.unique = st.flag;
        k.clustered = st.clustered;
        for (auto& n : st.cols) {
            int c = t.column(n);
            if (c < 0) raise(1911, 16, 1, "Column name '" + n + "' does not exist in the target table or view.");
            k.cols.push_back(c);
        }
        k.desc = st.desc;
        if (k.clustered)
            for (auto& other : t.keys)
                if (other.clustered)
                    raise(1902, 16, 3, "Cannot create more than one clustered index on table 'dbo." + t.name + "'. Drop the existing clustered index '" + other.name + "' before creating another.");
        buildIndex(d, t, k, st);
        t.keys.push_back(std::move(k));
        recordDdl(d, d.nextObjectId, stmtText(st));
        done(false, 0);
    }

    void runDropIndex(Stmt& st) {
        Database& d = ddlDb(st.obj);
        Table* tp = findTable(st.obj);
        bool found = false;
        if (tp)
            for (size_t k = 0; k < tp->keys.size(); ++k)
                if (tp->keys[k].kind == KeyDef::Index && sameName(tp->keys[k].name, st.indexName)) {
                    tp->keys.erase(tp->keys.begin() + static_cast<long>(k));
                    found = true;
                    break;
                }
        if (!found)
            raise(3701, 11, 7, "Cannot drop the index '" + st.obj.name + "." + st.indexName + "', because it does not exist or you do not have permission.");
        recordDdl(d, d.nextObjectId, stmtText(st));
        done(false, 0);
    }

    void runDropTable(Stmt& st) {
        for (auto& n : st.objs) {
            Database* dp = nullptr;
            Table* t = findTable(n, &dp);
            if (!t) {
                if (st.flag) continue;
                raise(3701, 11, 5, "Cannot drop the table '" + n.text() + "', because it does not exist or you do not have permission.");
            }
            Database& d = *dp;
            std::string f = foldCase(t->name);
            for (auto& [cn, c] : d.tables)
                if (c.get() != t)
                    for (auto& fk : c->fks)
                        if (fk.refTable == f)
                            raise(3726, 16, 1, "Could not drop object 'dbo." + t->name + "' because it is referenced by a FOREIGN KEY constraint.");
            for (auto it = d.modules.begin(); it != d.modules.end();)
                if (it->second->parentTable == f) it = d.modules.erase(it);
                else ++it;
            for (SessionImpl* other : engine.sessions_)
                if (sameName(other->identityDb, d.name) && other->identityTable == f) {
                    other->identityTable.clear();
                    other->identityDb.clear();
                }
            for (auto& u : session.undo)
                if (u.db == &d && u.tableId == t->objectId) u.tableId = -1;
            dropRowTable(d, *t);
            d.tables.erase(f);
            recordDdl(d, d.nextObjectId, "DROP TABLE " + bracket(n.name));
        }
        done(false, 0);
    }

    void runCreateView(Stmt& st) {
        Database& d = ddlDb(st.obj);
        Module* existing = findModule(st.obj);
        if (st.flag && existing) {
            if (existing->kind != "VIEW") raise(2714, 16, 3, "There is already an object named '" + st.obj.name + "' in the database.");
        } else if (objectExists(d, st.obj.name)) {
            raise(2714, 16, 3, "There is already an object named '" + st.obj.name + "' in the database.");
        }
        // the view's query must resolve now
        std::string saved = session.db;
        if (!replayDb) session.db = d.name;
        try {
            Result r = runSelect(*st.select, nullptr, nullptr, true);
            if (!st.cols.empty() && st.cols.size() != r.cols.size())
                raise(8159, 16, 1, "'" + st.obj.name + "' has fewer columns than were specified in the column list.");
            for (size_t k = 0; k < r.cols.size() && st.cols.empty(); ++k)
                if (r.cols[k].name.empty())
                    raise(4511, 16, 1, "Create View or Function failed because no column name was specified for column " + std::to_string(k + 1) + ".");
        } catch (...) {
            session.db = saved;
            throw;
        }
        session.db = saved;
        int64_t firstId = d.nextObjectId;
        auto m = std::make_unique<Module>();
        m->name = st.obj.name;
        m->kind = "VIEW";
        m->text = stmtText(st);
        m->objectId = existing && st.flag ? existing->objectId : d.nextObjectId++;
        m->view = st.select;
        m->viewCols = st.cols;
        d.modules[foldCase(m->name)] = std::move(m);
        recordDdl(d, firstId, stmtText(st));
        done(false, 0);
    }

    void runCreateModule(Stmt& st) {
        Database& d = ddlDb(st.obj);
        Module* existing = findModule(st.obj);
        bool isAlter = st.flag && upperAscii(batch->text.substr(st.begin, 5)) == "ALTER";
        if (isAlter && !existing) raise(208, 16, 6, "Invalid object name '" + st.obj.name + "'.");
        if (!st.flag && objectExists(d, st.obj.name))
            raise(2714, 16, 3, "There is already an object named '" + st.obj.name + "' in the database.");
        std::string parent;
        if (st.word == "TRIGGER") {
            Table* t = st.objs.empty() ? nullptr : findTable(st.objs[0]);
            if (!t) raise(8197, 16, 4, "The object '" + (st.objs.empty() ? std::string() : st.objs[0].text()) + "' does not exist or is invalid for this operation.");
            parent = foldCase(t->name);
        }
        int64_t firstId = d.nextObjectId;
        auto m = std::make_unique<Module>();
        m->name = st.obj.name;
        m->kind = st.word;
        m->text = st.body;
        m->parentTable = parent;
        m->objectId = existing ? existing->objectId : d.nextObjectId++;
        d.modules[foldCase(m->name)] = std::move(m);
        recordDdl(d, firstId, stmtText(st));
        done(false, 0);
    }

    void runDropModule(Stmt& st) {
        std::string what = st.word == "VIEW" ? "view" : st.word == "PROCEDURE" ? "procedure" : st.word == "FUNCTION" ? "function" : "trigger";
        for (auto& n : st.objs) {
            Database* dp = nullptr;
            Module* m = findModule(n, &dp);
            if (!m || m->kind != st.word) {
                if (st.flag) continue;
                raise(3701, 11, 5, "Cannot drop the " + what + " '" + n.text() + "', because it does not exist or you do not have permission.");
            }
            dp->modules.erase(foldCase(m->name));
            recordDdl(*dp, dp->nextObjectId, "DROP " + st.word + " " + bracket(n.name));
        }
        done(false, 0);
    }

    std::string folderOfMaster() const {
        size_t k = engine.masterFile_.find_last_of("\\/");
        return k == std::string::npos ? std::string() : engine.masterFile_.substr(0, k + 1);
    }

    void runCreateDatabase(Stmt& st) {
        if (session.tranCount > 0) raise(226, 16, 5, "CREATE DATABASE statement not allowed within multi-statement transaction.");
        const std::string& name = st.obj.name;
        if (engine.findDb(name)) raise(1801, 16, 3, "Database '" + name + "' already exists. Choose a different database name.");
        std::vector<FileInfo> files;
        std::string folder = folderOfMaster();
        int id = 1;
        for (auto& f : st.dataFiles) {
            FileInfo fi;
            fi.name = f.name.empty() ? name : f.name;
            fi.filename = f.filename;
            fi.fileid = id++;
            if (f.sizeKB >= 0) fi.sizeKB = f.sizeKB;
            if (f.maxKB != -2) fi.maxKB = f.maxKB;
            if (f.growthKB >= 0) { fi.growth = f.growthKB; fi.growthPercent = f.growthPercent; }
            files.push_back(fi);
        }
        if (files.empty()) {
            FileInfo fi;
            fi.name = name;
            fi.filename = folder + name + ".mdf";
            fi.fileid = id++;
            files.push_back(fi);
        }
        int logId = 2;
        for (auto& f : st.logFiles) {
            FileInfo fi;
            fi.name = f.name.empty() ? name + "_log" : f.name;
            fi.filename = f.filename;
            fi.log = true;
            fi.fileid = logId;
            logId = logId == 2 ? id + (id == 2 ? 1 : 0) : logId + 1;
            if (f.sizeKB >= 0) fi.sizeKB = f.sizeKB;
            fi.maxKB = f.maxKB != -2 ? f.maxKB : 2147483648LL;
            if (f.growthKB >= 0) { fi.growth = f.growthKB; fi.growthPercent = f.growthPercent; }
            files.push_back(fi);
        }
        if (st.logFiles.empty()) {
            FileInfo fi;
            fi.name = name + "_log";
            fi.filename = folder + name + "_log.ldf";
            fi.log = true;
            fi.fileid = 2;
            fi.maxKB = 2147483648LL;
            files.push_back(fi);
        }
        // data files get ids 1, 3, 4...; the first log file is 2
        int next = 1;
        for (auto& f : files)
            if (!f.log) { f.fileid = next; next = next == 1 ? 3 : next + 1; }
        int lognext = 2;
        for (auto& f : files)
            if (f.log) { f.fileid = lognext; lognext = lognext == 2 ? next : lognext + 1; }
        for (auto& [k, other] : engine.dbs_)
            for (auto& of : other->files)
                for (auto& f : files)
                    if (foldCase(of.filename) == foldCase(f.filename))
                        twoErrors(5170, 16, 1, "Cannot create file '" + f.filename + "' because it already exists. Change the file path or the file name, and retry the operation.",
                                  1802, 16, 4, "CREATE DATABASE failed. Some file names listed could not be created. Check related errors.", st);
        int dbid = 5;
        for (auto& [k, other] : engine.dbs_) dbid = std::max(dbid, other->id + 1);
        try {
            engine.createDb(name, files, dbid);
        } catch (const SqlError&) {
            throw;
        } catch (const std::exception& e) {
            twoErrors(5123, 16, 1, "CREATE FILE encountered operating system error (" + std::string(e.what()) +
                                       ") while attempting to open or create the physical file '" + files[0].filename + "'.",
                      1802, 16, 4, "CREATE DATABASE failed. Some file names listed could not be created. Check related errors.", st);
        }
        done(false, 0);
    }

    void runDropDatabase(Stmt& st) {
        for (auto& n : st.objs) {
            Database* d = engine.findDb(n.name);
            if (!d) raise(3701, 11, 1, "Cannot drop the database '" + n.name + "', because it does not exist or you do not have permission.");
            if (d->id <= 4) raise(3708, 16, 1, "Cannot drop the database '" + d->name + "' because it is a system database.");
            for (SessionImpl* other : engine.sessions_)
                if (sameName(other->db, d->name))
                    raise(3702, 16, 4, "Cannot drop database \"" + d->name + "\" because it is currently in use.");
            for (SessionImpl* other : engine.sessions_)
                for (auto& u : other->undo)
                    if (u.db == d) u.tableId = -1;
            engine.dropDb(d);
        }
        done(false, 0);
    }

    // ---- other statements ----------------------------------------------------------------------

    void runUse(Stmt& st) {
        Database* d = engine.findDb(st.obj.name);
        if (!d) raise(911, 16, 1, "Database '" + st.obj.name + "' does not exist. Make sure that the name is entered correctly.", Abort::Batch);
        Item it;
        it.kind = Item::Kind::DatabaseChanged;
        it.oldDatabase = session.db;
        it.newDatabase = d->name;
        session.db = d->name;
        out.push_back(std::move(it));
        message(5701, 0, 1, "Changed database context to '" + d->name + "'.", line(st));
        done(false, 0);
    }

    void runSet(Stmt& st) {
        if (!st.word.empty()) {
            const std::string& w = st.word;
            if (w == "TEXTSIZE") session.textSize = std::atoll(st.body.c_str());
            else if (w == "DATEFIRST") {
                int v = std::atoi(st.body.c_str());
                if (v < 1 || v > 7) raise(1005, 15, 1, "Line 1: Invalid number format: '" + st.body + "'.");
                session.dateFirst = v;
            } else if (w == "DATEFORMAT") {
                std::string f = foldCase(st.body);
                static const char* ok[] = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
                bool good = false;
                for (auto o : ok) good = good || f == o;
                if (!good) raise(2741, 16, 1, "SET DATEFORMAT date order '" + st.body + "' is invalid.");
                std::memcpy(session.conv.dateOrder, f.c_str(), 4);
            } else if (w == "LANGUAGE") {
                std::string l = foldCase(st.body);
                if (l != "us_english" && l != "english" && l != "russian" && l != "русский" && l != "british")
                    raise(2732, 16, 1, "Error number 2732: '" + st.body + "' is not an official language name.");
                session.language = l == "english" ? "us_english" : l;
                message(5703, 0, 1, "Changed language setting to " + session.language + ".", line(st));
            }
            done(false, 0);
            return;
        }
        for (auto& w : st.words) {
            if (w == "NOCOUNT") session.nocount = st.flag;
            else if (w == "XACT_ABORT") session.xactAbort = st.flag;
            else if (w == "FMTONLY") session.fmtOnly = st.flag;
            else if (w == "IMPLICIT_TRANSACTIONS") session.implicitTransactions = st.flag;
            else if (w == "ANSI_WARNINGS") session.conv.ansiWarnings = st.flag;
            else if (w == "ANSI_DEFAULTS") { session.conv.ansiWarnings = st.flag; session.implicitTransactions = st.flag; }
        }
        done(false, 0);
    }

    void runIdentityInsert(Stmt& st) {
        Database* dp = nullptr;
        Table* t = findTable(st.obj, &dp);
        if (!t) raise(1088, 16, 11, "Cannot find the object \"" + st.obj.text() + "\" because it does not exist or you do not have permissions.");
        if (t->identityCol < 0)
            raise(8106, 16, 1, "Table '" + st.obj.text() + "' does not have the identity property. Cannot perform SET operation.");
        std::string f = foldCase(t->name);
        bool same = sameName(session.identityDb, dp->name) && session.identityTable == f;
        if (st.flag) {
            if (!session.identityTable.empty() && !same)
                raise(8107, 16, 1, "IDENTITY_INSERT is already ON for table '" + session.identityDisplay + "'. Cannot perform SET operation for table '" + st.obj.text() + "'.");
            session.identityDb = dp->name;
            session.identityTable = f;
            session.identityDisplay = dp->name + ".dbo." + t->name;
        } else if (same) {
            session.identityDb.clear();
            session.identityTable.clear();
            session.identityDisplay.clear();
        }
        done(false, 0);
    }

    void helpfile() {
        Database& d = cur();
        Item it;
        it.kind = Item::Kind::ResultSet;
        it.columns = {Column{"name", sysname()},
                      Column{"fileid", typeOf(Type::SmallInt)},
                      Column{"filename", typeOf(Type::NChar, 260)},
                      Column{"filegroup", sysname(true)},
                      Column{"size", typeOf(Type::NVarChar, 18)},
                      Column{"maxsize", typeOf(Type::NVarChar, 18)},
                      Column{"growth", typeOf(Type::NVarChar, 18)},
                      Column{"usage", typeOf(Type::VarChar, 9)}};
        std::vector<FileInfo> files = d.files;
        if (engine.hideMasterFiles_ && foldCase(d.name) == "master") files.clear();
        std::sort(files.begin(), files.end(), [](const FileInfo& a, const FileInfo& b) { return a.fileid < b.fileid; });
        for (auto& f : files) {
            std::string fn = f.filename;
            size_t len = utf16Length(fn);
            if (len < 260) fn.append(260 - len, ' ');
            Row r{Value::string(f.name), Value::integer(f.fileid), Value::string(fn),
                  f.log ? Value::null() : Value::string("PRIMARY"), Value::string(std::to_string(f.sizeKB) + " KB"),
                  Value::string(f.maxKB < 0 ? "Unlimited" : std::to_string(f.maxKB) + " KB"),
                  Value::string(f.growthPercent ? std::to_string(f.growth) + "%" : std::to_string(f.growth) + " KB"),
                  Value::string(f.log ? "log only" : "data only")};
            it.rows.push_back(std::move(r));
        }
        int64_t n = static_cast<int64_t>(it.rows.size());
        out.push_back(std::move(it));
        session.rowcount = n;
        done(true, n);
    }

    void runExec(Stmt& st) {
        std::string name = foldCase(st.obj.name);
        bool sysSchema = st.obj.schema.empty() || sameName(st.obj.schema, "dbo") || sameName(st.obj.schema, "sys");
        if (sysSchema && name == "sp_helpfile") { helpfile(); return; }
        if (sysSchema && name == "sp_executesql") { executeSql(st); return; }
        Database* dp = nullptr;
        Module* m = findModule(st.obj, &dp);
        if (m && m->kind == "PROCEDURE")
            raise(50000, 16, 1, "The stand-in keeps procedure '" + m->name + "' but does not run procedures.");
        raise(2812, 16, 62, "Could not find stored procedure '" + st.obj.text() + "'.");
    }

    void executeSql(Stmt& st) {
        Scope none;
        Frame f{nullptr, nullptr, nullptr, &none};
        std::string text, decl;
        std::vector<std::pair<std::string, ExprPtr>> rest;
        size_t pos = 0;
        for (auto& [n, e] : st.args) {
            if (!e) { ++pos; continue; }
            if (sameName(n, "@statement") || (n.empty() && pos == 0)) {
                bind(e.get(), &none);
                text = textArg(e.get(), f);
            } else if (sameName(n, "@params") || (n.empty() && pos == 1)) {
                bind(e.get(), &none);
                decl = textArg(e.get(), f);
            } else rest.emplace_back(n, e);
            ++pos;
        }
        if (text.empty() && st.args.empty())
            raise(201, 16, 4, "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied.");
        std::vector<Param> inner;
        if (!decl.empty()) inner = parseDeclarationList(decl);
        for (size_t k = 0; k < rest.size(); ++k) {
            int idx = -1;
            if (!rest[k].first.empty()) {
                for (size_t i = 0; i < inner.size(); ++i)
                    if (sameName(inner[i].name, rest[k].first)) idx = static_cast<int>(i);
                if (idx < 0) raise(8145, 16, 2, rest[k].first + " is not a parameter for procedure sp_executesql.");
            } else idx = static_cast<int>(k);
            if (idx >= static_cast<int>(inner.size()))
                raise(8144, 16, 2, "Procedure or function sp_executesql has too many arguments specified.");
            bind(rest[k].second.get(), &none);
            Typed v = eval(rest[k].second.get(), f);
            inner[idx].value = v.v.isNull() ? Value::null() : convert(v.v, v.t, inner[idx].type, session.conv);
        }
        auto b = engine.parsed(text);
        Exec sub(engine, session, inner, out);
        sub.batch = b.get();
        for (auto& stp : b->stmts) sub.run(*stp);
    }

    void runTran(Stmt& st) {
        if (st.kind == Stmt::BeginTran) ++session.tranCount;
        else if (st.kind == Stmt::CommitTran) {
            if (session.tranCount == 0) raise(3902, 16, 1, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
            if (--session.tranCount == 0) session.undo.clear();
        } else {
            if (session.tranCount == 0) raise(3903, 16, 1, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
            engine.undoTo(session, 0);
            session.tranCount = 0;
        }
        done(false, 0);
    }

    // ---- dispatch ------------------------------------------------------------------------------

    static bool startsImplicitTransaction(const Stmt& st) {
        switch (st.kind) {
        case Stmt::Insert: case Stmt::Delete: case Stmt::Update: case Stmt::CreateTable: case Stmt::DropTable:
        case Stmt::AlterAddConstraints: case Stmt::AlterAddColumns: case Stmt::AlterCheckConstraint:
        case Stmt::AlterDropConstraint: case Stmt::CreateIndex: case Stmt::DropIndex: case Stmt::CreateView:
        case Stmt::CreateModule: case Stmt::DropModule:
            return true;
        case Stmt::Select: return st.select && st.select->hasFrom;
        default: return false;
        }
    }

    void dispatch(Stmt& st) {
        if (session.implicitTransactions && session.tranCount == 0 && !replayDb && startsImplicitTransaction(st)) session.tranCount = 1;
        switch (st.kind) {
        case Stmt::Use: runUse(st); break;
        case Stmt::Set: runSet(st); break;
        case Stmt::SetIdentityInsert: runIdentityInsert(st); break;
        case Stmt::CreateDatabase: runCreateDatabase(st); break;
        case Stmt::DropDatabase: runDropDatabase(st); break;
        case Stmt::CreateTable: runCreateTable(st); break;
        case Stmt::DropTable: runDropTable(st); break;
        case Stmt::AlterAddConstraints: runAlterAdd(st); break;
        case Stmt::AlterAddColumns: runAlterAddColumns(st); break;
        case Stmt::AlterCheckConstraint: runAlterCheck(st); break;
        case Stmt::AlterDropConstraint: runAlterDrop(st); break;
        case Stmt::CreateIndex: runCreateIndex(st); break;
        case Stmt::DropIndex: runDropIndex(st); break;
        case Stmt::CreateView: runCreateView(st); break;
        case Stmt::CreateModule: runCreateModule(st); break;
        case Stmt::DropModule: runDropModule(st); break;
        case Stmt::Insert: runInsert(st); break;
        case Stmt::Delete: runDelete(st); break;
        case Stmt::Update: runUpdate(st); break;
        case Stmt::Select: {
            Result r = runSelect(*st.select, nullptr, nullptr, session.fmtOnly);
            Item it;
            it.kind = Item::Kind::ResultSet;
            it.columns = std::move(r.cols);
            it.rows = std::move(r.rows);
            int64_t n = static_cast<int64_t>(it.rows.size());
            out.push_back(std::move(it));
            session.rowcount = n;
            done(true, n);
            break;
        }
        case Stmt::Exec: runExec(st); break;
        case Stmt::If: {
            Scope none;
            bind(st.cond.get(), &none);
            Frame f{nullptr, nullptr, nullptr, &none};
            int c = truth(st.cond.get(), f);
            for (auto& sub : (c == 1 ? st.body1 : st.body2)) run(*sub);
            break;
        }
        case Stmt::Block:
            for (auto& sub : st.body1) run(*sub);
            break;
        case Stmt::BeginTran: case Stmt::CommitTran: case Stmt::RollbackTran: runTran(st); break;
        case Stmt::Print: {
            Scope none;
            bind(st.cond.get(), &none);
            Frame f{nullptr, nullptr, nullptr, &none};
            message(0, 0, 1, textArg(st.cond.get(), f), line(st));
            break;
        }
        case Stmt::Noop: done(false, 0); break;
        }
    }

    static bool terminatesStatement(int n) {
        return n == 2627 || n == 2601 || n == 515 || n == 547 || n == 8152 || n == 8115 || n == 242 || n == 220 ||
               n == 8134 || n == 512 || n == 1505 || n == 8102;
    }

    // Runs one statement; its error ends the statement (undoing its changes) or the batch.
    void run(Stmt& st) {
        size_t mark = session.undo.size();
        held = 0;
        try {
            try {
                dispatch(st);
            } catch (const std::bad_alloc&) {
                outOfMemory();
            }
            if (st.kind != Stmt::If && st.kind != Stmt::Block && st.kind != Stmt::Exec) session.lastError = 0;
        } catch (SqlError& e) {
            engine.undoTo(session, mark);
            if (e.msg.number == 3621) {
                message(3621, 0, 0, e.msg.text, line(st));
            } else {
                message(e.msg.number, e.msg.cls, e.msg.state, e.msg.text, e.abort == Abort::Compile ? e.msg.line : line(st));
                if (terminatesStatement(e.msg.number)) message(3621, 0, 0, "The statement has been terminated.", line(st));
            }
            Item d;
            d.kind = Item::Kind::Done;
            d.error = true;
            out.push_back(std::move(d));
            session.lastError = e.msg.number;
            if (session.xactAbort && session.tranCount > 0 && !replayDb) {
                engine.undoTo(session, 0);
                session.tranCount = 0;
                throw BatchStop{};
            }
            if (e.abort != Abort::Statement || session.xactAbort) throw BatchStop{};
        } catch (BatchStop&) {
            throw;
        } catch (std::exception& e) {
            // a fault of the engine itself: undo the statement and stop the batch
            engine.undoTo(session, mark);
            message(8630, 16, 1, std::string("Internal Query Processor Error: The query processor encountered an unexpected error during execution (") + e.what() + ").", line(st));
            Item d;
            d.kind = Item::Kind::Done;
            d.error = true;
            out.push_back(std::move(d));
            session.lastError = 8630;
            throw BatchStop{};
        }
        if (session.tranCount == 0 && !replayDb) session.undo.clear();
    }
};

}  // namespace

void runBatch(EngineImpl& e, SessionImpl& s, const Batch& b, const std::vector<Param>& params, std::vector<Item>& out) {
    Exec x(e, s, params, out);
    x.batch = &b;
    try {
        for (auto& st : b.stmts) x.run(*st);
    } catch (BatchStop&) {
    }
}

void describeBatch(EngineImpl& e, SessionImpl& s, const Batch& b, const std::vector<Param>& params, std::vector<Item>& out) {
    Exec x(e, s, params, out);
    x.batch = &b;
    if (b.stmts.empty() || b.stmts[0]->kind != Stmt::Select) return;
    try {
        auto r = x.runSelect(*b.stmts[0]->select, nullptr, nullptr, true);
        Item it;
        it.kind = Item::Kind::ResultSet;
        it.columns = std::move(r.cols);
        out.push_back(std::move(it));
    } catch (SqlError& err) {
        Item it;
        it.kind = Item::Kind::Message;
        it.message = err.msg;
        out.push_back(std::move(it));
    }
}

void replayBatch(EngineImpl& e, Database& d, const Batch& b) {
    SessionImpl s;
    s.db = d.name;
    std::vector<Param> none;
    std::vector<Item> out;
    Exec x(e, s, none, out);
    x.batch = &b;
    x.replayDb = &d;
    for (auto& st : b.stmts) {
        try {
            x.dispatch(*st);
        } catch (SqlError&) {
        }
    }
}

}  // namespace standin::sql
