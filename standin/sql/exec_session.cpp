// Statements of the session: USE, SET, SET IDENTITY_INSERT, EXEC (sp_helpfile, sp_executesql),
// and transactions.
#include "exec_internal.h"

namespace standin::sql::exec {

void Exec::runUse(Stmt& st) {
    Database* d = engine.findDb(st.obj.name);
    if (!d)
        raise(911, 16, 1,
              "Database '" + st.obj.name + "' does not exist. Make sure that the name is entered correctly.",
              Abort::Batch);
    checkUse(*d);
    Item it;
    it.kind = Item::Kind::DatabaseChanged;
    it.oldDatabase = session.db;
    it.newDatabase = d->name;
    session.db = d->name;
    session.conv.collation = it.collation = engine.collationOf(d);
    out.push_back(std::move(it));
    message(5701, 0, 1, "Changed database context to '" + d->name + "'.", line(st));
    done(false, 0);
}

// SET DEADLOCK_PRIORITY LOW | NORMAL | HIGH | -10 .. 10.
static int deadlockPriority(const std::string& text) {
    std::string w = foldCase(text);
    if (w == "low") return -5;
    if (w == "high") return 5;
    if (w == "normal") return 0;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < -10 || n > 10)
        raise(102, 15, 1, "Incorrect syntax near '" + text + "'.", Abort::Batch);
    return static_cast<int>(n);
}

// Keeps the bit of @@OPTIONS of an ON/OFF option (ANSI_DEFAULTS stands for several).
void Exec::setOptionBit(const std::string& w, bool on) {
    static const std::pair<const char*, int> bits[] = {
        {"IMPLICIT_TRANSACTIONS", kImplicitTransactions},
        {"CURSOR_CLOSE_ON_COMMIT", kCursorCloseOnCommit},
        {"ANSI_WARNINGS", kAnsiWarnings},
        {"ANSI_PADDING", kAnsiPadding},
        {"ANSI_NULLS", kAnsiNulls},
        {"ARITHABORT", kArithAbort},
        {"ARITHIGNORE", kArithIgnore},
        {"QUOTED_IDENTIFIER", kQuotedIdentifier},
        {"NOCOUNT", kNoCount},
        {"ANSI_NULL_DFLT_ON", kAnsiNullDfltOn},
        {"ANSI_NULL_DFLT_OFF", kAnsiNullDfltOff},
        {"CONCAT_NULL_YIELDS_NULL", kConcatNullYieldsNull},
        {"NUMERIC_ROUNDABORT", kNumericRoundAbort},
        {"XACT_ABORT", kXactAbort},
        {"ANSI_DEFAULTS", kAnsiNulls | kAnsiNullDfltOn | kAnsiPadding | kAnsiWarnings | kCursorCloseOnCommit |
                              kImplicitTransactions | kQuotedIdentifier}};
    for (auto& [name, bit] : bits)
        if (w == name) session.optionBits = on ? session.optionBits | bit : session.optionBits & ~bit;
}

void Exec::runSet(Stmt& st) {
    if (!st.word.empty()) {
        const std::string& w = st.word;
        if (w == "TEXTSIZE")
            session.textSize = std::atoll(st.body.c_str());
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
        } else if (w == "LOCK_TIMEOUT")
            session.lockTimeout = std::max(-1, std::atoi(st.body.c_str()));
        else if (w == "DEADLOCK_PRIORITY")
            session.deadlockPriority = deadlockPriority(st.body);
        done(false, 0);
        return;
    }
    for (auto& w : st.words) {
        setOptionBit(w, st.flag);
        if (w == "NOCOUNT")
            session.nocount = st.flag;
        else if (w == "XACT_ABORT")
            session.xactAbort = st.flag;
        else if (w == "FMTONLY")
            session.fmtOnly = st.flag;
        else if (w == "IMPLICIT_TRANSACTIONS")
            session.implicitTransactions = st.flag;
        else if (w == "ANSI_WARNINGS")
            session.conv.ansiWarnings = st.flag;
        else if (w == "ANSI_DEFAULTS") {
            session.conv.ansiWarnings = st.flag;
            session.implicitTransactions = st.flag;
        }
    }
    done(false, 0);
}

void Exec::runIdentityInsert(Stmt& st) {
    Database* dp = nullptr;
    Table* t = findTable(st.obj, &dp);
    if (!t || !mayAlter(*dp, t->name))
        raise(1088, 16, 11,
              "Cannot find the object \"" + st.obj.text() +
                  "\" because it does not exist or you do not have permissions.");
    if (t->identityCol < 0)
        raise(8106, 16, 1,
              "Table '" + st.obj.text() + "' does not have the identity property. Cannot perform SET operation.");
    std::string f = dp->key(t->name);
    bool same = engine.sameDbName(session.identityDb, dp->name) && session.identityTable == f;
    if (st.flag) {
        if (!session.identityTable.empty() && !same)
            raise(8107, 16, 1,
                  "IDENTITY_INSERT is already ON for table '" + session.identityDisplay +
                      "'. Cannot perform SET operation for table '" + st.obj.text() + "'.");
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

void Exec::helpfile() {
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
        Row r{Value::string(f.name),
              Value::integer(f.fileid),
              Value::string(fn),
              f.log ? Value::null() : Value::string("PRIMARY"),
              Value::string(std::to_string(f.sizeKB) + " KB"),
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

void Exec::runExec(Stmt& st) {
    std::string name = cur().key(st.obj.name);
    bool sysSchema = st.obj.schema.empty() || sameName(st.obj.schema, "dbo") || sameName(st.obj.schema, "sys");
    if (sysSchema && name == "sp_helpfile") {
        helpfile();
        return;
    }
    if (sysSchema && (name == "sp_datatype_info" || name == "sp_datatype_info_90" || name == "sp_datatype_info_100")) {
        datatypeInfo(st, st.obj.name);
        return;
    }
    if (sysSchema && name == "sp_executesql") {
        executeSql(st);
        return;
    }
    Database* dp = nullptr;
    Module* m = findModule(st.obj, &dp);
    if (m && m->kind == "PROCEDURE")
        raise(50000, 16, 1, "The stand-in keeps procedure '" + m->name + "' but does not run procedures.");
    raise(2812, 16, 62, "Could not find stored procedure '" + st.obj.text() + "'.");
}

void Exec::executeSql(Stmt& st) {
    Scope none;
    Frame f{nullptr, nullptr, nullptr, &none};
    std::string text, decl;
    std::vector<std::pair<std::string, ExprPtr>> rest;
    size_t pos = 0;
    for (auto& [n, e] : st.args) {
        if (!e) {
            ++pos;
            continue;
        }
        if (engine.dbKey(n) == "@statement" || (n.empty() && pos == 0)) {
            bind(e.get(), &none);
            text = textArg(e.get(), f);
        } else if (engine.dbKey(n) == "@params" || (n.empty() && pos == 1)) {
            bind(e.get(), &none);
            decl = textArg(e.get(), f);
        } else
            rest.emplace_back(n, e);
        ++pos;
    }
    if (text.empty() && st.args.empty())
        raise(201, 16, 4,
              "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied.");
    std::vector<Param> inner;
    if (!decl.empty()) inner = parseDeclarationList(decl);
    for (size_t k = 0; k < rest.size(); ++k) {
        int idx = -1;
        if (!rest[k].first.empty()) {
            for (size_t i = 0; i < inner.size(); ++i)
                if (engine.dbKey(inner[i].name) == engine.dbKey(rest[k].first)) idx = static_cast<int>(i);
            if (idx < 0) raise(8145, 16, 2, rest[k].first + " is not a parameter for procedure sp_executesql.");
        } else
            idx = static_cast<int>(k);
        if (idx >= static_cast<int>(inner.size()))
            raise(8144, 16, 2, "Procedure or function sp_executesql has too many arguments specified.");
        bind(rest[k].second.get(), &none);
        Typed v = eval(rest[k].second.get(), f);
        inner[idx].value = v.v.isNull() ? Value::null() : convert(v.v, v.t, inner[idx].type, session.conv);
    }
    std::shared_ptr<Batch> b;
    try {
        b = engine.parsed(text);
    } catch (SqlError& e) {
        // A syntax error in the text ends that text only, as a compile error: the calling batch
        // goes on and XACT_ABORT does not roll back for it.
        message(e.msg.number, e.msg.cls, e.msg.state, e.msg.text, e.msg.line);
        Item d;
        d.kind = Item::Kind::Done;
        d.error = true;
        out.push_back(std::move(d));
        session.lastError = e.msg.number;
        return;
    }
    Exec sub(engine, session, inner, out);
    sub.batch = b.get();
    for (auto& stp : b->stmts) sub.run(*stp);
}

void Exec::runTran(Stmt& st) {
    if (st.kind == Stmt::BeginTran) {
        if (++session.tranCount == 1) {
            session.tranName = st.word;  // only the outermost transaction's name counts
            session.savepoints.clear();
            transactionChanged(Item::Kind::TransactionBegan);
        }
    } else if (st.kind == Stmt::SaveTran) {
        if (session.tranCount == 0)
            raise(628, 16, 0, "Cannot issue SAVE TRANSACTION when there is no active transaction.");
        session.savepoints.emplace_back(st.word, session.undo.size());
    } else if (st.kind == Stmt::CommitTran) {
        if (session.tranCount == 0)
            raise(3902, 16, 1, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        if (--session.tranCount == 0) {
            session.undo.clear();
            transactionChanged(Item::Kind::TransactionCommitted);
        }
    } else {
        if (session.tranCount == 0)
            raise(3903, 16, 1, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        if (!st.word.empty() && st.word != session.tranName) {
            // To a savepoint: the latest of that name (names compare exactly, as SQL Server compares
            // transaction names whatever the collation). The transaction stays open, later
            // savepoints go, this one stays.
            auto& sp = session.savepoints;
            auto it = std::find_if(sp.rbegin(), sp.rend(), [&](const auto& p) { return p.first == st.word; });
            if (it == sp.rend() || it->second > session.undo.size())
                raise(6401, 16, 1,
                      "Cannot roll back " + st.word + ". No transaction or savepoint of that name was found.");
            engine.undoTo(session, it->second);
            sp.erase(it.base(), sp.end());
            done(false, 0);
            return;
        }
        engine.undoTo(session, 0);
        session.tranCount = 0;
        transactionChanged(Item::Kind::TransactionRolledBack);
    }
    done(false, 0);
}

}  // namespace standin::sql::exec
