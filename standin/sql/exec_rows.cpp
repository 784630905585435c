// Row changes with SQL Server's rules: INSERT, UPDATE and DELETE, identity values, unique keys,
// foreign keys and checks; the encoded keys of the unique maps.
#include "exec_internal.h"

namespace standin::sql {

// Builds one string from the values of the given columns, in the given order, so that rows can be
// compared and looked up by a single key. Two keys are comparable only if both were built with
// corresponding columns in the same order. Without a table, collation 0 is used for each column.
std::string encodeKey(const Row& r, const std::vector<int>& cols, const Table* t) {
    std::string k;
    for (int c : cols) exec::appendKey(k, r[c], t ? t->columnCollation(c) : 0);
    return k;
}

// One NULL among the columns is enough. Foreign key checks use this to leave out rows whose key is
// incomplete, as SQL does not check such a reference.
bool keyHasNull(const Row& r, const std::vector<int>& cols) {
    for (int c : cols)
        if (r[c].isNull()) return true;
    return false;
}

// Text for the duplicate key messages, with the values in key order and separated by a comma and a
// blank.
std::string keyDisplay(const Row& r, const std::vector<int>& cols, const Table& t) {
    std::string s;
    for (size_t k = 0; k < cols.size(); ++k) {
        if (k) s += ", ";
        s += displayValue(r[cols[k]], t.cols[cols[k]].type);
    }
    return s;
}

}  // namespace standin::sql

namespace standin::sql::exec {

void Exec::logInsert(Database& d, Table& t, int64_t rowid) {
    // Undoing an insert needs just the row's id, so the old row stays empty. Nothing is logged
    // while the database is replaying.
    if (!d.replaying) session.undo.push_back(Undo{Undo::Inserted, &d, t.objectId, rowid, {}});
}

// Brings a value to the column's type, moving it unchanged where that cannot alter it and calling
// convert for the rest. NULL passes through whatever the column allows; checkRow is what refuses
// it.
Value Exec::convertForColumn(const Typed& v, Table& t, int c) {
    const TypeInfo& ct = t.cols[c].type;
    if (v.v.isNull()) return Value::null();
    // The declared type and the kind actually stored must both agree before a shortcut is taken.
    if (v.t.type == ct.type && v.v.kind == kindOf(ct.type)) {
        // the same type: only lengths, precision and scale may need checking
        if (isString(ct.type)) {
            // narrow text moves as it is only into the same single-byte code page
            if (!isUnicode(ct.type)) {
                // A collation of 0 means the session's. Bytes of one code page mean other
                // characters in another, so a difference forces a conversion. A UTF-8 target
                // (65001) is converted even if the source is UTF-8 too.
                int from = CollationById(v.t.collation ? v.t.collation : session.conv.collation).codePage;
                int to = CollationById(ct.collation ? ct.collation : session.conv.collation).codePage;
                if (from != to || to == 65001) return convert(v.v, v.t, ct, session.conv);
            }
            // A max column takes text of any length as it is.
            if (ct.length < 0 && ct.type != Type::Char && ct.type != Type::NChar) return v.v;
            // varchar(10) into varchar(20) moves unchanged, varchar(30) into varchar(20) goes to
            // convert. A source of max length, being negative, is converted as well. So are the
            // fixed-length types, whose stored form depends on the column's length.
            if (v.t.length >= 0 && v.t.length <= ct.length && ct.type != Type::Char && ct.type != Type::NChar)
                return v.v;
        } else if (!isExactNumeric(ct.type) && ct.type != Type::DateTime2)
            return v.v;
    }
    return convert(v.v, v.t, ct, session.conv);
}

void Exec::constraintError(int number, const std::string& text) {
    // Conflicts with a constraint (547) are reported with severity 16 and state 0, other numbers
    // with severity 14 and state 1.
    raise(number, number == 547 ? 16 : 14, number == 547 ? 0 : 1, text);
}

// Tests a complete row before it is stored: first NULLs, then the CHECK constraints.
// skipConstraints turns off the second part only, so a bulk load without constraint checks still
// cannot put NULL into a column that forbids it.
void Exec::checkRow(Database& d, Table& t, const Row& row, const char* verb) {
    for (size_t c = 0; c < t.cols.size(); ++c)
        if (row[c].isNull() && !t.cols[c].type.nullable)
            raise(515, 16, 2,
                  "Cannot insert the value NULL into column '" + t.cols[c].name + "', table '" + fullName(d, t) +
                      "'; column does not allow nulls. " + std::string(verb) + " fails.");
    if (!t.checks.empty() && !skipConstraints) {
        Scope sc;
        Src src;
        src.name = t.name;
        // The expressions are evaluated here without a bind, so they must already carry slots that
        // match the table's column order, starting at 0.
        for (auto& c : t.cols) src.cols.push_back(Column{c.name, c.type});
        sc.srcs.push_back(&src);
        sc.offsets.push_back(0);
        sc.width = static_cast<int>(t.cols.size());
        for (auto& ck : t.checks) {
            if (!ck.enabled) continue;
            Frame f{&row, nullptr, nullptr, &sc};
            // Only false is a conflict. With CHECK (qty > 0) a NULL qty makes the condition
            // unknown and the row is accepted, unlike in matching, where unknown excludes a row.
            if (truth(ck.expr.get(), f) == 0)
                constraintError(
                    547, "The " + std::string(verb) + " statement conflicted with the CHECK constraint \"" + ck.name +
                             "\". The conflict occurred in database \"" + d.name + "\", table \"dbo." + t.name + "\"" +
                             (ck.singleCol >= 0 ? ", column '" + t.cols[ck.singleCol].name + "'" : "") + ".");
        }
    }
}

// Each unique key has a map from encoded key to row id, so a duplicate is found without a scan.
// self is the row being updated, which may keep its own key; insertRow passes -1 because the new
// row is not stored yet. NULLs get no exemption here.
void Exec::checkUnique(Table& t, const Row& row, int64_t self) {
    for (auto& k : t.keys) {
        if (!k.unique) continue;
        auto it = k.map.find(encodeKey(row, k.cols, &t));
        if (it == k.map.end() || it->second == self) continue;
        std::string obj = "dbo." + t.name;
        // A unique index and a constraint report the same conflict under different numbers, 2601
        // and 2627.
        if (k.kind == KeyDef::Index)
            raise(2601, 14, 1,
                  "Cannot insert duplicate key row in object '" + obj + "' with unique index '" + k.name +
                      "'. The duplicate key value is (" + keyDisplay(row, k.cols, t) + ").");
        raise(2627, 14, 1,
              std::string("Violation of ") + (k.kind == KeyDef::Primary ? "PRIMARY KEY" : "UNIQUE KEY") +
                  " constraint '" + k.name + "'. Cannot insert duplicate key in object '" + obj +
                  "'. The duplicate key value is (" + keyDisplay(row, k.cols, t) + ").");
    }
}

// Finds the unique key of the parent that covers exactly the referenced columns, in whatever order
// the key lists them, and gives the child's columns in the key's order. If the foreign key (a, b)
// refers to (y, x) and the key is on (x, y), x is at position 1 and yields b, then y yields a, so
// childOrder is (b, a). childOrder is written on success only.
KeyDef* Exec::referencedKey(Table& p, const ForeignKeyDef& fk, std::vector<int>* childOrder) {
    for (auto& k : p.keys) {
        if (!k.unique || k.cols.size() != fk.refCols.size()) continue;
        std::vector<int> order;
        for (int kc : k.cols) {
            auto pos = std::find(fk.refCols.begin(), fk.refCols.end(), kc);
            if (pos == fk.refCols.end()) break;
            order.push_back(fk.cols[pos - fk.refCols.begin()]);
        }
        // A shorter list means the loop stopped at a key column that the foreign key does not
        // refer to.
        if (order.size() != k.cols.size()) continue;
        if (childOrder) *childOrder = order;
        return &k;
    }
    return nullptr;
}

// Called once the row is stored, so that in a table referring to itself a row may point to its own
// key.
void Exec::checkForeignKeys(Database& d, Table& t, const Row& row, const char* verb) {
    if (skipConstraints) return;
    for (auto& fk : t.fks) {
        if (!fk.enabled) continue;
        if (keyHasNull(row, fk.cols)) continue;
        auto pit = d.tables.find(fk.refTable);
        if (pit == d.tables.end()) continue;
        Table& p = *pit->second;
        std::vector<int> order;
        KeyDef* k = referencedKey(p, fk, &order);
        if (!k) continue;
        // The child's values are encoded in the order of the parent's key; in the foreign key's
        // own order the lookup would miss whenever the two orders differ.
        if (k->map.count(encodeKey(row, order, &t))) continue;
        constraintError(547, "The " + std::string(verb) + " statement conflicted with the FOREIGN KEY constraint \"" +
                                 fk.name + "\". The conflict occurred in database \"" + d.name + "\", table \"dbo." +
                                 p.name + "\"" +
                                 (fk.refCols.size() == 1 ? ", column '" + p.cols[fk.refCols[0]].name + "'" : "") + ".");
    }
}

// The opposite direction of checkForeignKeys: looks for child rows that still refer to parent rows
// about to change or go. It raises on the first one found and changes nothing itself.
void Exec::checkReferences(Database& d, Table& t, const std::vector<const Row*>& oldRows,
                           const std::unordered_set<int64_t>& leaving, const char* verb) {
    for (auto& [name, c] : d.tables) {
        for (auto& fk : c->fks) {
            if (!fk.enabled || fk.refTable != d.key(t.name)) continue;
            // On DELETE, foreign keys with an action have been handled by deleteRows before this
            // call. For an UPDATE each enabled foreign key is checked, whatever its delete action.
            if (std::string(verb) == "DELETE" && fk.onDelete != "NO ACTION") continue;
            std::vector<int> order;
            if (!referencedKey(t, fk, &order)) continue;
            // encoded keys of the parent's referenced columns, in the FK's column order
            std::unordered_set<std::string> wanted;
            // Parent columns and child columns are both taken in the foreign key's order, so
            // position by position they correspond and the encoded strings can be compared.
            for (const Row* r : oldRows)
                if (!keyHasNull(*r, fk.refCols)) wanted.insert(encodeKey(*r, fk.refCols, &t));
            // Saves the scan below, which reads the whole child table because foreign key columns
            // have no map to look in.
            if (wanted.empty()) continue;
            for (auto& [rid, cr] : c->rows) {
                // In a table that refers to itself, rows deleted by the same statement do not hold
                // each other back: a parent and its child can go together.
                if (c.get() == &t && leaving.count(rid)) continue;
                if (keyHasNull(cr, fk.cols) || !wanted.count(encodeKey(cr, fk.cols, c.get()))) continue;
                // still referenced unless another parent row keeps the same key
                constraintError(547,
                                "The " + std::string(verb) + " statement conflicted with the REFERENCE constraint \"" +
                                    fk.name + "\". The conflict occurred in database \"" + d.name + "\", table \"dbo." +
                                    c->name + "\"" +
                                    (fk.cols.size() == 1 ? ", column '" + c->cols[fk.cols[0]].name + "'" : "") + ".");
            }
        }
    }
}

// Hands out the next identity value: the seed for a table that has not used one, then current plus
// increment. The state is stored at once and no undo record is written here, so a row refused
// afterwards has still used up its number.
int64_t Exec::nextIdentity(Database& d, Table& t) {
    const TypeInfo& it = t.cols[t.identityCol].type;
    // Computed in 128 bits so that a step past the 64-bit limits shows up in the range test
    // instead of overflowing.
    __int128 v = t.fresh ? (__int128)t.seed : (__int128)t.current + t.increment;
    __int128 lo = INT64_MIN, hi = INT64_MAX;
    if (it.type == Type::Int) {
        lo = INT32_MIN;
        hi = INT32_MAX;
    } else if (it.type == Type::SmallInt) {
        lo = -32768;
        hi = 32767;
    } else if (it.type == Type::TinyInt) {
        // For a tinyint at 255 with increment 1, v is 256 and error 8115 follows; current stays at
        // 255.
        lo = 0;
        hi = 255;
    } else if (isExactNumeric(it.type)) {
        // The counter itself is a 64-bit integer, so a decimal identity column ends at that range
        // even if its precision allows more.
        lo = -(__int128)INT64_MAX;
        hi = INT64_MAX;
    }
    if (v < lo || v > hi)
        raise(8115, 16, 1, "Arithmetic overflow error converting IDENTITY to data type " + typeName(it) + ".");
    t.current = static_cast<int64_t>(v);
    t.fresh = false;
    putIdentity(d, t);
    return t.current;
}

void Exec::noteExplicitIdentity(Database& d, Table& t, int64_t v) {
    // The counter moves only in the direction of the increment. With increment 1 and current at
    // 10, an explicit 50 makes the next value 51, while an explicit 5 changes nothing. In a fresh
    // table any value is taken, and the next one follows it rather than the seed.
    if (t.fresh || (t.increment > 0 ? v > t.current : v < t.current)) {
        t.current = v;
        t.fresh = false;
        putIdentity(d, t);
    }
}

// The common way into a table for INSERT and bulk loads. The row must be complete and converted
// already. Checks that need just the row and the key maps come before it is stored; the foreign
// key check comes after.
int64_t Exec::insertRow(Database& d, Table& t, Row row, bool identityGiven) {
    if (!replayDb && engine.isDeadlockRow(t, row)) throw EngineImpl::deadlockError(session);
    checkRow(d, t, row, "INSERT");
    checkUnique(t, row, -1);
    int64_t rowid = t.nextRowid;
    engine.rawInsert(d, t, rowid, std::move(row));
    // Logged before the foreign keys are checked: if that check raises, the row is already in the
    // table and this record is what allows it to be taken out.
    logInsert(d, t, rowid);
    checkForeignKeys(d, t, t.rows[rowid], "INSERT");
    if (t.identityCol >= 0) {
        const Value& iv = t.rows[rowid][t.identityCol];
        // A decimal is held as an integer and a scale, so 4200 with scale 2 gives 42.
        int64_t v = iv.kind == Value::Kind::Decimal ? static_cast<int64_t>(iv.dec / p10(iv.scale)) : iv.i;
        // Generated values have already moved the counter in nextIdentity, so only explicit ones
        // are noted.
        if (identityGiven) noteExplicitIdentity(d, t, v);
        // Set for generated and explicit values alike, as a decimal of scale 0.
        session.lastIdentity = Value::decimal(v, 0);
    }
    return rowid;
}

// The session remembers a single table, so IDENTITY_INSERT is on for at most one at a time.
// identityTable holds the folded name, so it is compared with the key and not with the name as
// written.
bool Exec::identityInsertOn(Database& d, Table& t) {
    return !session.identityTable.empty() && engine.sameDbName(session.identityDb, d.name) &&
           session.identityTable == d.key(t.name);
}

// Gives the columns of a new row that no value was given for their identity or default value
// (the others stay NULL): what INSERT and a bulk load do alike.
void Exec::fillUngivenColumns(Database& d, Table& t, Row& row, const std::vector<bool>& given) {
    for (size_t c = 0; c < t.cols.size(); ++c) {
        if (given[c]) continue;
        // The identity column is tested first, so it gets a number even if it also has a default.
        if (static_cast<int>(c) == t.identityCol) {
            int64_t v = nextIdentity(d, t);
            // The stored kind must suit the column's type: a numeric identity column holds
            // decimals, an int column integers.
            row[c] = kindOf(t.cols[c].type.type) == Value::Kind::Decimal ? Value::decimal(v, 0) : Value::integer(v);
        } else if (t.cols[c].def) {
            // A default is evaluated without a row and with an empty scope, so it cannot refer to
            // other columns.
            Scope none;
            Frame f{nullptr, nullptr, nullptr, &none};
            Typed v = eval(t.cols[c].def.get(), f);
            row[c] = convertForColumn(v, t, static_cast<int>(c));
        }
    }
}

// Works in three stages: decide which column each value goes to, collect all source rows, then
// convert, complete and insert them one by one. Errors in names, counts or the source thus come up
// before the first row is stored.
void Exec::runInsert(Stmt& st) {
    Database* dp = nullptr;
    Table& t = requireTable(st.obj, &dp);
    requireObjectRight(*dp, t.name, "INSERT");
    Database& d = *dp;
    lockDb(d, true);
    // target[k] is the column that takes the k-th value of each source row.
    std::vector<int> target;
    if (!st.cols.empty()) {
        std::vector<bool> seen(t.cols.size(), false);
        for (auto& n : st.cols) {
            int c = t.column(n);
            if (c < 0) raise(207, 16, 1, "Invalid column name '" + n + "'.", Abort::Batch);
            if (seen[c])
                raise(264, 16, 1,
                      "The column name '" + t.cols[c].name +
                          "' is specified more than once in the SET clause or column list of an INSERT. A column "
                          "cannot be assigned more than one value in the same clause. Modify the clause to make sure "
                          "that a column is updated only once. If this statement updates or inserts columns into a "
                          "view, column aliasing can conceal the duplication in your code.",
                      Abort::Batch);
            seen[c] = true;
            target.push_back(c);
        }
    } else {
        // Without a column list the values fill the columns in table order with the identity
        // column left out: for (id identity, a, b) target is 1, 2.
        for (size_t c = 0; c < t.cols.size(); ++c)
            if (static_cast<int>(c) != t.identityCol) target.push_back(static_cast<int>(c));
    }
    bool idOn = identityInsertOn(d, t);
    bool identityGiven = t.identityCol >= 0 && std::find(target.begin(), target.end(), t.identityCol) != target.end();
    if (identityGiven && !idOn)
        raise(544, 16, 1,
              "Cannot insert explicit value for identity column in table '" + t.name +
                  "' when IDENTITY_INSERT is set to OFF.");
    // With IDENTITY_INSERT on, the value must be given. The error depends on whether a column list
    // was written, because without one the identity column can never be a target.
    if (idOn && t.identityCol >= 0 && !identityGiven) {
        if (st.cols.empty())
            raise(8101, 16, 1,
                  "An explicit value for the identity column in table '" + fullName(d, t) +
                      "' can only be specified when a column list is used and IDENTITY_INSERT is ON.");
        raise(545, 16, 1,
              "Explicit value must be specified for identity column in table '" + t.name +
                  "' either when IDENTITY_INSERT is set to ON or when a replication user is inserting into a NOT FOR "
                  "REPLICATION identity column.");
    }
    // the source rows
    std::vector<std::vector<Typed>> source;
    std::vector<std::vector<bool>> useDefault;
    if (st.defaultValues) {
        // DEFAULT VALUES is one row without values; with no targets, fillUngivenColumns sees each
        // column as not given.
        source.emplace_back();
        target.clear();
    } else if (st.select) {
        // The query runs to its end before anything is inserted, so INSERT ... SELECT from the
        // same table does not read its own new rows.
        Result r = runSelect(*st.select, nullptr, nullptr, false);
        if (r.cols.size() != target.size()) {
            if (st.cols.empty())
                raise(213, 16, 1, "Column name or number of supplied values does not match table definition.",
                      Abort::Batch);
            if (r.cols.size() < target.size())
                raise(120, 15, 1,
                      "The select list for the INSERT statement contains fewer items than the insert list. The number "
                      "of SELECT values must match the number of INSERT columns.",
                      Abort::Batch);
            raise(121, 15, 1,
                  "The select list for the INSERT statement contains more items than the insert list. The number of "
                  "SELECT values must match the number of INSERT columns.",
                  Abort::Batch);
        }
        for (auto& row : r.rows) {
            std::vector<Typed> vals;
            vals.reserve(row.size());
            for (size_t k = 0; k < row.size(); ++k) vals.push_back(Typed{std::move(row[k]), r.cols[k].type});
            source.push_back(std::move(vals));
        }
    } else {
        // The number of values is compared for all rows before any expression is evaluated, so a
        // wrong count in the last row is reported before an evaluation error in the first.
        for (auto& exprs : st.values) {
            if (exprs.size() != target.size()) {
                if (st.cols.empty())
                    raise(213, 16, 1, "Column name or number of supplied values does not match table definition.",
                          Abort::Batch);
                if (exprs.size() > target.size())
                    raise(110, 15, 1,
                          "There are fewer columns in the INSERT statement than values specified in the VALUES clause. "
                          "The number of values in the VALUES clause must match the number of columns specified in the "
                          "INSERT statement.",
                          Abort::Batch);
                raise(109, 15, 1,
                      "There are more columns in the INSERT statement than values specified in the VALUES clause. The "
                      "number of values in the VALUES clause must match the number of columns specified in the INSERT "
                      "statement.",
                      Abort::Batch);
            }
        }
        Scope none;
        for (auto& exprs : st.values) {
            std::vector<Typed> vals;
            std::vector<bool> defs;
            for (auto& e : exprs) {
                // A null expression stands for the word DEFAULT. An empty value is stored in its
                // place to keep the positions in step with target, and the flag beside it makes
                // the insert loop skip it.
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
    // With FMTONLY the statement has been checked and its source read, but no row is written and
    // rowcount keeps its value.
    if (session.fmtOnly) {
        done(true, 0);
        return;
    }
    int64_t count = 0;
    for (size_t r = 0; r < source.size(); ++r) {
        Row row(t.cols.size());
        std::vector<bool> given(t.cols.size(), false);
        for (size_t k = 0; k < target.size(); ++k) {
            int c = target[k];
            // useDefault is filled for VALUES only, in parallel with source; for the other sources
            // it is empty and must not be indexed. A skipped column stays not given and receives
            // its default or identity value below.
            if (!useDefault.empty() && useDefault[r][k]) continue;
            row[c] = convertForColumn(source[r][k], t, c);
            given[c] = true;
        }
        fillUngivenColumns(d, t, row, given);
        // Rows go in one at a time, so an error in the third leaves the first two in the table
        // with their undo records.
        insertRow(d, t, std::move(row), identityGiven);
        ++count;
    }
    session.rowcount = count;
    done(true, count);
}

// INSERT BULK: the table and its columns must exist; the rows come in the next message.
void Exec::runInsertBulk(Stmt& st) {
    Database* dp = nullptr;
    Table& t = requireTable(st.obj, &dp);
    requireObjectRight(*dp, t.name, "INSERT");
    for (auto& n : st.cols)
        if (t.column(n) < 0) raise(207, 16, 1, "Invalid column name '" + n + "'.", Abort::Batch);
    // The session keeps its own copy of the statement, because it is needed after this one has
    // ended. With FMTONLY no load is left pending.
    if (!session.fmtOnly) session.pendingBulk = std::make_shared<Stmt>(st);
    done(false, 0);
}

// The rows of a bulk load, inserted as INSERT inserts them. Without KEEPIDENTITY (or IDENTITY_INSERT) an identity
// column's values are replaced by new ones, without KEEP_NULLS a NULL in a column with a default
// takes the default, and without CHECK_CONSTRAINTS CHECK and FOREIGN KEY constraints are not checked.
void Exec::runBulkRows(Stmt& st) {
    // bulkColumns and bulkRows are dereferenced without a test, so both must be set before this is
    // called.
    Database* dp = nullptr;
    Table& t = requireTable(st.obj, &dp);
    Database& d = *dp;
    lockDb(d, true);
    auto has = [&](const char* option) {
        return std::find(st.words.begin(), st.words.end(), option) != st.words.end();
    };
    // SET IDENTITY_INSERT ON keeps the values too (freebcp -E sends it instead of KEEPIDENTITY)
    const bool keepIdentity = has("KEEPIDENTITY") || identityInsertOn(d, t), keepNulls = has("KEEP_NULLS");
    const std::vector<Param>& cols = *bulkColumns;
    std::vector<int> target;
    // The columns sent decide the order of the values; each is matched to the table by name.
    for (auto& c : cols) {
        int k = t.column(c.name);
        if (k < 0) raise(207, 16, 1, "Invalid column name '" + c.name + "'.", Abort::Batch);
        target.push_back(k);
    }
    bool identityGiven =
        keepIdentity && t.identityCol >= 0 && std::find(target.begin(), target.end(), t.identityCol) != target.end();
    int64_t count = 0;
    for (const auto& values : *bulkRows) {
        Row row(t.cols.size());
        std::vector<bool> given(t.cols.size(), false);
        // A row may bring fewer values than there are columns. The remaining ones count as not
        // given and are completed like omitted columns of an INSERT.
        for (size_t k = 0; k < target.size() && k < values.size(); ++k) {
            int c = target[k];
            // Leaving the column as not given is what makes fillUngivenColumns draw a new number.
            if (c == t.identityCol && !keepIdentity) continue;
            if (values[k].isNull() && !keepNulls && t.cols[c].def) continue;
            // The value's type is the one declared for the bulk column; convertForColumn takes it
            // from there to the table's type.
            row[c] = convertForColumn(Typed{values[k], cols[k].type}, t, c);
            given[c] = true;
        }
        fillUngivenColumns(d, t, row, given);
        insertRow(d, t, std::move(row), identityGiven);
        ++count;
    }
    session.rowcount = count;
    done(true, count);
}

// Describes a table as the single source of a scope, with slots equal to column positions. The
// scope keeps a pointer to src, so the caller's src must outlive it, and it must come in empty
// because columns are appended.
Scope Exec::tableScope(Table& t, Src& src) {
    Scope sc;
    src.name = t.name;
    src.table = &t;
    src.caseSensitive = t.caseSensitive;
    for (auto& c : t.cols) src.cols.push_back(Column{c.name, c.type});
    sc.srcs.push_back(&src);
    sc.offsets.push_back(0);
    sc.width = static_cast<int>(t.cols.size());
    return sc;
}

// Collects the ids of the rows to change instead of changing them on the way, so callers can
// update or delete without disturbing this loop. TOP is evaluated once, before the first row, and
// without it limit stays -1, meaning no limit. TOP (0) stops before the first row.
std::vector<int64_t> Exec::matching(Table& t, Expr* where, Expr* top, Scope& sc) {
    std::vector<int64_t> ids;
    bind(where, &sc);
    int64_t limit = -1;
    if (top) {
        Frame f{nullptr, nullptr, nullptr, &sc};
        limit = intArg(top, f);
    }
    for (auto& [rid, row] : t.rows) {
        if (limit >= 0 && static_cast<int64_t>(ids.size()) >= limit) break;
        tick();
        Frame f{&row, nullptr, nullptr, &sc};
        // A condition that is unknown because of NULL does not select the row; it must be true.
        if (!where || truth(where, f) == 1) ids.push_back(rid);
    }
    return ids;
}

void Exec::runDelete(Stmt& st) {
    Database* dp = nullptr;
    Table& t = requireTable(st.obj, &dp);
    requireObjectRight(*dp, t.name, "DELETE");
    Database& d = *dp;
    lockDb(d, true);
    Src src;
    Scope sc = tableScope(t, src);
    std::vector<int64_t> ids = matching(t, st.where.get(), st.top.get(), sc);
    if (session.fmtOnly) {
        done(true, 0);
        return;
    }
    deleteRows(d, t, ids, 0);
    // Counts the rows the statement itself selected; rows removed or changed through foreign key
    // actions are not included.
    session.rowcount = static_cast<int64_t>(ids.size());
    done(true, session.rowcount);
}

// First applies the actions of foreign keys that refer to these rows, then checks the references
// that remain, then removes the rows. Deleting an order whose lines cascade thus removes the lines
// through a nested call before the order itself. Each change gets an undo record.
void Exec::deleteRows(Database& d, Table& t, const std::vector<int64_t>& ids, int depth) {
    if (ids.empty()) return;
    // The statement's own call has depth 0 and each cascade adds one, so this also ends a chain
    // that never comes to rest.
    if (depth > 32)
        raise(217, 16, 1, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).");
    std::unordered_set<int64_t> leaving(ids.begin(), ids.end());
    std::vector<const Row*> old;
    for (int64_t id : ids) old.push_back(&t.rows[id]);
    for (auto& [name, c] : d.tables) {
        for (auto& fk : c->fks) {
            if (!fk.enabled || fk.refTable != d.key(t.name) || fk.onDelete == "NO ACTION") continue;
            std::unordered_set<std::string> wanted;
            for (const Row* r : old) wanted.insert(encodeKey(*r, fk.refCols, &t));
            // The affected child rows are collected first, since the actions below change the
            // table being walked.
            std::vector<int64_t> hit;
            for (auto& [rid, cr] : c->rows) {
                // Rows already on the way out need no action of their own.
                if (c.get() == &t && leaving.count(rid)) continue;
                if (!keyHasNull(cr, fk.cols) && wanted.count(encodeKey(cr, fk.cols, c.get()))) hit.push_back(rid);
            }
            if (fk.onDelete == "CASCADE") {
                deleteRows(d, *c, hit, depth + 1);
            } else {
                for (int64_t rid : hit) {
                    Row r = c->rows[rid];
                    for (int cc : fk.cols) {
                        // SET DEFAULT on a column without a default falls back to NULL.
                        if (fk.onDelete == "SET NULL" || !c->cols[cc].def)
                            r[cc] = Value::null();
                        else {
                            Scope none;
                            Frame f{nullptr, nullptr, nullptr, &none};
                            r[cc] = convertForColumn(eval(c->cols[cc].def.get(), f), *c, cc);
                        }
                    }
                    // The new values may break a rule of the child, such as NULL in a column that
                    // forbids it; the whole DELETE then fails.
                    checkRow(d, *c, r, "DELETE");
                    // Copied before the update, as the undo record needs the values that are about
                    // to be overwritten.
                    Row before = c->rows[rid];
                    engine.rawUpdate(d, *c, rid, r);
                    session.undo.push_back(Undo{Undo::Updated, &d, c->objectId, rid, std::move(before)});
                }
            }
        }
    }
    // Cascades may have removed some of these rows when the table refers to itself, so the
    // pointers are taken again from the rows still there.
    old.clear();
    for (int64_t id : ids) {
        auto it = t.rows.find(id);
        if (it != t.rows.end()) old.push_back(&it->second);
    }
    // Comes after the actions so that children already deleted or detached no longer count as
    // references.
    checkReferences(d, t, old, leaving, "DELETE");
    for (int64_t id : ids) {
        auto it = t.rows.find(id);
        if (it == t.rows.end()) continue;  // gone already through a cascade of its own table
        Row before = it->second;
        engine.rawDelete(d, t, id);
        session.undo.push_back(Undo{Undo::Deleted, &d, t.objectId, id, std::move(before)});
    }
}

// Computes and checks all new rows first, then looks for references to old keys, then writes, and
// at the end checks the foreign keys of the changed rows. Nothing is written until each new row
// has been computed.
void Exec::runUpdate(Stmt& st) {
    Database* dp = nullptr;
    Table& t = requireTable(st.obj, &dp);
    requireObjectRight(*dp, t.name, "UPDATE");
    Database& d = *dp;
    lockDb(d, true);
    Src src;
    Scope sc = tableScope(t, src);
    std::vector<std::pair<int, Expr*>> sets;
    for (auto& [name, e] : st.assignments) {
        int c = t.column(name);
        if (c < 0) raise(207, 16, 1, "Invalid column name '" + name + "'.", Abort::Batch);
        // Identity values cannot be changed by UPDATE, whether or not IDENTITY_INSERT is on.
        if (c == t.identityCol) raise(8102, 16, 1, "Cannot update identity column '" + t.cols[c].name + "'.");
        bind(e.get(), &sc);
        sets.emplace_back(c, e.get());
    }
    std::vector<int64_t> ids = matching(t, st.where.get(), st.top.get(), sc);
    if (session.fmtOnly) {
        done(true, 0);
        return;
    }
    std::vector<Row> newRows;
    for (int64_t id : ids) {
        const Row& old = t.rows[id];
        Row r = old;
        // Expressions read the old row while results go into the copy, so the order of assignments
        // does not matter: SET a = b, b = a swaps the two values.
        Frame f{&old, nullptr, nullptr, &sc};
        for (auto& [c, e] : sets) {
            if (e->kind == Expr::Func && e->name == "DEFAULT") continue;
            r[c] = convertForColumn(eval(e, f), t, c);
        }
        if (!replayDb && engine.isDeadlockRow(t, r)) throw EngineImpl::deadlockError(session);
        checkRow(d, t, r, "UPDATE");
        newRows.push_back(std::move(r));
    }
    // the old keys that disappear must not be referenced any more
    {
        // An update takes no row out of the table, so the set of leaving rows is empty.
        std::unordered_set<int64_t> none;
        std::vector<const Row*> changed;
        for (size_t k = 0; k < ids.size(); ++k) {
            const Row& old = t.rows[ids[k]];
            for (auto& key : t.keys)
                if (key.unique && encodeKey(old, key.cols, &t) != encodeKey(newRows[k], key.cols, &t)) {
                    changed.push_back(&old);
                    break;
                }
        }
        if (!changed.empty()) checkReferences(d, t, changed, none, "UPDATE");
    }
    for (size_t k = 0; k < ids.size(); ++k) {
        // The row's own id is passed so that an unchanged key is not taken for a duplicate of
        // itself.
        checkUnique(t, newRows[k], ids[k]);
        Row old = t.rows[ids[k]];
        engine.rawUpdate(d, t, ids[k], newRows[k]);
        session.undo.push_back(Undo{Undo::Updated, &d, t.objectId, ids[k], std::move(old)});
    }
    // Done after the last row is written, so a row may refer to a key that another row of the same
    // statement has just received.
    for (size_t k = 0; k < ids.size(); ++k) checkForeignKeys(d, t, t.rows[ids[k]], "UPDATE");
    session.rowcount = static_cast<int64_t>(ids.size());
    done(true, session.rowcount);
}

}  // namespace standin::sql::exec
