// A tiny engine for testing the TDS side alone: it understands a few commands instead of T-SQL.
//   ECHO ...      one row holding the statement's parameters, typed as declared
//   ROWS n        n rows of (int, Cyrillic varchar, nvarchar)
//   MULTI         two result sets and an INFO message
//   FAIL          SQL Server's duplicate key error
//   anything else a plain DONE
// Database "nosuchdb" does not exist.
#pragma once

#include "sql/engine.h"

#include <atomic>
#include <stdexcept>

namespace fake {

class Session : public standin::Session {
public:
    explicit Session(std::string db) : db_(std::move(db)) {}
    const std::string& database() const override { return db_; }

private:
    std::string db_;
};

class Engine : public standin::Engine {
public:
    std::unique_ptr<standin::Session> openSession(const std::string& database, standin::Message* error) override;
    std::vector<standin::Item> execute(standin::Session& session, const std::string& sql,
                                       const std::vector<standin::Param>& params) override;
    std::vector<standin::Item> describe(standin::Session& session, const std::string& sql,
                                        const std::vector<standin::Param>& params) override;
    bool parseDeclaration(const std::string& declaration, std::vector<standin::Param>& out,
                          standin::Message* error) override;
    void begin(standin::Session&) override {
        ++begins;
        ++open;
    }
    // Like SQL Server, refuses to end a transaction that was never begun.
    void commit(standin::Session&) override {
        end();
        ++commits;
    }
    void rollback(standin::Session&) override {
        end();
        ++rollbacks;
    }

    std::atomic<int> begins{0}, commits{0}, rollbacks{0}, open{0};

private:
    void end() {
        if (open.load() == 0) throw std::runtime_error("The request has no corresponding BEGIN TRANSACTION.");
        --open;
    }
};

}  // namespace fake
