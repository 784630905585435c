// The engine object: the databases of the data folder, sessions, the cache of parsed statement
// texts, transactions and the moments at which changes are committed to the SQLite files.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "engine_impl.h"
#include "exec.h"
#include "storage.h"

namespace standin {

std::unique_ptr<Engine> Engine::open(const std::string& dataDir, const std::string& masterFile) {
    auto e = std::make_unique<sql::EngineImpl>(dataDir, masterFile);
    e->load();
    return e;
}

}  // namespace standin

namespace standin::sql {

std::string nowText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

namespace {

SessionImpl& impl(Session& s) { return static_cast<SessionImpl&>(s); }

// SQL Server's text of error 701, for a statement or a bulk load that ran out of memory.
const char kOutOfMemory[] = "There is insufficient system memory in resource pool 'default' to run this query.";

}  // namespace

SessionImpl::~SessionImpl() {
    if (engine) engine->sessionClosed(this);
}

EngineImpl::EngineImpl(std::string dataDir, std::string masterFile)
    : dataDir_(std::move(dataDir)), masterFile_(std::move(masterFile)) {
    if (masterFile_.empty())
        masterFile_ = "C:\\Program Files\\Microsoft SQL Server\\MSSQL16.MSSQLSERVER\\MSSQL\\DATA\\master.mdf";
}

EngineImpl::~EngineImpl() {
    std::lock_guard<std::mutex> lock(mu_);
    // a transaction still open at shutdown is rolled back, as SQL Server does
    for (SessionImpl* s : sessions_) {
        if (s->tranCount > 0) undoTo(*s, 0);
        s->tranCount = 0;
        s->engine = nullptr;
    }
    for (auto& [k, d] : dbs_) endWrite(*d);
}

void EngineImpl::load() {
    std::error_code ec;
    std::filesystem::create_directories(dataDir_, ec);
    if (!std::filesystem::is_directory(dataDir_))
        throw std::runtime_error("cannot use data folder " + dataDir_ + (ec ? ": " + ec.message() : ""));
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& entry : std::filesystem::directory_iterator(dataDir_)) {
        if (entry.path().extension() != ".sqlite") continue;
        // One file that cannot be read is reported and left alone; the other databases are served.
        try {
            auto d = std::make_unique<Database>();
            d->path = entry.path().string();
            openFile(*d, false);
            d->name = getMeta(*d, "name");
            if (d->name.empty() || foldCase(d->name) == "tempdb") continue;
            if (dbs_.count(dbKey(d->name))) throw std::runtime_error("another file holds database " + d->name);
            d->id = std::atoi(getMeta(*d, "id").c_str());
            d->created = getMeta(*d, "created");
            if (std::string owner = getMeta(*d, "owner"); !owner.empty()) d->owner = owner;
            d->offline = getMeta(*d, "offline") == "1";
            d->readOnly = getMeta(*d, "read_only") == "1";
            if (std::string access = getMeta(*d, "user_access"); !access.empty()) d->userAccess = access;
            readUsers(*d, getMeta(*d, "users"));
            d->sourceId = std::atoi(getMeta(*d, "source").c_str());
            d->files = parseFiles(getMeta(*d, "files"));
            // Databases made before collations were kept have the Cyrillic one they were served with.
            std::string collation = getMeta(*d, "collation");
            d->collation = !collation.empty() ? FindCollation(collation) : d->id > 4 ? kCyrillicGeneralCiAs : 0;
            d->caseSensitive = CollationCaseSensitive(collationOf(d.get()));
            // Its schema and rows are read when a statement or a login first uses it, so that
            // start-up does not pay for every database installed.
            d->loaded = false;
            dbs_[dbKey(d->name)] = std::move(d);
        } catch (const std::exception& e) {
            unreadable_.insert(entry.path().string());
            std::cerr << "sqlserver-standin: database file " << entry.path().string() << " left out: " << e.what()
                      << std::endl;
        }
    }
    auto systemFiles = [&](const std::string& name) {
        std::string folder;
        size_t k = masterFile_.find_last_of("\\/");
        if (k != std::string::npos) folder = masterFile_.substr(0, k + 1);
        std::vector<FileInfo> files(2);
        files[0].fileid = 1;
        files[1].fileid = 2;
        files[1].log = true;
        files[1].maxKB = 2147483648LL;
        if (name == "master") {
            files[0].name = "master";
            files[0].filename = masterFile_;
            files[0].sizeKB = 4608;
            files[0].growth = 10;
            files[0].growthPercent = true;
            files[1].name = "mastlog";
            files[1].filename = folder + "mastlog.ldf";
            files[1].sizeKB = 2048;
            files[1].growth = 10;
            files[1].growthPercent = true;
        } else if (name == "tempdb") {
            files[0].name = "tempdev";
            files[0].filename = folder + "tempdb.mdf";
            files[1].name = "templog";
            files[1].filename = folder + "templog.ldf";
        } else if (name == "model") {
            files[0].name = "modeldev";
            files[0].filename = folder + "model.mdf";
            files[1].name = "modellog";
            files[1].filename = folder + "modellog.ldf";
        } else {
            files[0].name = "MSDBData";
            files[0].filename = folder + "MSDBData.mdf";
            files[1].name = "MSDBLog";
            files[1].filename = folder + "MSDBLog.ldf";
        }
        return files;
    };
    const char* system[] = {"master", "tempdb", "model", "msdb"};
    for (int k = 0; k < 4; ++k) {
        Database* d = knownDb(system[k]);
        if (!d)
            createDb(system[k], systemFiles(system[k]), k + 1);
        else if (k == 0 && !d->files.empty() && d->files[0].filename != masterFile_) {
            // the master file name is whatever this run was told
            d->files = systemFiles("master");
            setMeta(*d, "files", filesText(d->files));
        }
    }
    applyModelSize();
}

std::string EngineImpl::masterFolder() const {
    size_t k = masterFile_.find_last_of("\\/");
    return k == std::string::npos ? std::string() : masterFile_.substr(0, k + 1);
}

void EngineImpl::setModelSize(int64_t dataKB, int64_t logKB) {
    std::lock_guard<std::mutex> lock(mu_);
    modelDataKB_ = dataKB;
    modelLogKB_ = logKB;
    applyModelSize();
}

void EngineImpl::applyModelSize() {
    Database* m = knownDb("model");
    if (!m) return;
    bool changed = false;
    for (auto& f : m->files) {
        int64_t want = f.log ? modelLogKB_ : modelDataKB_;
        if (f.sizeKB != want) {
            f.sizeKB = want;
            changed = true;
        }
    }
    if (changed) setMeta(*m, "files", filesText(m->files));
}

void EngineImpl::replay(Database& d) {
    d.replaying = true;
    for (auto& [firstId, text] : readDdl(d)) {
        try {
            auto b = parseBatch(text);
            d.nextObjectId = std::max(d.nextObjectId, firstId);
            if (firstId > 0) d.nextObjectId = firstId;
            replayBatch(*this, d, *b);
        } catch (SqlError&) {}
    }
    d.replaying = false;
    for (auto& [k, t] : d.tables) {
        Table& tb = *t;
        prepareRowStatements(d, tb);
        loadRows(d, tb, [&](int64_t rowid, Row&& r) { tb.rows.emplace(rowid, std::move(r)); });
    }
    // the changes logged after the last checkpoint, then the keys over the final rows
    applyLog(d);
    for (auto& [k, t] : d.tables) {
        for (auto& [rowid, r] : t->rows) {
            t->nextRowid = std::max(t->nextRowid, rowid + 1);
            for (auto& key : t->keys)
                if (key.unique) key.map.emplace(encodeKey(r, key.cols, t.get()), rowid);
        }
    }
    checkpoint(d);
    // object ids after replay continue past every id in use
    int64_t maxId = d.nextObjectId;
    d.nextObjectId = maxId;
}

void EngineImpl::sessionClosed(SessionImpl* s) {
    std::lock_guard<std::mutex> lock(mu_);
    // a client gone with its transaction open: rolled back, and its locks freed
    if (s->tranCount > 0) {
        undoTo(*s, 0);
        s->tranCount = 0;
    }
    releaseLocks(*s);
    sessions_.erase(s);
    settle();
}

Database* EngineImpl::knownDb(const std::string& name) {
    auto it = dbs_.find(dbKey(name));
    return it == dbs_.end() ? nullptr : it->second.get();
}

bool EngineImpl::setServerCollation(const std::string& name) {
    uint8_t id = FindCollation(name);
    if (!id) return false;
    std::lock_guard<std::mutex> lock(mu_);
    serverCollation_ = id;
    // the system databases follow the server's collation, and database names compare by it
    std::map<std::string, std::unique_ptr<Database>> rekeyed;
    for (auto& [k, d] : dbs_) {
        if (!d->collation) d->caseSensitive = CollationCaseSensitive(id);
        std::string key = dbKey(d->name);
        if (rekeyed.count(key)) {
            // two databases whose names differ only in case, on a server that now ignores case
            unreadable_.insert(d->path);
            std::cerr << "sqlserver-standin: database file " << d->path << " left out: another database is named "
                      << d->name << " but for case" << std::endl;
            continue;
        }
        rekeyed[key] = std::move(d);
    }
    dbs_.swap(rekeyed);
    return true;
}

Database* EngineImpl::findDb(const std::string& name) {
    auto it = dbs_.find(dbKey(name));
    if (it == dbs_.end()) return nullptr;
    Database& d = *it->second;
    if (!d.loaded) {
        d.loaded = true;
        try {
            replay(d);
        } catch (const std::exception& e) {
            // as at start-up: the file is reported and left alone, the other databases are served
            unreadable_.insert(d.path);
            std::cerr << "sqlserver-standin: database file " << d.path << " left out: " << e.what() << std::endl;
            dbs_.erase(it);
            return nullptr;
        }
    }
    return &d;
}

Database* EngineImpl::createDb(const std::string& name, std::vector<FileInfo> files, int id, uint8_t collation,
                               const std::string& owner) {
    auto d = std::make_unique<Database>();
    d->name = name;
    d->owner = owner;
    d->caseSensitive = CollationCaseSensitive(collation ? collation : serverCollation_);
    d->id = id;
    d->collation = collation;
    d->files = std::move(files);
    d->created = nowText();
    if (foldCase(name) != "tempdb") {
        // A file name no other database uses (hashed names of two databases may meet).
        for (int attempt = 0;; ++attempt) {
            d->path = (std::filesystem::path(dataDir_) / fileNameFor(name, attempt)).string();
            bool used = unreadable_.count(d->path) > 0;
            for (auto& [k, other] : dbs_) used = used || other->path == d->path;
            if (!used) break;
        }
        removeFiles(d->path);
        try {
            openFile(*d, true);
            beginWrite(*d);
            setMeta(*d, "name", name);
            setMeta(*d, "id", std::to_string(id));
            setMeta(*d, "created", d->created);
            setMeta(*d, "files", filesText(d->files));
            if (collation) setMeta(*d, "collation", CollationById(collation).name);
            setMeta(*d, "owner", owner);
            endWrite(*d);
        } catch (...) {
            // a database that could not be made leaves nothing behind
            std::string path = d->path;
            d.reset();
            removeFiles(path);
            throw;
        }
    }
    Database* p = d.get();
    dbs_[dbKey(name)] = std::move(d);
    return p;
}

void EngineImpl::dropDb(Database* d) {
    std::string path = d->path;
    dbs_.erase(dbKey(d->name));
    if (!path.empty()) removeFiles(path);
}

std::shared_ptr<Batch> EngineImpl::parsed(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    std::shared_ptr<Batch> b;
    try {
        b = parseBatch(sql);
    } catch (SqlError&) {
        throw;
    } catch (std::exception&) {
        // a number or name the parser could not hold
        throw SqlError(102, 15, 1, "Incorrect syntax near ''.", Abort::Compile);
    }
    if (cache_.size() > 4096) cache_.clear();
    cache_.emplace(sql, b);
    return b;
}

void EngineImpl::settle() {
    for (SessionImpl* s : sessions_)
        if (s->tranCount > 0) return;
    for (auto& [k, d] : dbs_) endWrite(*d);
}

Table* EngineImpl::tableById(Database* d, int64_t id) {
    bool known = false;
    for (auto& [k, db] : dbs_) known = known || db.get() == d;
    if (!known) return nullptr;
    for (auto& [k, t] : d->tables)
        if (t->objectId == id) return t.get();
    return nullptr;
}

void EngineImpl::rawInsert(Database& d, Table& t, int64_t rowid, Row row) {
    for (auto& k : t.keys)
        if (k.unique) k.map[encodeKey(row, k.cols, &t)] = rowid;
    t.nextRowid = std::max(t.nextRowid, rowid + 1);
    auto& stored = t.rows[rowid];
    stored = std::move(row);
    putRow(d, t, rowid, stored);
}

void EngineImpl::rawDelete(Database& d, Table& t, int64_t rowid) {
    auto it = t.rows.find(rowid);
    if (it == t.rows.end()) return;
    for (auto& k : t.keys)
        if (k.unique) {
            auto m = k.map.find(encodeKey(it->second, k.cols, &t));
            if (m != k.map.end() && m->second == rowid) k.map.erase(m);
        }
    t.rows.erase(it);
    deleteRow(d, t, rowid);
}

void EngineImpl::rawUpdate(Database& d, Table& t, int64_t rowid, Row row) {
    auto it = t.rows.find(rowid);
    if (it == t.rows.end()) return;
    for (auto& k : t.keys)
        if (k.unique) {
            auto m = k.map.find(encodeKey(it->second, k.cols, &t));
            if (m != k.map.end() && m->second == rowid) k.map.erase(m);
        }
    for (auto& k : t.keys)
        if (k.unique) k.map[encodeKey(row, k.cols, &t)] = rowid;
    it->second = std::move(row);
    putRow(d, t, rowid, it->second);
}

void EngineImpl::undoTo(SessionImpl& s, size_t mark) {
    while (s.undo.size() > mark) {
        Undo u = std::move(s.undo.back());
        s.undo.pop_back();
        if (u.tableId < 0) continue;
        Table* t = tableById(u.db, u.tableId);
        if (!t) continue;
        switch (u.kind) {
        case Undo::Inserted: rawDelete(*u.db, *t, u.rowid); break;
        case Undo::Deleted: rawInsert(*u.db, *t, u.rowid, std::move(u.old)); break;
        case Undo::Updated: rawUpdate(*u.db, *t, u.rowid, std::move(u.old)); break;
        }
    }
}

std::unique_ptr<Session> EngineImpl::openSession(const std::string& database, Message* error) {
    return openSession(database, "sa", ServerRole::SysAdmin, error);
}

std::unique_ptr<Session> EngineImpl::openSession(const std::string& database, const std::string& login, ServerRole role,
                                                 Message* error) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string name = database.empty() ? "master" : database;
    Database* d = findDb(name);
    // a database the login may not open is refused as one that does not exist
    if (d && (d->offline || !canOpen(login, role, *d))) d = nullptr;
    if (d && heldByAnother(*d, nullptr)) {
        if (error) {
            error->number = 924;
            error->cls = 14;
            error->state = 1;
            error->text = singleUserText(d->name);
        }
        return nullptr;
    }
    if (!d) {
        if (error) {
            error->number = 4060;
            error->cls = 11;
            error->state = 1;
            error->text = "Cannot open database \"" + name + "\" requested by the login. The login failed.";
        }
        return nullptr;
    }
    auto s = std::make_unique<SessionImpl>();
    s->db = d->name;
    s->conv.collation = collationOf(d);
    s->login = login;
    s->role = role;
    s->engine = this;
    s->spid = nextSpid_++;
    // the server's 'user options': what they turn on, every session starts with
    s->optionBits |= userOptions_;
    if (userOptions_ & kImplicitTransactions) s->implicitTransactions = true;
    if (userOptions_ & kAnsiWarnings) s->conv.ansiWarnings = true;
    if (userOptions_ & kNoCount) s->nocount = true;
    if (userOptions_ & kXactAbort) s->xactAbort = true;
    sessions_.insert(s.get());
    return s;
}

std::vector<Item> EngineImpl::bulkLoad(Session& session, const std::vector<Param>& columns,
                                       const std::vector<std::vector<Value>>& rows) {
    std::vector<Item> out;
    std::unique_lock<std::mutex> lock(mu_);
    SessionImpl& s = impl(session);
    struct Guard {
        SessionImpl& s;
        ~Guard() { s.guard = nullptr; }
    } guard{s};
    s.guard = &lock;
    std::shared_ptr<Stmt> st = std::move(s.pendingBulk);
    s.pendingBulk.reset();
    if (!st) {
        out.push_back(messageItem(50000, "Bulk load data came without an INSERT BULK statement before it."));
        out.push_back(doneItem(true));
        return out;
    }
    st->kind = Stmt::BulkRows;
    try {
        runBulkRows(*this, s, *st, columns, rows, out);
    } catch (const std::bad_alloc&) {
        out.clear();
        out.push_back(messageItem(701, kOutOfMemory, 17, 123));
        out.push_back(doneItem(true));
    }
    return out;
}

std::vector<Item> EngineImpl::execute(Session& session, const std::string& sql, const std::vector<Param>& params) {
    std::vector<Item> out;
    std::unique_lock<std::mutex> lock(mu_);
    SessionImpl& s = impl(session);
    s.pendingBulk.reset();  // an INSERT BULK is followed by its rows or by nothing
    // a statement that waits for a lock releases mu_ through this while it waits
    struct Guard {
        SessionImpl& s;
        ~Guard() { s.guard = nullptr; }
    } guard{s};
    s.guard = &lock;
    if (s.ended) {
        out.push_back(
            messageItem(596, "Cannot continue the execution because the session is in the kill state.", 21, 1));
        out.push_back(doneItem(true));
        return out;
    }
    std::shared_ptr<Batch> b;
    try {
        b = parsed(sql);
    } catch (SqlError& e) {
        Item m;
        m.kind = Item::Kind::Message;
        m.message = e.msg;
        out.push_back(std::move(m));
        Item d;
        d.kind = Item::Kind::Done;
        d.error = true;
        out.push_back(std::move(d));
        s.lastError = e.msg.number;
        return out;
    }
    // A failure outside any one statement's handling ends the batch with a severe error.
    auto fail = [&](int32_t number, uint8_t cls, uint8_t state, const std::string& text) {
        out.push_back(messageItem(number, text, cls, state));
        out.push_back(doneItem(true));
    };
    try {
        runBatch(*this, s, *b, params, out);
    } catch (const std::bad_alloc&) {
        out.clear();
        fail(701, 17, 123, kOutOfMemory);
    } catch (std::exception& e) {
        // storage failures surface as a severe error of the statement
        fail(3624, 20, 1, std::string("A system assertion check has failed: ") + e.what());
    }
    settle();
    return out;
}

std::vector<Item> EngineImpl::describe(Session& session, const std::string& sql, const std::vector<Param>& params) {
    std::vector<Item> out;
    std::lock_guard<std::mutex> lock(mu_);
    try {
        auto b = parsed(sql);
        describeBatch(*this, impl(session), *b, params, out);
    } catch (SqlError& e) {
        Item m;
        m.kind = Item::Kind::Message;
        m.message = e.msg;
        out.push_back(std::move(m));
    }
    return out;
}

bool EngineImpl::parseDeclaration(const std::string& declaration, std::vector<Param>& out, Message* error) {
    try {
        out = parseDeclarationList(declaration);
        return true;
    } catch (SqlError& e) {
        if (error) *error = e.msg;
        return false;
    }
}

void EngineImpl::begin(Session& session) {
    std::lock_guard<std::mutex> lock(mu_);
    SessionImpl& s = impl(session);
    if (s.tranCount++ == 0) {
        s.tranName.clear();
        s.savepoints.clear();
    }
}

void EngineImpl::commit(Session& session) {
    std::lock_guard<std::mutex> lock(mu_);
    SessionImpl& s = impl(session);
    if (s.tranCount == 0)
        throw std::runtime_error("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
    s.tranCount = 0;
    s.undo.clear();
    releaseLocks(s);
    settle();
}

void EngineImpl::rollback(Session& session) {
    std::lock_guard<std::mutex> lock(mu_);
    SessionImpl& s = impl(session);
    if (s.tranCount == 0)
        throw std::runtime_error("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
    undoTo(s, 0);
    s.tranCount = 0;
    releaseLocks(s);
    settle();
}

int SessionImpl::options() const {
    int bits = optionBits & ~(kImplicitTransactions | kAnsiWarnings | kNoCount | kXactAbort);
    if (implicitTransactions) bits |= kImplicitTransactions;
    if (conv.ansiWarnings) bits |= kAnsiWarnings;
    if (nocount) bits |= kNoCount;
    if (xactAbort) bits |= kXactAbort;
    return bits;
}

// --- Locks ----------------------------------------------------------------------------------------
// READ COMMITTED with locking, one lock per database: a transaction that writes to a database
// holds it until it commits or rolls back, so no other session reads its uncommitted rows, writes
// beside them, or has them undone under it. A read takes no lock past its statement; statements
// run one at a time under mu_, so only a lock held by an open transaction makes anyone wait.

void EngineImpl::lockDatabase(SessionImpl& s, Database& d, bool write) {
    if (d.lockOwner && d.lockOwner != &s) throw LockWait{dbKey(d.name)};
    if (write && !d.lockOwner) {
        d.lockOwner = &s;
        s.locks.push_back(dbKey(d.name));
    }
}

void EngineImpl::releaseLocks(SessionImpl& s) {
    if (s.locks.empty()) return;
    for (const std::string& name : s.locks) {
        auto it = dbs_.find(name);
        if (it != dbs_.end() && it->second->lockOwner == &s) it->second->lockOwner = nullptr;
    }
    s.locks.clear();
    lockCv_.notify_all();
}

SqlError EngineImpl::deadlockError(const SessionImpl& s) {
    return SqlError(1205, 13, 51,
                    "Transaction (Process ID " + std::to_string(s.spid) +
                        ") was deadlocked on lock resources with another process and has been chosen as the "
                        "deadlock victim. Rerun the transaction.",
                    Abort::Batch);
}

SessionImpl* EngineImpl::cycleVictim(SessionImpl& s) {
    std::vector<SessionImpl*> cycle{&s};
    for (SessionImpl* at = &s;;) {
        auto it = dbs_.find(at->waitingFor);
        if (it == dbs_.end()) return nullptr;
        SessionImpl* owner = it->second->lockOwner;
        if (!owner || owner == at) return nullptr;
        if (owner == &s) break;
        // a cycle that s only leads into: the sessions on it find it themselves
        if (std::find(cycle.begin(), cycle.end(), owner) != cycle.end()) return nullptr;
        if (owner->waitingFor.empty()) return nullptr;
        cycle.push_back(owner);
        at = owner;
    }
    for (SessionImpl* m : cycle)
        if (m->deadlockVictim) return nullptr;  // being ended already
    // As SQL Server: the lowest deadlock priority gives way; between equals, the transaction that
    // is cheapest to roll back; between those, the session that closed the cycle.
    SessionImpl* victim = &s;
    for (SessionImpl* m : cycle)
        if (m->deadlockPriority < victim->deadlockPriority ||
            (m->deadlockPriority == victim->deadlockPriority && m->undo.size() < victim->undo.size()))
            victim = m;
    return victim;
}

void EngineImpl::waitForLock(SessionImpl& s, const std::string& db) {
    using Clock = std::chrono::steady_clock;
    const bool forever = s.lockTimeout < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : s.lockTimeout);
    struct Waiting {
        SessionImpl& s;
        ~Waiting() { s.waitingFor.clear(); }
    } waiting{s};
    s.waitingFor = db;
    for (;;) {
        auto it = dbs_.find(db);
        if (it == dbs_.end() || !it->second->lockOwner || it->second->lockOwner == &s) return;
        if (s.deadlockVictim) {
            s.deadlockVictim = false;
            throw deadlockError(s);
        }
        if (interrupted_.load()) throw SqlError(6005, 14, 1, "SHUTDOWN is in progress.", Abort::Batch);
        if (s.cancelled && s.cancelled()) throw WaitCancelled{};
        if (SessionImpl* victim = cycleVictim(s)) {
            if (victim == &s) throw deadlockError(s);
            victim->deadlockVictim = true;
            lockCv_.notify_all();
        }
        auto now = Clock::now();
        if ((!forever && now >= deadline) || !s.guard)
            throw SqlError(1222, 16, 51, "Lock request time out period exceeded.");
        // woken when a lock is freed; the slice bounds the wait for a cancel or a shutdown
        auto until = now + std::chrono::milliseconds(100);
        if (!forever) until = std::min(until, deadline);
        lockCv_.wait_until(*s.guard, until);
    }
}

bool EngineImpl::isDeadlockRow(const Table& t, const Row& row) const {
    if (deadlockTable_.empty() || !sameName(t.name, deadlockTable_)) return false;
    int c = t.column(deadlockColumn_);
    if (c < 0 || size_t(c) >= row.size() || row[size_t(c)].isNull()) return false;
    // as = compares text: trailing blanks (a char column's padding) do not count
    auto trimmed = [](std::string v) {
        while (!v.empty() && v.back() == ' ') v.pop_back();
        return v;
    };
    return trimmed(displayValue(row[size_t(c)], t.cols[size_t(c)].type)) == trimmed(deadlockValue_);
}

}  // namespace standin::sql
