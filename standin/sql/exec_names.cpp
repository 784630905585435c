// Names of databases, tables and modules; parameters; binding of columns to the rows of a query
// and the types of expressions.
#include "exec_internal.h"

namespace standin::sql::exec {

Database& Exec::cur() {
    if (replayDb) return *replayDb;
    Database* d = engine.findDb(session.db);
    if (!d) {
        d = engine.findDb("master");
        session.db = d->name;
    }
    return *d;
}

Database* Exec::dbOf(const ObjName& n) {
    if (n.db.empty() || replayDb) return &cur();
    Database* d = engine.findDb(n.db);
    checkDatabaseReference(n, d);
    return d;
}

bool Exec::dboSchema(const ObjName& n) { return n.schema.empty() || sameName(n.schema, "dbo"); }

std::string Exec::display(const ObjName& n) { return n.text(); }

std::string Exec::bracket(const std::string& n) {
    std::string r = "[";
    for (char c : n) {
        r += c;
        if (c == ']') r += ']';
    }
    return r + "]";
}

Table* Exec::findTable(const ObjName& n, Database** dout) {
    Database* d = dbOf(n);
    if (!d || !dboSchema(n)) return nullptr;
    auto it = d->tables.find(d->key(n.name));
    if (it == d->tables.end()) return nullptr;
    if (dout) *dout = d;
    return it->second.get();
}

Table& Exec::requireTable(const ObjName& n, Database** dout) {
    Table* t = findTable(n, dout);
    if (!t) raise(208, 16, 1, "Invalid object name '" + display(n) + "'.", Abort::Batch);
    return *t;
}

Module* Exec::findModule(const ObjName& n, Database** dout) {
    Database* d = dbOf(n);
    if (!d || !dboSchema(n)) return nullptr;
    auto it = d->modules.find(d->key(n.name));
    if (it == d->modules.end()) return nullptr;
    if (dout) *dout = d;
    return it->second.get();
}

bool Exec::objectExists(Database& d, const std::string& name) {
    std::string f = d.key(name);
    if (d.tables.count(f) || d.modules.count(f)) return true;
    for (auto& [k, t] : d.tables) {
        for (auto& key : t->keys)
            if (key.kind != KeyDef::Index && d.same(key.name, name)) return true;
        for (auto& fk : t->fks)
            if (d.same(fk.name, name)) return true;
        for (auto& c : t->checks)
            if (d.same(c.name, name)) return true;
        for (auto& c : t->cols)
            if (c.def && d.same(c.defName, name)) return true;
    }
    return false;
}

int64_t Exec::objectIdOf(Database& d, const std::string& name) {
    std::string f = d.key(name);
    auto t = d.tables.find(f);
    if (t != d.tables.end()) return t->second->objectId;
    auto m = d.modules.find(f);
    if (m != d.modules.end()) return m->second->objectId;
    for (auto& [k, tb] : d.tables) {
        for (auto& key : tb->keys)
            if (key.kind != KeyDef::Index && d.same(key.name, name)) return key.objectId;
        for (auto& fk : tb->fks)
            if (d.same(fk.name, name)) return fk.objectId;
        for (auto& c : tb->checks)
            if (d.same(c.name, name)) return c.objectId;
        for (auto& c : tb->cols)
            if (c.def && d.same(c.defName, name)) return c.defId;
    }
    return 0;
}

std::string Exec::fullName(Database& d, const Table& t) { return d.name + ".dbo." + t.name; }

// By name (folded unless the server's collation compares with case, as variable names follow the
// server's collation) through a table built once per statement, so that a statement with many
// parameters does not compare every name with every other.
int Exec::paramIndex(const std::string& name) {
    if (paramSlots.empty())
        for (size_t k = 0; k < params.size(); ++k)
            paramSlots.emplace(engine.dbKey(params[k].name), static_cast<int>(k));
    auto it = paramSlots.find(engine.dbKey(name));
    return it == paramSlots.end() ? -1 : it->second;
}

const Typed& Exec::param(const std::string& name) {
    int k = paramIndex(name);
    if (k < 0) raise(137, 15, 2, "Must declare the scalar variable \"" + name + "\".", Abort::Batch);
    if (!paramDone[k]) {
        const Param& p = params[k];
        TypeInfo declared = p.type;
        declared.nullable = true;
        declared.identity = false;
        ConvOptions opt = session.conv;
        opt.ansiWarnings = false;  // a value longer than its declared type is cut, as a parameter
        typedParams[k].t = declared;
        typedParams[k].v = p.value.isNull() ? Value::null() : convert(p.value, wireType(p.value), declared, opt);
        paramDone[k] = true;
    }
    return typedParams[k];
}

void Exec::bind(Expr* e, const Scope* sc) {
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
                    if (!cur().same(label, e->qualifier)) continue;
                    qualifierSeen = true;
                }
                for (size_t c = 0; c < src->cols.size(); ++c) {
                    bool same = src->caseSensitive
                                    ? withoutTrailingBlanks(src->cols[c].name) == withoutTrailingBlanks(e->name)
                                    : sameName(src->cols[c].name, e->name);
                    if (!same) continue;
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
                    if (cur().same(src->alias.empty() ? src->name : src->alias, e->qualifier)) any = true;
            if (!any)
                raise(4104, 16, 1,
                      "The multi-part identifier \"" + e->qualifier + "." + e->name + "\" could not be bound.",
                      Abort::Batch);
        }
        raise(207, 16, 1, "Invalid column name '" + e->name + "'.", Abort::Batch);
    }
    for (auto& a : e->args) bind(a.get(), sc);
}

TypeInfo Exec::sysVarType(const std::string& n) {
    if (n == "@@VERSION") return typeOf(Type::NVarChar, 300);
    if (n == "@@IDENTITY") return typeOf(Type::Numeric, 0, 38, 0);
    if (n == "@@SPID") return typeOf(Type::SmallInt);
    if (n == "@@SERVERNAME" || n == "@@SERVICENAME" || n == "@@LANGUAGE") return sysname(true);
    if (n == "@@ROWCOUNT" || n == "@@TRANCOUNT" || n == "@@ERROR" || n == "@@DATEFIRST" || n == "@@TEXTSIZE" ||
        n == "@@OPTIONS" || n == "@@MAX_PRECISION" || n == "@@LOCK_TIMEOUT" || n == "@@NESTLEVEL")
        return typeOf(Type::Int);
    raise(137, 15, 2, "Must declare the scalar variable \"" + n + "\".", Abort::Batch);
}

TypeInfo Exec::exprType(Expr* e, const Scope* sc) {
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
        if (e->args[n - 1] && !isNullLiteral(e->args[n - 1].get()))
            r = have ? commonType(r, exprType(e->args[n - 1].get(), sc)) : exprType(e->args[n - 1].get(), sc);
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

TypeInfo Exec::arithType(const TypeInfo& a, const TypeInfo& b, const std::string& op) {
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
        if (op == "*")
            t.scale = std::min(38, s1 + s2);
        else if (op == "/")
            t.scale = std::max(6, s1 + 1);
        t.precision = 38;
        t.type = Type::Numeric;
    }
    t.nullable = true;
    t.identity = false;
    return t;
}

TypeInfo Exec::funcType(Expr* e, const Scope* sc) {
    const std::string& n = e->name;
    auto arg = [&](size_t k) { return exprType(e->args.at(k).get(), sc); };
    if (n == "COUNT") return typeOf(Type::Int);
    if (n == "COUNT_BIG") return typeOf(Type::BigInt);
    if (n == "SUM" || n == "AVG") {
        TypeInfo t = arg(0);
        if (t.type == Type::Bit)
            raise(8117, 16, 1,
                  "Operand data type bit is invalid for " + std::string(n == "SUM" ? "sum" : "avg") + " operator.",
                  Abort::Batch);
        if (t.type == Type::TinyInt || t.type == Type::SmallInt) t.type = Type::Int;
        if (t.type == Type::Decimal || t.type == Type::Numeric) {
            t.precision = 38;
            if (n == "AVG") t.scale = std::max(t.scale, 6);
        }
        if (t.type == Type::Real) t.type = Type::Float;
        if (isString(t.type) || isDateTime(t.type))
            raise(8117, 16, 1,
                  "Operand data type " + typeName(t) + " is invalid for " + (n == "SUM" ? "sum" : "avg") + " operator.",
                  Abort::Batch);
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
        if (!have)
            raise(4127, 16, 1,
                  "At least one of the arguments to COALESCE must be an expression that is not the NULL constant.");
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
        n == "IDENT_INCR" || n == "COLLATIONPROPERTY")
        return typeOf(Type::Int);
    if (n == "SCOPE_IDENTITY" || n == "IDENT_CURRENT") return typeOf(Type::Numeric, 0, 38, 0);
    if (n == "XACT_STATE") return typeOf(Type::SmallInt, 0, 0, 0, false);
    if (n == "DB_NAME" || n == "OBJECT_NAME" || n == "USER_NAME" || n == "SUSER_SNAME" || n == "SUSER_NAME" ||
        n == "CURRENT_USER" || n == "SESSION_USER" || n == "SYSTEM_USER" || n == "USER" || n == "SCHEMA_NAME" ||
        n == "HOST_NAME" || n == "APP_NAME")
        return sysname(true);
    if (n == "SERVERPROPERTY" || n == "DATABASEPROPERTYEX") return typeOf(Type::NVarChar, 128);
    if (n == "HAS_DBACCESS" || n == "IS_SRVROLEMEMBER" || n == "HAS_PERMS_BY_NAME") return typeOf(Type::Int);
    if (n == "NEWID") return typeOf(Type::NVarChar, 36);
    raise(195, 15, 10, "'" + n + "' is not a recognized built-in function name.", Abort::Batch);
}

}  // namespace standin::sql::exec
