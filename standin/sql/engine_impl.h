// The engine behind the Engine interface (engine.cpp): the databases of one data folder, the
// sessions, the cache of parsed batches, and the row changes every statement goes through.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "collation.h"
#include "internal.h"

namespace standin::sql {

class EngineImpl : public Engine {
public:
    EngineImpl(std::string dataDir, std::string masterFile);
    ~EngineImpl() override;

    std::unique_ptr<Session> openSession(const std::string& database, Message* error) override;
    std::unique_ptr<Session> openSession(const std::string& database, const std::string& login, ServerRole role,
                                         Message* error) override;
    void setEdition(Edition edition) override { edition_ = edition; }
    void setLoginRoles(const std::vector<std::pair<std::string, ServerRole>>& roles) override {
        for (auto& [login, role] : roles) loginRoles_[foldCase(login)] = role;
    }
    std::vector<Item> execute(Session& session, const std::string& sql, const std::vector<Param>& params) override;
    std::vector<Item> describe(Session& session, const std::string& sql, const std::vector<Param>& params) override;
    std::vector<Item> bulkLoad(Session& session, const std::vector<Param>& columns,
                               const std::vector<std::vector<Value>>& rows) override;
    bool parseDeclaration(const std::string& declaration, std::vector<Param>& out, Message* error) override;
    void begin(Session& session) override;
    void commit(Session& session) override;
    void rollback(Session& session) override;
    void setMasterFilesHidden(bool hidden) override { hideMasterFiles_ = hidden; }
    bool setServerCollation(const std::string& name) override;
    // Database names compare as the server's collation compares.
    bool serverCaseSensitive() const { return CollationCaseSensitive(serverCollation_); }
    std::string dbKey(const std::string& name) const {
        return withoutTrailingBlanks(serverCaseSensitive() ? name : foldCase(name));
    }
    bool sameDbName(const std::string& a, const std::string& b) const {
        return serverCaseSensitive() ? withoutTrailingBlanks(a) == withoutTrailingBlanks(b) : sameName(a, b);
    }
    uint8_t collationOf(const Database* d) const { return d && d->collation ? d->collation : serverCollation_; }
    void setModelSize(int64_t dataKB, int64_t logKB) override;
    void setDefaultPaths(const std::string& data, const std::string& log) override {
        defaultDataPath_ = data;
        defaultLogPath_ = log;
    }
    // The folder of master's data file, ending in its separator (empty when the name has none).
    std::string masterFolder() const;
    // Where new databases' data and log files go by default.
    std::string defaultDataPath() const { return defaultDataPath_.empty() ? masterFolder() : defaultDataPath_; }
    std::string defaultLogPath() const { return defaultLogPath_.empty() ? masterFolder() : defaultLogPath_; }
    void setStatementMemoryLimit(size_t bytes) override { statementMemory_ = bytes; }
    void interrupt() override {
        interrupted_.store(true);
        lockCv_.notify_all();
    }
    bool setUserOptions(int bits) override {
        if (bits < 0 || bits > 32767) return false;
        userOptions_ = bits;
        return true;
    }
    void setDeadlockRow(const std::string& table, const std::string& column, const std::string& value) override {
        deadlockTable_ = table;
        deadlockColumn_ = column;
        deadlockValue_ = value;
    }

    void load();
    void sessionClosed(SessionImpl* s);

    // Under mu_:
    Database* findDb(const std::string& name);
    // The database of this name without reading its schema and rows (null when unknown).
    Database* knownDb(const std::string& name);
    // collation 0: the server's default, followed when that changes (system databases).
    Database* createDb(const std::string& name, std::vector<FileInfo> files, int id, uint8_t collation = 0,
                       const std::string& owner = "sa");
    void dropDb(Database* d);
    std::shared_ptr<Batch> parsed(const std::string& sql);
    // Commits the SQLite transactions once no session has a transaction open.
    void settle();
    // Undoes the session's changes back to `mark` entries of its undo log.
    void undoTo(SessionImpl& s, size_t mark);
    Table* tableById(Database* d, int64_t id);
    // Row changes that keep the unique keys and the SQLite file in step (no rule checks).
    void rawInsert(Database& d, Table& t, int64_t rowid, Row row);
    void rawDelete(Database& d, Table& t, int64_t rowid);
    void rawUpdate(Database& d, Table& t, int64_t rowid, Row row);
    void replay(Database& d);
    // Whether the session's login may open the database: sysadmin everywhere, others in master,
    // tempdb and msdb (their guest user) and in the databases they own (server.cpp).
    static bool canOpen(const SessionImpl& s, const Database& d);
    // The user of d that stands for the login (CREATE USER ... FOR LOGIN), null when none.
    static const DatabaseUser* userOfLogin(const Database& d, const std::string& login);
    // Error 924's text.
    static std::string singleUserText(const std::string& db) {
        return "Database '" + db + "' is already open and can only have one user at a time.";
    }
    // A single-user database that another session than self is in: no one else may open it.
    bool heldByAnother(const Database& d, const SessionImpl* self) const;
    // Ends a session for another one: its transaction rolled back, its locks freed, its
    // connection closed; it counts in no database, and its next request fails (596).
    void endSession(SessionImpl& s);
    static bool canOpen(const std::string& login, ServerRole role, const Database& d);
    // Gives model's files the sizes this run was told (under mu_).
    void applyModelSize();

    // Locking (under mu_): a statement that reads (write false) or writes a table of d calls this
    // first. Throws LockWait when another session holds d; a write takes d's lock for s, held until
    // s has no transaction open.
    void lockDatabase(SessionImpl& s, Database& d, bool write);
    // Waits, releasing mu_, until the database's lock is free or s's own. Throws SqlError 1222 when
    // s's lock time-out passes, 1205 when s is chosen to end a wait cycle, 6005 at shutdown, and
    // WaitCancelled when the client cancels.
    void waitForLock(SessionImpl& s, const std::string& db);
    // Frees every lock s holds and wakes the sessions waiting.
    void releaseLocks(SessionImpl& s);
    // The session of a wait cycle through s that is to give way (s itself or another); null when
    // s's wait is not part of a cycle.
    SessionImpl* cycleVictim(SessionImpl& s);
    static SqlError deadlockError(const SessionImpl& s);
    // Whether a row written to t is the one --deadlock-row names.
    bool isDeadlockRow(const Table& t, const Row& row) const;

    std::string dataDir_, masterFile_;
    bool hideMasterFiles_ = false;
    int64_t modelDataKB_ = 8192, modelLogKB_ = 8192;
    Edition edition_ = Edition::Developer;
    std::map<std::string, ServerRole> loginRoles_;  // by folded login name
    std::string defaultDataPath_, defaultLogPath_;
    uint8_t serverCollation_ = kCyrillicGeneralCiAs;
    size_t statementMemory_ = size_t(512) << 20;
    std::atomic<bool> interrupted_{false};
    std::mutex mu_;
    std::map<std::string, std::unique_ptr<Database>> dbs_;  // by dbKey of the name
    std::set<SessionImpl*> sessions_;
    std::set<std::string> unreadable_;  // database files that could not be loaded: never overwritten
    std::unordered_map<std::string, std::shared_ptr<Batch>> cache_;
    int nextSpid_ = 51;
    int userOptions_ = 0;
    std::condition_variable lockCv_;  // a lock was freed, a victim chosen, or the server stops
    std::string deadlockTable_, deadlockColumn_, deadlockValue_;
};

}  // namespace standin::sql
