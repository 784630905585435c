// Reply items, the memory budget and the shutdown check of a statement, dispatch, running one
// statement, and the entry points of exec.h.
#include "exec_internal.h"

namespace standin::sql::exec {

void Exec::hold(const Row& r) {
    size_t bytes = sizeof(Row) + r.capacity() * sizeof(Value);
    for (const Value& v : r) bytes += v.s.capacity() > sizeof(std::string) ? v.s.capacity() : 0;
    held += bytes;
    if (engine.statementMemory_ && held > engine.statementMemory_) outOfMemory();
}

void Exec::outOfMemory() {
    raise(701, 17, 123, "There is insufficient system memory in resource pool 'default' to run this query.",
          Abort::Batch);
}

void Exec::tick() {
    if (engine.interrupted_.load(std::memory_order_relaxed))
        raise(6005, 14, 1, "SHUTDOWN is in progress.", Abort::Batch);
}

void Exec::done(bool counted, int64_t count) {
    Item it;
    it.kind = Item::Kind::Done;
    it.hasCount = counted && !session.nocount;
    it.count = count;
    out.push_back(std::move(it));
}

void Exec::transactionChanged(Item::Kind kind) {
    if (replayDb) return;
    Item it;
    it.kind = kind;
    out.push_back(std::move(it));
}

void Exec::message(int number, int cls, int state, const std::string& text, int line) {
    Item it;
    it.kind = Item::Kind::Message;
    it.message.number = number;
    it.message.cls = static_cast<uint8_t>(cls);
    it.message.state = static_cast<uint8_t>(state);
    it.message.text = text;
    it.message.line = line;
    out.push_back(std::move(it));
}

int Exec::line(const Stmt& st) const { return st.line; }

void Exec::twoErrors(int n1, int c1, int s1, const std::string& t1, int n2, int c2, int s2, const std::string& t2,
                     const Stmt& st) {
    message(n1, c1, s1, t1, line(st));
    raise(n2, c2, s2, t2);
}

void Exec::constraintFail(int n, int c, int st_, const std::string& t, const Stmt& st) {
    twoErrors(n, c, st_, t, 1750, 16, 0, "Could not create constraint or index. See previous errors.", st);
}

bool Exec::startsImplicitTransaction(const Stmt& st) {
    switch (st.kind) {
    case Stmt::Insert:
    case Stmt::BulkRows:
    case Stmt::Delete:
    case Stmt::Update:
    case Stmt::CreateTable:
    case Stmt::DropTable:
    case Stmt::AlterAddConstraints:
    case Stmt::AlterAddColumns:
    case Stmt::AlterCheckConstraint:
    case Stmt::AlterDropConstraint:
    case Stmt::CreateIndex:
    case Stmt::DropIndex:
    case Stmt::CreateView:
    case Stmt::CreateModule:
    case Stmt::DropModule: return true;
    case Stmt::Select: return st.select && st.select->hasFrom;
    default: return false;
    }
}

void Exec::dispatch(Stmt& st) {
    // a read-only database is read as any other
    if (!replayDb && startsImplicitTransaction(st) && st.kind != Stmt::Select) requireWritable(st);
    switch (st.kind) {
    case Stmt::Use: runUse(st); break;
    case Stmt::AlterDatabase: runAlterDatabase(st); break;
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
    case Stmt::InsertBulk: runInsertBulk(st); break;
    case Stmt::BulkRows: runBulkRows(st); break;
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
    case Stmt::BeginTran:
    case Stmt::CommitTran:
    case Stmt::RollbackTran:
    case Stmt::SaveTran: runTran(st); break;
    case Stmt::Print: {
        Scope none;
        bind(st.cond.get(), &none);
        Frame f{nullptr, nullptr, nullptr, &none};
        message(0, 0, 1, textArg(st.cond.get(), f), line(st));
        break;
    }
    case Stmt::CreateUser: runCreateUser(st); break;
    case Stmt::DropUser: runDropUser(st); break;
    case Stmt::AlterRole: runAlterRole(st); break;
    case Stmt::Permission: runPermission(st); break;
    case Stmt::Noop: done(false, 0); break;
    }
}

bool Exec::terminatesStatement(int n) {
    return n == 2627 || n == 2601 || n == 515 || n == 547 || n == 8152 || n == 8115 || n == 242 || n == 220 ||
           n == 8134 || n == 512 || n == 1505 || n == 8102;
}

bool Exec::endsTransaction(int n) { return n == 1205; }

void Exec::lockDb(Database& d, bool write) {
    if (replayDb || noLocks) return;
    engine.lockDatabase(session, d, write);
}

void Exec::dispatchWaiting(Stmt& st, size_t mark) {
    const size_t outMark = out.size();
    for (;;) {
        try {
            dispatch(st);
            return;
        } catch (LockWait& w) {
            engine.undoTo(session, mark);
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(outMark), out.end());
            held = 0;
            engine.waitForLock(session, w.db);
        }
    }
}

void Exec::run(Stmt& st) {
    size_t mark = session.undo.size();
    held = 0;
    // Outside a transaction the locks a statement took are freed when it ends, however it ends.
    struct Release {
        Exec& x;
        ~Release() {
            if (x.session.tranCount == 0 && !x.replayDb) x.engine.releaseLocks(x.session);
        }
    } release{*this};
    if (session.implicitTransactions && session.tranCount == 0 && !replayDb && startsImplicitTransaction(st)) {
        session.tranCount = 1;
        session.tranName.clear();
        session.savepoints.clear();
        transactionChanged(Item::Kind::TransactionBegan);
    }
    try {
        try {
            dispatchWaiting(st, mark);
        } catch (const std::bad_alloc&) {
            outOfMemory();
        }
        if (st.kind != Stmt::If && st.kind != Stmt::Block && st.kind != Stmt::Exec) session.lastError = 0;
    } catch (SqlError& e) {
        engine.undoTo(session, mark);
        if (e.msg.number == 3621) {
            message(3621, 0, 0, e.msg.text, line(st));
        } else {
            message(e.msg.number, e.msg.cls, e.msg.state, e.msg.text,
                    e.abort == Abort::Compile ? e.msg.line : line(st));
            if (terminatesStatement(e.msg.number)) message(3621, 0, 0, "The statement has been terminated.", line(st));
        }
        // XACT_ABORT rolls back at a run-time error; a compile error leaves the transaction alone
        bool rollsBack = (session.xactAbort && e.abort != Abort::Compile) || endsTransaction(e.msg.number);
        rollsBack = rollsBack && session.tranCount > 0 && !replayDb;
        if (rollsBack) {
            engine.undoTo(session, 0);
            session.tranCount = 0;
            transactionChanged(Item::Kind::TransactionRolledBack);
        }
        Item d;
        d.kind = Item::Kind::Done;
        d.error = true;
        out.push_back(std::move(d));
        session.lastError = e.msg.number;
        if (rollsBack) throw BatchStop{};
        if (e.abort != Abort::Statement || session.xactAbort) throw BatchStop{};
    } catch (BatchStop&) {
        throw;
    } catch (WaitCancelled&) {
        // the client cancelled while the statement waited: as at a time-out of SQL Server's
        // clients, the batch ends, and with XACT_ABORT on the transaction is rolled back
        engine.undoTo(session, mark);
        if (session.xactAbort && session.tranCount > 0 && !replayDb) {
            engine.undoTo(session, 0);
            session.tranCount = 0;
            transactionChanged(Item::Kind::TransactionRolledBack);
        }
        throw BatchStop{};
    } catch (std::exception& e) {
        // a fault of the engine itself: undo the statement and stop the batch
        engine.undoTo(session, mark);
        message(8630, 16, 1,
                std::string("Internal Query Processor Error: The query processor encountered an unexpected error "
                            "during execution (") +
                    e.what() + ").",
                line(st));
        Item d;
        d.kind = Item::Kind::Done;
        d.error = true;
        out.push_back(std::move(d));
        session.lastError = 8630;
        throw BatchStop{};
    }
    if (session.tranCount == 0 && !replayDb) {
        session.undo.clear();
        session.tranName.clear();
        session.savepoints.clear();
    }
}

}  // namespace standin::sql::exec

namespace standin::sql {

using exec::BatchStop;
using exec::Exec;

void runBatch(EngineImpl& e, SessionImpl& s, const Batch& b, const std::vector<Param>& params, std::vector<Item>& out) {
    Exec x(e, s, params, out);
    x.batch = &b;
    try {
        for (auto& st : b.stmts) x.run(*st);
    } catch (BatchStop&) {}
}

void runBulkRows(EngineImpl& e, SessionImpl& s, Stmt& rows, const std::vector<Param>& columns,
                 const std::vector<std::vector<Value>>& values, std::vector<Item>& out) {
    std::vector<Param> none;
    Exec x(e, s, none, out);
    x.bulkColumns = &columns;
    x.bulkRows = &values;
    x.skipConstraints = std::find(rows.words.begin(), rows.words.end(), "CHECK_CONSTRAINTS") == rows.words.end();
    try {
        x.run(rows);
    } catch (BatchStop&) {}
}

void describeBatch(EngineImpl& e, SessionImpl& s, const Batch& b, const std::vector<Param>& params,
                   std::vector<Item>& out) {
    Exec x(e, s, params, out);
    x.batch = &b;
    x.noLocks = true;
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
        } catch (SqlError&) {}
    }
}

}  // namespace standin::sql
