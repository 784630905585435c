// CREATE, ALTER and DROP of tables, constraints, indexes, views, modules and databases.
#include "exec_internal.h"

namespace standin::sql::exec {

std::string Exec::stmtText(const Stmt& st) const {
    if (!batch) return "";
    if (st.kind == Stmt::CreateModule || st.kind == Stmt::CreateView) return st.body;
    return batch->text.substr(st.begin, st.end - st.begin);
}

Database& Exec::ddlDb(const ObjName& n) {
    Database* d = dbOf(n);
    if (!d) raise(2702, 16, 6, "Database '" + n.db + "' does not exist.");
    if (!dboSchema(n))
        raise(2760, 16, 1,
              "The specified schema name \"" + n.schema +
                  "\" either does not exist or you do not have permission to use it.");
    lockDb(*d, true);
    return *d;
}

ExprPtr Exec::boundCheck(Table& t, const std::string& text, int* singleCol) {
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

std::vector<int> Exec::keyColumns(Table& t, const std::vector<std::string>& names, const Stmt& st) {
    std::vector<int> cols;
    for (auto& n : names) {
        int c = t.column(n);
        if (c < 0)
            constraintFail(1911, 16, 1, "Column name '" + n + "' does not exist in the target table or view.", st);
        cols.push_back(c);
    }
    return cols;
}

void Exec::addConstraint(Database& d, Table& t, ConstraintSpec c, int inlineCol, bool check, const Stmt& st) {
    std::string prefix = c.kind == ConstraintSpec::PrimaryKey   ? "PK"
                         : c.kind == ConstraintSpec::Unique     ? "UQ"
                         : c.kind == ConstraintSpec::ForeignKey ? "FK"
                         : c.kind == ConstraintSpec::Check      ? "CK"
                                                                : "DF";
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
                    constraintFail(1902, 16, 3,
                                   "Cannot create more than one clustered index on table 'dbo." + t.name +
                                       "'. Drop the existing clustered index '" + other.name +
                                       "' before creating another.",
                                   st);
        if (k.kind == KeyDef::Primary)
            for (int col : k.cols)
                if (t.cols[col].type.nullable)
                    constraintFail(8111, 16, 1,
                                   "Cannot define PRIMARY KEY constraint on nullable column in table '" + t.name + "'.",
                                   st);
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
        if (!dboSchema(c.refTable) || (!c.refTable.db.empty() && !engine.sameDbName(c.refTable.db, d.name)))
            constraintFail(1767, 16, 0,
                           "Foreign key '" + c.name + "' references invalid table '" + c.refTable.text() + "'.", st);
        std::string ref = d.key(c.refTable.name);
        auto pit = d.tables.find(ref);
        Table* p = pit != d.tables.end() ? pit->second.get() : (ref == d.key(t.name) ? &t : nullptr);
        if (!p)
            constraintFail(1767, 16, 0,
                           "Foreign key '" + c.name + "' references invalid table '" + c.refTable.text() + "'.", st);
        fk.refTable = d.key(p->name);
        if (c.refCols.empty()) {
            KeyDef* pk = p->primaryKey();
            if (pk) fk.refCols = pk->cols;
        } else {
            for (auto& n : c.refCols) {
                int rc = p->column(n);
                if (rc < 0)
                    constraintFail(1770, 16, 0,
                                   "Foreign key '" + c.name + "' references invalid column '" + n +
                                       "' in referenced table '" + p->name + "'.",
                                   st);
                fk.refCols.push_back(rc);
            }
        }
        if (fk.refCols.size() != fk.cols.size())
            constraintFail(
                8139, 16, 0,
                "Number of referencing columns in foreign key differs from number of referenced columns, table '" +
                    t.name + "'.",
                st);
        for (size_t k = 0; k < fk.cols.size() && k < fk.refCols.size(); ++k) {
            const TypeInfo& a = t.cols[fk.cols[k]].type;
            const TypeInfo& b = p->cols[fk.refCols[k]].type;
            auto norm = [](Type x) { return x == Type::Numeric ? Type::Decimal : x; };
            bool same = norm(a.type) == norm(b.type) &&
                        (!isExactNumeric(a.type) || (a.precision == b.precision && a.scale == b.scale));
            if (!same)
                constraintFail(1778, 16, 0,
                               "Column '" + p->name + "." + p->cols[fk.refCols[k]].name +
                                   "' is not the same data type as referencing column '" + t.name + "." +
                                   t.cols[fk.cols[k]].name + "' in foreign key '" + c.name + "'.",
                               st);
        }
        if (!referencedKey(*p, fk, nullptr))
            constraintFail(1776, 16, 0,
                           "There are no primary or candidate keys in the referenced table 'dbo." + p->name +
                               "' that match the referencing column list in the foreign key '" + c.name + "'.",
                           st);
        if (check && !d.replaying) {
            for (auto& [rid, row] : t.rows) {
                try {
                    std::vector<ForeignKeyDef> one{fk};
                    std::swap(t.fks, one);
                    struct Restore {
                        std::vector<ForeignKeyDef>& a;
                        std::vector<ForeignKeyDef>& b;
                        ~Restore() { std::swap(a, b); }
                    } restore{t.fks, one};
                    checkForeignKeys(d, t, row, "ALTER TABLE");
                } catch (SqlError&) {
                    raise(547, 16, 0,
                          "The ALTER TABLE statement conflicted with the FOREIGN KEY constraint \"" + fk.name +
                              "\". The conflict occurred in database \"" + d.name + "\", table \"dbo." + p->name +
                              "\"" + (fk.refCols.size() == 1 ? ", column '" + p->cols[fk.refCols[0]].name + "'" : "") +
                              ".");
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
                    raise(547, 16, 0,
                          "The ALTER TABLE statement conflicted with the CHECK constraint \"" + ck.name +
                              "\". The conflict occurred in database \"" + d.name + "\", table \"dbo." + t.name + "\"" +
                              (ck.singleCol >= 0 ? ", column '" + t.cols[ck.singleCol].name + "'" : "") + ".");
            }
        }
        t.checks.push_back(std::move(ck));
        break;
    }
    case ConstraintSpec::Default: {
        std::string colName = inlineCol >= 0 ? t.cols[inlineCol].name : c.forColumn;
        int col = t.column(colName);
        if (col < 0)
            constraintFail(
                1752, 16, 0,
                "Column '" + colName + "' in table '" + t.name + "' is invalid for creating a default constraint.", st);
        if (t.cols[col].def) constraintFail(1781, 16, 1, "Column already has a DEFAULT bound to it.", st);
        if (col == t.identityCol)
            constraintFail(1754, 16, 0,
                           "Defaults cannot be created on columns with an IDENTITY attribute. Table '" + t.name +
                               "', column '" + t.cols[col].name + "'.",
                           st);
        t.cols[col].def = parseExprText(c.expr->text, false);
        t.cols[col].defName = c.name;
        t.cols[col].defId = id;
        break;
    }
    }
}

void Exec::buildIndex(Database& d, Table& t, KeyDef& k, const Stmt& st) {
    (void)d;
    if (!k.unique) return;
    for (auto& [rid, row] : t.rows) {
        std::string key = encodeKey(row, k.cols, &t);
        if (!k.map.emplace(key, rid).second) {
            message(1505, 16, 1,
                    "The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the object "
                    "name 'dbo." +
                        t.name + "' and the index name '" + k.name + "'. The duplicate key value is (" +
                        keyDisplay(row, k.cols, t) + ").",
                    line(st));
            if (k.kind == KeyDef::Index) raise(3621, 0, 0, "The statement has been terminated.");
            raise(1750, 16, 0, "Could not create constraint or index. See previous errors.");
        }
    }
}

uint8_t Exec::namedCollation(const std::string& name) {
    uint8_t id = FindCollation(name);
    if (!id) raise(448, 16, 1, "Invalid collation '" + name + "'.");
    return id;
}

uint8_t Exec::columnCollation(Database& d, const ColumnSpec& cs) {
    uint8_t named = cs.collation.empty() ? 0 : namedCollation(cs.collation);
    Type t = cs.type.type;
    if (t != Type::Char && t != Type::VarChar && t != Type::Text) return 0;
    return named ? named : engine.collationOf(&d);
}

void Exec::runCreateTable(Stmt& st) {
    Database& d = ddlDb(st.obj);
    requireCreateRight(d, "TABLE", st.obj.name);
    if (objectExists(d, st.obj.name))
        raise(2714, 16, 6, "There is already an object named '" + st.obj.name + "' in the database.");
    int64_t firstId = d.nextObjectId;
    auto t = std::make_unique<Table>();
    t->name = st.obj.name;
    t->caseSensitive = d.caseSensitive;
    t->collation = engine.collationOf(&d);
    t->objectId = d.nextObjectId++;
    t->sqlName = "t" + std::to_string(t->objectId);
    t->created = nowText();
    // columns in a primary key are NOT NULL unless declared otherwise
    std::set<std::string> pkCols;
    for (auto& c : st.constraints)
        if (c.kind == ConstraintSpec::PrimaryKey)
            for (auto& n : c.cols) pkCols.insert(d.key(n));
    for (auto& cs : st.columns) {
        for (auto& k : cs.constraints)
            if (k.kind == ConstraintSpec::PrimaryKey) pkCols.insert(d.key(cs.name));
    }
    for (auto& cs : st.columns) {
        if (t->column(cs.name) >= 0)
            raise(2705, 16, 3,
                  "Column names in each table must be unique. Column name '" + cs.name + "' in table '" + t->name +
                      "' is specified more than once.");
        ColumnDef c;
        c.name = cs.name;
        c.type = cs.type;
        c.type.collation = columnCollation(d, cs);
        if (cs.identity) {
            bool ok = isInteger(cs.type.type) ||
                      ((cs.type.type == Type::Decimal || cs.type.type == Type::Numeric) && cs.type.scale == 0);
            if (!ok || (cs.nullGiven && cs.type.nullable))
                raise(2749, 16, 2,
                      "Identity column '" + cs.name +
                          "' must be of data type int, bigint, smallint, tinyint, or decimal or numeric with a scale "
                          "of 0, and constrained to be nonnullable.");
            if (t->identityCol >= 0)
                raise(2744, 16, 2,
                      "Multiple identity columns specified for table '" + t->name +
                          "'. Only one identity column per table is allowed.");
            if (cs.increment == 0) raise(2751, 16, 1, "Identity column '" + cs.name + "' has an increment of 0.");
            t->identityCol = static_cast<int>(t->cols.size());
            t->seed = cs.seed;
            t->increment = cs.increment;
            c.type.nullable = false;
            c.type.identity = true;
        }
        if (!cs.nullGiven && pkCols.count(d.key(cs.name))) c.type.nullable = false;
        t->cols.push_back(std::move(c));
    }
    for (size_t k = 0; k < st.columns.size(); ++k)
        for (auto& c : st.columns[k].constraints) addConstraint(d, *t, c, static_cast<int>(k), false, st);
    for (auto& c : st.constraints) addConstraint(d, *t, c, -1, false, st);
    Table* tp = t.get();
    createRowTable(d, *tp);
    d.tables[d.key(tp->name)] = std::move(t);
    if (tp->identityCol >= 0) putIdentity(d, *tp);
    recordDdl(d, firstId, stmtText(st));
    done(false, 0);
}

void Exec::runAlterAdd(Stmt& st) {
    Database& d = ddlDb(st.obj);
    Database* dp = nullptr;
    Table& t = requireTable(st.obj, &dp);
    requireAlterRight(d, t.name, 4902, 1);
    int64_t firstId = d.nextObjectId;
    for (auto& c : st.constraints) addConstraint(d, t, c, -1, st.withCheck, st);
    recordDdl(d, firstId, stmtText(st));
    done(false, 0);
}

void Exec::runAlterAddColumns(Stmt& st) {
    Database& d = ddlDb(st.obj);
    Database* dp = nullptr;
    Table& t = requireTable(st.obj, &dp);
    requireAlterRight(d, t.name, 4902, 1);
    int64_t firstId = d.nextObjectId;
    for (auto& cs : st.columns) {
        if (t.column(cs.name) >= 0)
            raise(2705, 16, 4,
                  "Column names in each table must be unique. Column name '" + cs.name + "' in table '" + t.name +
                      "' is specified more than once.");
        bool hasDefault = false;
        for (auto& k : cs.constraints) hasDefault = hasDefault || k.kind == ConstraintSpec::Default;
        if (!cs.type.nullable && !hasDefault && !cs.identity && !t.rows.empty())
            raise(4901, 16, 1,
                  "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition "
                  "specified, or the column being added is an identity or timestamp column, or alternatively if none "
                  "of the previous conditions are satisfied the table must be empty to allow addition of this column. "
                  "Column '" +
                      cs.name + "' cannot be added to non-empty table '" + t.name +
                      "' because it does not satisfy these conditions.");
        if (cs.identity && t.identityCol >= 0)
            raise(2744, 16, 2,
                  "Multiple identity columns specified for table '" + t.name +
                      "'. Only one identity column per table is allowed.");
        ColumnDef c;
        c.name = cs.name;
        c.type = cs.type;
        c.type.collation = columnCollation(d, cs);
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
                if (idx == t.identityCol)
                    row[idx] = Value::integer(nextIdentity(d, t));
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

void Exec::runAlterCheck(Stmt& st) {
    Database& d = ddlDb(st.obj);
    Database* dp = nullptr;
    Table& t = requireTable(st.obj, &dp);
    requireAlterRight(d, t.name, 4902, 1);
    for (auto& n : st.words) {
        bool found = false;
        for (auto& fk : t.fks)
            if (n.empty() || d.same(fk.name, n)) {
                fk.enabled = st.flag;
                found = true;
            }
        for (auto& ck : t.checks)
            if (n.empty() || d.same(ck.name, n)) {
                ck.enabled = st.flag;
                found = true;
            }
        if (!found && !n.empty())
            twoErrors(4917, 16, 0, "Constraint '" + n + "' does not exist.", 4916, 16, 0,
                      "Could not enable or disable the constraint. See previous errors.", st);
    }
    recordDdl(d, d.nextObjectId, stmtText(st));
    done(false, 0);
}

void Exec::runAlterDrop(Stmt& st) {
    Database& d = ddlDb(st.obj);
    Database* dp = nullptr;
    Table& t = requireTable(st.obj, &dp);
    requireAlterRight(d, t.name, 4902, 1);
    for (auto& n : st.words) {
        bool found = false;
        for (size_t k = 0; k < t.keys.size() && !found; ++k) {
            if (t.keys[k].kind == KeyDef::Index || !d.same(t.keys[k].name, n)) continue;
            for (auto& [cn, c] : d.tables)
                for (auto& fk : c->fks)
                    if (fk.refTable == d.key(t.name) && referencedKey(t, fk, nullptr) == &t.keys[k])
                        twoErrors(3725, 16, 0,
                                  "The constraint '" + t.keys[k].name + "' is being referenced by table '" + c->name +
                                      "', foreign key constraint '" + fk.name + "'.",
                                  3727, 16, 0, "Could not drop constraint. See previous errors.", st);
            t.keys.erase(t.keys.begin() + static_cast<long>(k));
            found = true;
        }
        for (size_t k = 0; k < t.fks.size() && !found; ++k)
            if (d.same(t.fks[k].name, n)) {
                t.fks.erase(t.fks.begin() + static_cast<long>(k));
                found = true;
            }
        for (size_t k = 0; k < t.checks.size() && !found; ++k)
            if (d.same(t.checks[k].name, n)) {
                t.checks.erase(t.checks.begin() + static_cast<long>(k));
                found = true;
            }
        for (auto& c : t.cols)
            if (!found && c.def && d.same(c.defName, n)) {
                c.def = nullptr;
                c.defName.clear();
                found = true;
            }
        if (!found)
            twoErrors(3728, 16, 1, "'" + n + "' is not a constraint.", 3727, 16, 0,
                      "Could not drop constraint. See previous errors.", st);
    }
    recordDdl(d, d.nextObjectId, stmtText(st));
    done(false, 0);
}

void Exec::runCreateIndex(Stmt& st) {
    Database& d = ddlDb(st.obj);
    Table* tp = findTable(st.obj);
    if (!tp)
        raise(1088, 16, 12,
              "Cannot find the object \"" + st.obj.name +
                  "\" because it does not exist or you do not have permissions.");
    Table& t = *tp;
    requireAlterRight(d, t.name, 1088, 12);
    for (auto& k : t.keys)
        if (d.same(k.name, st.indexName))
            raise(1913, 16, 1,
                  "The operation failed because an index or statistics with name '" + st.indexName +
                      "' already exists on table 'dbo." + t.name + "'.");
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
                raise(1902, 16, 3,
                      "Cannot create more than one clustered index on table 'dbo." + t.name +
                          "'. Drop the existing clustered index '" + other.name + "' before creating another.");
    buildIndex(d, t, k, st);
    t.keys.push_back(std::move(k));
    recordDdl(d, d.nextObjectId, stmtText(st));
    done(false, 0);
}

void Exec::runDropIndex(Stmt& st) {
    Database& d = ddlDb(st.obj);
    Table* tp = findTable(st.obj);
    bool found = false;
    if (tp && mayAlter(d, tp->name))
        for (size_t k = 0; k < tp->keys.size(); ++k)
            if (tp->keys[k].kind == KeyDef::Index && d.same(tp->keys[k].name, st.indexName)) {
                tp->keys.erase(tp->keys.begin() + static_cast<long>(k));
                found = true;
                break;
            }
    if (!found)
        raise(3701, 11, 7,
              "Cannot drop the index '" + st.obj.name + "." + st.indexName +
                  "', because it does not exist or you do not have permission.");
    recordDdl(d, d.nextObjectId, stmtText(st));
    done(false, 0);
}

void Exec::runDropTable(Stmt& st) {
    for (auto& n : st.objs) {
        Database* dp = nullptr;
        Table* t = findTable(n, &dp);
        if (!t && st.flag) continue;
        if (!t || !mayAlter(*dp, t->name))
            raise(3701, 11, 5,
                  "Cannot drop the table '" + n.text() + "', because it does not exist or you do not have permission.");
        Database& d = *dp;
        std::string f = d.key(t->name);
        for (auto& [cn, c] : d.tables)
            if (c.get() != t)
                for (auto& fk : c->fks)
                    if (fk.refTable == f)
                        raise(3726, 16, 1,
                              "Could not drop object 'dbo." + t->name +
                                  "' because it is referenced by a FOREIGN KEY constraint.");
        for (auto it = d.modules.begin(); it != d.modules.end();)
            if (it->second->parentTable == f)
                it = d.modules.erase(it);
            else
                ++it;
        for (SessionImpl* other : engine.sessions_)
            if (engine.sameDbName(other->identityDb, d.name) && other->identityTable == f) {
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

void Exec::runCreateView(Stmt& st) {
    Database& d = ddlDb(st.obj);
    requireCreateRight(d, "VIEW", st.obj.name);
    Module* existing = findModule(st.obj);
    if (st.flag && existing) {
        if (existing->kind != "VIEW")
            raise(2714, 16, 3, "There is already an object named '" + st.obj.name + "' in the database.");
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
                raise(4511, 16, 1,
                      "Create View or Function failed because no column name was specified for column " +
                          std::to_string(k + 1) + ".");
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
    d.modules[d.key(m->name)] = std::move(m);
    recordDdl(d, firstId, stmtText(st));
    done(false, 0);
}

void Exec::runCreateModule(Stmt& st) {
    Database& d = ddlDb(st.obj);
    Module* existing = findModule(st.obj);
    bool isAlter = st.flag && upperAscii(batch->text.substr(st.begin, 5)) == "ALTER";
    if (isAlter && !existing) raise(208, 16, 6, "Invalid object name '" + st.obj.name + "'.");
    if (!isAlter && st.word != "TRIGGER") requireCreateRight(d, st.word, st.obj.name);
    if (!st.flag && objectExists(d, st.obj.name))
        raise(2714, 16, 3, "There is already an object named '" + st.obj.name + "' in the database.");
    std::string parent;
    if (st.word == "TRIGGER") {
        Table* t = st.objs.empty() ? nullptr : findTable(st.objs[0]);
        if (!t)
            raise(8197, 16, 4,
                  "The object '" + (st.objs.empty() ? std::string() : st.objs[0].text()) +
                      "' does not exist or is invalid for this operation.");
        requireAlterRight(d, t->name, 1088, 1);
        parent = d.key(t->name);
    }
    int64_t firstId = d.nextObjectId;
    auto m = std::make_unique<Module>();
    m->name = st.obj.name;
    m->kind = st.word;
    m->text = st.body;
    m->parentTable = parent;
    m->objectId = existing ? existing->objectId : d.nextObjectId++;
    d.modules[d.key(m->name)] = std::move(m);
    recordDdl(d, firstId, stmtText(st));
    done(false, 0);
}

void Exec::runDropModule(Stmt& st) {
    std::string what = st.word == "VIEW"        ? "view"
                       : st.word == "PROCEDURE" ? "procedure"
                       : st.word == "FUNCTION"  ? "function"
                                                : "trigger";
    for (auto& n : st.objs) {
        Database* dp = nullptr;
        Module* m = findModule(n, &dp);
        if ((!m || m->kind != st.word) && st.flag) continue;
        if (!m || m->kind != st.word || !mayAlter(*dp, m->name)) {
            raise(3701, 11, 5,
                  "Cannot drop the " + what + " '" + n.text() +
                      "', because it does not exist or you do not have permission.");
        }
        dp->modules.erase(dp->key(m->name));
        recordDdl(*dp, dp->nextObjectId, "DROP " + st.word + " " + bracket(n.name));
    }
    done(false, 0);
}

void Exec::runCreateDatabase(Stmt& st) {
    if (session.tranCount > 0)
        raise(226, 16, 5, "CREATE DATABASE statement not allowed within multi-statement transaction.");
    checkCreateDatabase(st);
    if (!st.objs.empty()) {
        runCreateSnapshot(st);
        return;
    }
    const std::string& name = st.obj.name;
    if (engine.findDb(name))
        raise(1801, 16, 3, "Database '" + name + "' already exists. Choose a different database name.");
    uint8_t collation = st.word.empty() ? engine.serverCollation_ : namedCollation(st.word);
    std::vector<FileInfo> files;
    int id = 1;
    for (auto& f : st.dataFiles) {
        FileInfo fi;
        fi.name = f.name.empty() ? name : f.name;
        fi.filename = f.filename;
        // the primary file without SIZE takes model's size; other files 8 MB
        if (id == 1) fi.sizeKB = engine.modelDataKB_;
        fi.fileid = id++;
        if (f.sizeKB >= 0) fi.sizeKB = f.sizeKB;
        if (f.maxKB != -2) fi.maxKB = f.maxKB;
        if (f.growthKB >= 0) {
            fi.growth = f.growthKB;
            fi.growthPercent = f.growthPercent;
        }
        files.push_back(fi);
    }
    if (files.empty()) {
        FileInfo fi;
        fi.name = name;
        fi.filename = engine.defaultDataPath() + name + ".mdf";
        fi.sizeKB = engine.modelDataKB_;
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
        if (f.growthKB >= 0) {
            fi.growth = f.growthKB;
            fi.growthPercent = f.growthPercent;
        }
        files.push_back(fi);
    }
    if (st.logFiles.empty()) {
        FileInfo fi;
        fi.name = name + "_log";
        fi.filename = engine.defaultLogPath() + name + "_log.ldf";
        fi.sizeKB = engine.modelLogKB_;
        fi.log = true;
        fi.fileid = 2;
        fi.maxKB = 2147483648LL;
        files.push_back(fi);
    }
    // data files get ids 1, 3, 4...; the first log file is 2
    int next = 1;
    for (auto& f : files)
        if (!f.log) {
            f.fileid = next;
            next = next == 1 ? 3 : next + 1;
        }
    int lognext = 2;
    for (auto& f : files)
        if (f.log) {
            f.fileid = lognext;
            lognext = lognext == 2 ? next : lognext + 1;
        }
    for (auto& [k, other] : engine.dbs_)
        for (auto& of : other->files)
            for (auto& f : files)
                if (foldCase(of.filename) == foldCase(f.filename))
                    twoErrors(
                        5170, 16, 1,
                        "Cannot create file '" + f.filename +
                            "' because it already exists. Change the file path or the file name, and retry the "
                            "operation.",
                        1802, 16, 4,
                        "CREATE DATABASE failed. Some file names listed could not be created. Check related errors.",
                        st);
    checkDatabaseSize(files);
    // the new database begins as a copy of model, which must fit in its primary file
    if (files[0].sizeKB < engine.modelDataKB_)
        raise(1803, 16, 1,
              "The CREATE DATABASE statement failed. The primary file must be at least " +
                  std::to_string((engine.modelDataKB_ + 1023) / 1024) +
                  " MB to accommodate a copy of the model database.");
    int dbid = 5;
    for (auto& [k, other] : engine.dbs_) dbid = std::max(dbid, other->id + 1);
    try {
        engine.createDb(name, files, dbid, collation, session.login);
    } catch (const SqlError&) {
        throw;
    } catch (const std::exception& e) {
        twoErrors(5123, 16, 1,
                  "CREATE FILE encountered operating system error (" + std::string(e.what()) +
                      ") while attempting to open or create the physical file '" + files[0].filename + "'.",
                  1802, 16, 4,
                  "CREATE DATABASE failed. Some file names listed could not be created. Check related errors.", st);
    }
    done(false, 0);
}

void Exec::runDropDatabase(Stmt& st) {
    for (auto& n : st.objs) {
        Database* d = engine.findDb(n.name);
        if (!d)
            raise(3701, 11, 1,
                  "Cannot drop the database '" + n.name +
                      "', because it does not exist or you do not have permission.");
        if (!mayDropDatabase(*d))
            raise(3701, 14, 1,
                  "Cannot drop the database '" + n.name +
                      "', because it does not exist or you do not have permission.");
        if (d->id <= 4)
            raise(3708, 16, 1, "Cannot drop the database '" + d->name + "' because it is a system database.");
        for (auto& [k, other] : engine.dbs_)
            if (other->sourceId == d->id)
                raise(3709, 16, 2,
                      "Cannot drop the database while the database snapshot \"" + other->name +
                          "\" refers to it. Drop that database first.");
        // a session ended by ALTER DATABASE ... WITH ROLLBACK IMMEDIATE is no longer in it, even
        // while its connection's thread has not closed it yet
        for (SessionImpl* other : engine.sessions_)
            if (engine.sameDbName(other->db, d->name) && !other->ended)
                raise(3702, 16, 4, "Cannot drop database \"" + d->name + "\" because it is currently in use.");
        lockDb(*d, true);
        for (SessionImpl* other : engine.sessions_)
            for (auto& u : other->undo)
                if (u.db == d) u.tableId = -1;
        engine.dropDb(d);
    }
    done(false, 0);
}

}  // namespace standin::sql::exec
