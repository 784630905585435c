// The engine's own structures: databases, tables and their constraints, sessions. Rows live in
// memory (a map by row id per table, with hash maps for unique keys); every change is written
// through to the database's change log and SQLite file, which are read back when the engine opens.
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

using Row = std::vector<Value>;

struct SessionImpl;

struct ColumnDef {
    std::string name;
    TypeInfo type;
    ExprPtr def;          // DEFAULT expression, null when none
    std::string defName;  // its constraint name
    int64_t defId = 0;
};

// A primary key, a unique constraint or a unique/non-unique index.
struct KeyDef {
    enum Kind : uint8_t { Primary, UniqueConstraint, Index } kind = Index;
    std::string name;
    bool unique = false;
    bool clustered = false;
    std::vector<int> cols;
    std::vector<bool> desc;
    int64_t objectId = 0;
    std::unordered_map<std::string, int64_t> map;  // unique keys: encoded key -> row id
};

struct ForeignKeyDef {
    std::string name;
    std::vector<int> cols;
    std::string refTable;  // folded name of the referenced table
    std::vector<int> refCols;
    bool enabled = true;
    std::string onDelete = "NO ACTION", onUpdate = "NO ACTION";
    int64_t objectId = 0;
};

struct CheckDef {
    std::string name;
    ExprPtr expr;
    bool enabled = true;
    int64_t objectId = 0;
    int singleCol = -1;  // the one column it mentions, -1 otherwise
};

struct Table {
    std::string name;  // as created
    int64_t objectId = 0;
    std::string sqlName;  // the SQLite table holding its rows
    std::vector<ColumnDef> cols;
    int identityCol = -1;
    int64_t seed = 1, increment = 1;
    int64_t current = 0;  // last identity value handed out or inserted
    bool fresh = true;    // no identity value yet
    std::vector<KeyDef> keys;
    std::vector<ForeignKeyDef> fks;
    std::vector<CheckDef> checks;
    std::map<int64_t, Row> rows;
    int64_t nextRowid = 1;
    sqlite3_stmt* put = nullptr;  // INSERT OR REPLACE of one row
    sqlite3_stmt* del = nullptr;  // DELETE of one row
    std::string created;          // creation time text
    bool caseSensitive = false;   // its database's collation compares names with case
    uint8_t collation = 0;        // its database's collation: what columns without their own take

    ~Table();
    // The collation a column's values compare by.
    uint8_t columnCollation(int c) const { return cols[c].type.collation ? cols[c].type.collation : collation; }
    int column(const std::string& n) const;
    KeyDef* primaryKey();
};

// A view, procedure, function or trigger.
struct Module {
    std::string name;
    std::string kind;  // VIEW, PROCEDURE, FUNCTION, TRIGGER
    std::string text;
    int64_t objectId = 0;
    std::string parentTable;  // trigger: folded table name
    std::shared_ptr<Select> view;
    std::vector<std::string> viewCols;
};

struct FileInfo {
    std::string name, filename;
    int fileid = 1;
    bool log = false;
    int64_t sizeKB = 8192;
    int64_t maxKB = -1;  // -1 unlimited
    int64_t growth = 65536;
    bool growthPercent = false;
};

// A user of a database (CREATE USER): the login it stands for ("" for none), the fixed database
// roles it is a member of and the permissions granted to it, on the database and on its dbo schema.
struct DatabaseUser {
    std::string name, login;
    std::set<std::string> roles;          // folded: db_owner, db_ddladmin, ...
    std::set<std::string> granted;        // database permissions, in capitals
    std::set<std::string> schemaGranted;  // permissions on the schema dbo
};

struct Database {
    std::string name;
    int id = 0;
    std::string path;  // SQLite file; empty for tempdb (memory only)
    sqlite3* db = nullptr;
    std::vector<FileInfo> files;
    std::string owner = "sa";  // the login that created it
    bool offline = false;      // ALTER DATABASE SET OFFLINE: listed, not opened
    bool readOnly = false;     // ALTER DATABASE SET READ_ONLY, and every snapshot
    // ALTER DATABASE SET MULTI_USER | SINGLE_USER | RESTRICTED_USER, as DATABASEPROPERTYEX names it
    std::string userAccess = "MULTI_USER";
    std::map<std::string, DatabaseUser> users;  // by folded name
    int sourceId = 0;                           // a database snapshot: the id of the database it is a snapshot of
    uint8_t collation = 0;                      // its default collation's id; 0: the server's (system databases)
    // Object names compare as its collation compares: with case under _CS_ and binary ones.
    bool caseSensitive = false;
    // The key of an object name in tables and modules, and the comparison of two names.
    // Trailing blanks do not count in either.
    std::string key(const std::string& name) const {
        return withoutTrailingBlanks(caseSensitive ? name : foldCase(name));
    }
    bool same(const std::string& a, const std::string& b) const {
        return caseSensitive ? withoutTrailingBlanks(a) == withoutTrailingBlanks(b) : sameName(a, b);
    }
    std::map<std::string, std::unique_ptr<Table>> tables;    // by folded name
    std::map<std::string, std::unique_ptr<Module>> modules;  // by folded name
    int64_t nextObjectId = 1000000000;
    std::string created;
    bool inWrite = false;    // a SQLite transaction is open
    bool replaying = false;  // rebuilding the schema from its DDL records
    bool loaded = true;      // false: only its name and files are read; schema and rows at first use
    sqlite3_stmt* identPut = nullptr;
    sqlite3_stmt* beginStmt = nullptr;
    sqlite3_stmt* commitStmt = nullptr;
    // Row changes go first to an append-only change log beside the SQLite file (one write per
    // batch), and are folded into the SQLite tables now and then (checkpoint).
    int logFd = -1;
    std::string logBuf;                                 // records not yet written
    int64_t logSize = 0;                                // bytes in the log file
    std::map<int64_t, std::vector<int64_t>> dirtyRows;  // table object id -> row ids not in SQLite yet
    std::set<int64_t> dirtyIdentity;                    // table object ids
    // The session that wrote here in its open transaction (or in the statement running now): the
    // database is locked for it; other sessions' statements on its tables wait until it ends.
    SessionImpl* lockOwner = nullptr;

    ~Database();
};

// One change of a row, kept to undo a failed statement or a rolled back transaction.
struct Undo {
    enum Kind : uint8_t { Inserted, Deleted, Updated } kind;
    Database* db;
    int64_t tableId;
    int64_t rowid;
    Row old;
};

class EngineImpl;

// Bits of SQL Server's 'user options' setting and of @@OPTIONS.
enum UserOption : int {
    kDisableDefCnstChk = 1,
    kImplicitTransactions = 2,
    kCursorCloseOnCommit = 4,
    kAnsiWarnings = 8,
    kAnsiPadding = 16,
    kAnsiNulls = 32,
    kArithAbort = 64,
    kArithIgnore = 128,
    kQuotedIdentifier = 256,
    kNoCount = 512,
    kAnsiNullDfltOn = 1024,
    kAnsiNullDfltOff = 2048,
    kConcatNullYieldsNull = 4096,
    kNumericRoundAbort = 8192,
    kXactAbort = 16384,
};
// What an ODBC client's login turns on: ANSI_WARNINGS, ANSI_PADDING, ANSI_NULLS,
// QUOTED_IDENTIFIER, ANSI_NULL_DFLT_ON and CONCAT_NULL_YIELDS_NULL.
constexpr int kOdbcSessionOptions =
    kAnsiWarnings | kAnsiPadding | kAnsiNulls | kQuotedIdentifier | kAnsiNullDfltOn | kConcatNullYieldsNull;

// Thrown inside a statement that needs a database another session holds: the statement is undone
// and waits for the lock (EngineImpl::waitForLock), then runs again from its start.
struct LockWait {
    std::string db;  // the database's folded name
};

// Thrown by a lock wait that the client cancelled: the statement is undone and the batch ends
// without an error of its own (the client is answered by the attention's DONE).
struct WaitCancelled {};

struct SessionImpl : Session {
    std::string db;
    // IDENTITY_INSERT: the database, table (folded) and the name SQL Server reports ("db.dbo.t").
    std::string identityDb, identityTable, identityDisplay;
    // INSERT BULK waiting for its rows: the table, the columns named and the options given
    std::shared_ptr<Stmt> pendingBulk;
    bool nocount = false, xactAbort = false, fmtOnly = false, implicitTransactions = false;
    ConvOptions conv;
    int tranCount = 0;
    std::vector<Undo> undo;
    // The open transaction's name (BEGIN TRAN name) and its savepoints (SAVE TRAN name) with the
    // undo log's length when each was set, oldest first. Cleared whenever no transaction is open.
    std::string tranName;
    std::vector<std::pair<std::string, size_t>> savepoints;
    Value lastIdentity;  // @@IDENTITY / SCOPE_IDENTITY()
    int64_t rowcount = 0;
    int lastError = 0;
    std::string language = "us_english";
    int dateFirst = 7;
    int64_t textSize = 2147483647;
    int spid = 51;
    std::string login = "sa";
    ServerRole role = ServerRole::SysAdmin;
    EngineImpl* engine = nullptr;
    // The SET options that have no flag of their own, as the bits of @@OPTIONS; the ones above are
    // added by options(). The start value is what a session opened by an ODBC client has.
    int optionBits = kOdbcSessionOptions;
    int lockTimeout = -1;            // SET LOCK_TIMEOUT in milliseconds; -1: wait for ever
    int deadlockPriority = 0;        // SET DEADLOCK_PRIORITY: -10 .. 10
    std::vector<std::string> locks;  // keys (dbKey) of the databases whose lock it holds
    std::string waitingFor;          // key (dbKey) of the database whose lock it waits for
    bool deadlockVictim = false;     // chosen by another session to end a wait cycle
    bool ended = false;              // ended by another session's ALTER DATABASE ... WITH ROLLBACK IMMEDIATE
    std::unique_lock<std::mutex>* guard = nullptr;  // the engine's lock while it runs a request

    // @@OPTIONS: the bits of SQL Server's 'user options' for the options set now.
    int options() const;

    const std::string& database() const override { return db; }
    uint8_t collation() const override { return conv.collation; }
    int transactionCount() const override { return tranCount; }
    ~SessionImpl() override;
};

// The local time as "YYYY-MM-DD hh:mm:ss" (creation dates of databases and objects).
std::string nowText();

}  // namespace standin::sql
