// The engine's own structures: databases, tables and their constraints, sessions, and the
// context of one batch's execution. Shared by the files of this folder only.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast.h"
#include "engine.h"
#include "values.h"

namespace standin::sql {

struct ColumnDef {
    std::string name;
    TypeInfo type;
    ExprPtr def;              // DEFAULT expression, null when none
    std::string defName;      // its constraint name
    int64_t defId = 0;
};

// A primary key, a unique constraint or a unique/non-unique index.
struct KeyDef {
    enum Kind : uint8_t { Primary, UniqueConstraint, Index } kind = Index;
    std::string name;
    bool unique = false;
    bool clustered = false;
    std::vector<int> cols;
    int64_t objectId = 0;
    std::string sqliteIndex;
    sqlite3_stmt* lookup = nullptr;   // SELECT rowid ... WHERE cols IS ?
};

struct ForeignKeyDef {
    std::string name;
    std::vector<int> cols;
    std::string refTable;             // folded key of the referenced table
    std::vector<int> refCols;
    bool enabled = true;
    std::string onDelete = "NO ACTION", onUpdate = "NO ACTION";
    int64_t objectId = 0;
    sqlite3_stmt* parentLookup = nullptr;   // in the referenced table
    sqlite3_stmt* childLookup = nullptr;    // in this table, by the FK columns
    std::string childIndex;
};

struct CheckDef {
    std::string name;
    ExprPtr expr;
    bool enabled = true;
    int64_t objectId = 0;
    std::vector<int> cols;            // columns it mentions
};

struct Database;

struct Table {
    std::string name;                 // as created
    int64_t objectId = 0;
    std::string sqlName;              // the SQLite table holding its rows
    std::vector<ColumnDef> cols;
    int identityCol = -1;
    int64_t seed = 1, increment = 1;
    int64_t current = 0;              // last identity value handed out or inserted
    bool fresh = true;                // no identity value yet
    std::vector<KeyDef> keys;
    std::vector<ForeignKeyDef> fks;
    std::vector<CheckDef> checks;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* scan = nullptr;
    int64_t createdDays = 0;

    ~Table();
    int column(const std::string& n) const;
    const KeyDef* primaryKey() const;
};

// A view, procedure, function or trigger.
struct Module {
    std::string name;
    std::string kind;                 // VIEW, PROCEDURE, FUNCTION, TRIGGER
    std::string text;
    int64_t objectId = 0;
    std::string parentTable;          // trigger
    std::shared_ptr<Select> view;
    std::vector<std::string> viewCols;
    std::shared_ptr<Batch> holder;    // keeps the view's tree alive
};

struct FileInfo {
    std::string name, filename;
    int fileid = 1;
    bool log = false;
    int64_t sizeKB = 8192;
    int64_t maxKB = -1;               // -1 unlimited
    int64_t growth = 65536;
    bool growthPercent = false;
};

struct Database {
    std::string name;
    int id = 0;
    std::string path;
    sqlite3* db = nullptr;
    std::vector<FileInfo> files;
    std::map<std::string, std::unique_ptr<Table>> tables;    // by folded name
    std::map<std::string, std::unique_ptr<Module>> modules;  // by folded name
    uint64_t generation = 1;          // bumped by every change of the schema
    int64_t nextObjectId = 1000000000;
    int64_t createdDays = 0;
    bool inTransaction = false;
    bool replaying = false;
    std::string createdText;

    ~Database();
};

struct SessionImpl : Session {
    std::string db;
    // IDENTITY_INSERT: the database, table and the name SQL Server reports ("db.dbo.t").
    std::string identityDb, identityTable, identityDisplay;
    bool nocount = false, xactAbort = false, fmtOnly = false, ansiWarnings = true;
    bool concatNullYieldsNull = true, ansiNulls = true;
    ConvOptions conv;
    int tranCount = 0;
    std::string tranDb;
    int64_t lastIdentity = 0;
    bool haveIdentity = false;
    int64_t rowcount = 0;
    int lastError = 0;
    std::string language = "us_english";
    int dateFirst = 7;
    int64_t textSize = 2147483647;
    int spid = 51;
    class EngineImpl* engine = nullptr;

    const std::string& database() const override { return db; }
    ~SessionImpl() override;
};

// A row set with its columns: the result of a FROM item or of a whole SELECT.
struct RowSet {
    std::vector<Column> cols;
    std::vector<std::vector<Value>> rows;
    std::vector<int64_t> rowids;      // of a table, when rows come from one
};

// One batch's run: its parameters, replies and the session it runs in.
struct ExecCtx {
    SessionImpl* session = nullptr;
    const std::vector<Param>* params = nullptr;
    std::vector<Item>* out = nullptr;
    const std::string* text = nullptr;   // the batch text (for DDL records)
    int depth = 0;
};

}  // namespace standin::sql
