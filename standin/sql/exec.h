// The run of one batch or parameterized statement: name resolution, expression evaluation,
// queries, DML with SQL Server's constraint rules, DDL, and the reply items.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace standin::sql {

class EngineImpl : public Engine {
public:
    EngineImpl(std::string dataDir, std::string masterFile);
    ~EngineImpl() override;

    std::unique_ptr<Session> openSession(const std::string& database, Message* error) override;
    std::vector<Item> execute(Session& session, const std::string& sql, const std::vector<Param>& params) override;
    std::vector<Item> describe(Session& session, const std::string& sql, const std::vector<Param>& params) override;
    bool parseDeclaration(const std::string& declaration, std::vector<Param>& out, Message* error) override;
    void begin(Session& session) override;
    void commit(Session& session) override;
    void rollback(Session& session) override;
    void setMasterFilesHidden(bool hidden) override { hideMasterFiles_ = hidden; }
    void setStatementMemoryLimit(size_t bytes) override { statementMemory_ = bytes; }
    void interrupt() override { interrupted_.store(true); }

    void load();
    void sessionClosed(SessionImpl* s);

    // Under mu_:
    Database* findDb(const std::string& name);
    Database* createDb(const std::string& name, std::vector<FileInfo> files, int id);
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

    std::string dataDir_, masterFile_;
    bool hideMasterFiles_ = false;
    size_t statementMemory_ = size_t(512) << 20;
    std::atomic<bool> interrupted_{false};
    std::mutex mu_;
    std::map<std::string, std::unique_ptr<Database>> dbs_;   // by folded name
    std::set<SessionImpl*> sessions_;
    std::set<std::string> unreadable_;   // database files that could not be loaded: never overwritten
    std::unordered_map<std::string, std::shared_ptr<Batch>> cache_;
    int nextSpid_ = 51;
};

// Encoded form of a key for the unique maps: case and trailing blanks of text do not count.
std::string encodeKey(const Row& r, const std::vector<int>& cols);
std::string keyDisplay(const Row& r, const std::vector<int>& cols, const Table& t);

}  // namespace standin::sql

namespace standin::sql {

// Runs every statement of a parsed batch, appending the reply items.
void runBatch(EngineImpl& e, SessionImpl& s, const Batch& b, const std::vector<Param>& params,
              std::vector<Item>& out);
// The result columns of the batch's first statement, without running it.
void describeBatch(EngineImpl& e, SessionImpl& s, const Batch& b, const std::vector<Param>& params,
                   std::vector<Item>& out);
// Runs a recorded DDL statement again while a database is opened.
void replayBatch(EngineImpl& e, Database& d, const Batch& b);

}  // namespace standin::sql
