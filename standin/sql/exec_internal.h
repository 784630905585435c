// The statement runner's own header, shared by its parts (exec_*.cpp) and by no other file: the
// class Exec, which runs the statements of one batch or parameterized statement, the structures
// its queries pass around, and the helpers its parts share. Where each part lives:
//   exec_common.cpp   helpers: types of literals and parameters, aggregates, sort keys
//   exec_names.cpp    names, parameters, binding of columns and the types of expressions
//   exec_eval.cpp     evaluation of expressions and functions
//   exec_select.cpp   FROM items (tables, views, catalog views), joins and SELECT
//   exec_rows.cpp     INSERT, UPDATE and DELETE with the rules of keys, foreign keys and checks
//   exec_ddl.cpp      CREATE, ALTER and DROP
//   exec_session.cpp  USE, SET, EXEC, sp_helpfile, transactions
//   exec_typeinfo.cpp the type information procedures (sp_datatype_info)
//   exec_run.cpp      reply items, dispatch, running a statement, and the entry points of exec.h
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "collation.h"
#include "exec.h"
#include "storage.h"

namespace standin::sql::exec {

[[noreturn]] void raise(int number, int cls, int state, const std::string& text, Abort a = Abort::Statement);

TypeInfo typeOf(Type t, int length = 0, int precision = 0, int scale = 0, bool nullable = true);

TypeInfo sysname(bool nullable = false);

// The type a value of this kind has when nothing else says (parameter values from the wire).
TypeInfo wireType(const Value& v);

Value::Kind kindOf(Type t);

std::string hex8(int64_t v);

DateTimeValue nowValue();

bool isNullLiteral(const Expr* e);

bool isAggregate(const std::string& n);

bool hasAggregate(const Expr* e);

// True when the expression reads no column and no subquery (its value is the same for every row).
bool isConstant(const Expr* e);

void appendKey(std::string& k, const Value& v, uint8_t collation = 0);

int compareForSort(const Value& a, const Value& b, uint8_t collation = 0);

// A FROM item: its name, columns and rows.
struct Src {
    std::string name, alias;  // as written
    std::vector<Column> cols;
    std::vector<const Row*> rows;
    std::vector<Row> owned;
    Table* table = nullptr;
    bool caseSensitive = false;  // its columns' names compare with case (its database's collation)
};

struct Scope {
    std::vector<Src*> srcs;
    std::vector<int> offsets;
    int width = 0;
    const Scope* parent = nullptr;
};

struct Frame {
    const Row* row = nullptr;
    const Frame* outer = nullptr;
    const std::vector<const Row*>* group = nullptr;
    const Scope* scope = nullptr;
};

struct Result {
    std::vector<Column> cols;
    std::vector<Row> rows;
};

// Thrown to stop the rest of the batch after its error items were written.
struct BatchStop {};

inline ExprPtr parseExprText(const std::string& text, bool predicate) {
    auto b = parseBatch(predicate ? "SELECT 1 WHERE " + text : "SELECT " + text);
    auto& sel = b->stmts.at(0)->select;
    return predicate ? sel->where : sel->items.at(0).e;
}

// What SERVERPROPERTY reports for an edition.
struct EditionInfo {
    const char* edition;        // 'Edition'
    const char* engineEdition;  // 'EngineEdition'
    const char* productVersion;
};
const EditionInfo& editionInfo(Edition e);

class Exec {
public:
    Exec(EngineImpl& e, SessionImpl& s, const std::vector<Param>& params, std::vector<Item>& out)
        : engine(e), session(s), params(params), out(out), typedParams(params.size()), paramDone(params.size(), false) {
    }

    EngineImpl& engine;
    SessionImpl& session;
    const std::vector<Param>& params;
    std::vector<Item>& out;
    const Batch* batch = nullptr;
    Database* replayDb = nullptr;
    std::vector<Typed> typedParams;
    std::vector<bool> paramDone;
    std::unordered_map<std::string, int> paramSlots;  // folded name -> index, filled at the first lookup
    int viewDepth = 0;
    size_t held = 0;                                  // bytes of rows the statement keeps now
    const std::vector<Param>* bulkColumns = nullptr;  // a bulk load's columns and rows (Stmt::BulkRows)
    const std::vector<std::vector<Value>>* bulkRows = nullptr;
    bool skipConstraints = false;  // a bulk load without CHECK_CONSTRAINTS: CHECK and FOREIGN KEY not checked
    bool noLocks = false;          // describing a statement: no rows are read, no lock is waited for

    // Counts a row the statement keeps against its memory budget.
    void hold(const Row& r);
    [[noreturn]] static void outOfMemory();
    // Called for every row a statement looks at: a shutdown stops the statement there.
    void tick();

    // ---- names ---------------------------------------------------------------------------------

    Database& cur();
    Database* dbOf(const ObjName& n);
    static bool dboSchema(const ObjName& n);
    static std::string display(const ObjName& n);

    // A name as a bracketed identifier for a recorded statement.
    static std::string bracket(const std::string& n);
    Table* findTable(const ObjName& n, Database** dout = nullptr);
    Table& requireTable(const ObjName& n, Database** dout);
    Module* findModule(const ObjName& n, Database** dout = nullptr);

    // Whether a table, view, module or constraint of this name exists in the database.
    static bool objectExists(Database& d, const std::string& name);
    static int64_t objectIdOf(Database& d, const std::string& name);
    std::string fullName(Database& d, const Table& t);

    // ---- parameters ----------------------------------------------------------------------------

    int paramIndex(const std::string& name);
    const Typed& param(const std::string& name);

    // ---- binding and types ---------------------------------------------------------------------

    void bind(Expr* e, const Scope* sc);
    TypeInfo sysVarType(const std::string& n);
    TypeInfo exprType(Expr* e, const Scope* sc);
    static TypeInfo arithType(const TypeInfo& a, const TypeInfo& b, const std::string& op);
    TypeInfo funcType(Expr* e, const Scope* sc);

    // ---- evaluation ----------------------------------------------------------------------------

    int truth(Expr* e, const Frame& f);

    // LIKE with %, _ and [...] over UTF-8 text (case already folded).
    static std::vector<uint32_t> codePoints(const std::string& s);
    static bool like(const std::string& text, const std::string& pattern, char esc);
    Typed eval(Expr* e, const Frame& f);
    std::string styledDate(const Typed& a, int64_t style);
    Typed sysVar(const std::string& n);
    static __int128 p10(int n);
    Typed arith(Expr* e, const Frame& f);
    // One operator of a chain applied to its operands' values.
    Typed combine(const Expr& e, const Typed& a, const Typed& b);
    Typed aggregate(Expr* e, const Frame& f);
    std::string textArg(Expr* e, const Frame& f, bool* isNull = nullptr);
    int64_t intArg(Expr* e, const Frame& f, bool* isNull = nullptr);

    // Splits "[db].[dbo].[name]" (brackets optional) into its parts.
    static ObjName splitName(const std::string& text);
    Typed func(Expr* e, const Frame& f);
    static std::string upperText(const std::string& v);

    // sys.objects type codes.
    static std::string moduleType(const Module& m);
    static std::string objectType(Database& d, const std::string& name);
    static std::string objectTypeById(Database& d, int64_t id);

    // ---- FROM items ----------------------------------------------------------------------------

    std::unique_ptr<Src> openSource(const TableRef& ref);
    void addRow(Src& src, std::vector<Value> row);
    static Value str(const std::string& v);
    static Value num(int64_t v);

    // Catalog views: sysdatabases, sys.databases, sys.objects and a few more.
    bool systemView(const ObjName& n, Src& src);
    // sys.master_files (only null: every database's files) and sys.database_files (only's).
    void masterFiles(Src& src, Database* only);

    // ---- SELECT --------------------------------------------------------------------------------

    Result runSelect(Select& sel, const Scope* parent, const Frame* outer, bool metaOnly);
    // Runs a subquery that stands for a value or a list of values (IN, a scalar subquery): it must
    // select one column, else error 116 ends the batch.
    Result valueSubquery(Select& sub, const Frame& f);

    // The rows of the FROM clause's sources joined, and the WHERE clause applied. Joined rows are
    // built one at a time, depth first, in one buffer: only those that pass every ON condition and
    // the WHERE clause are kept, so a join that keeps few rows takes little memory. The rows come
    // in the order of a join done source by source (rows of a RIGHT join without a match last).
    void joinRows(Select& sel, std::vector<std::unique_ptr<Src>>& srcs, const Scope& sc, const Frame* outer,
                  std::vector<Row>& kept);

    // Rows of a table in the order of its clustered key, as a scan of SQL Server returns them.
    static void clusteredOrder(Table& t, std::vector<const Row*>& rows);

    // ---- row changes with the rules ------------------------------------------------------------

    void logInsert(Database& d, Table& t, int64_t rowid);
    Value convertForColumn(const Typed& v, Table& t, int c);
    [[noreturn]] void constraintError(int number, const std::string& text);
    void checkRow(Database& d, Table& t, const Row& row, const char* verb);
    void checkUnique(Table& t, const Row& row, int64_t self);

    // The key of the referenced table that a foreign key points at, and the child's values in its order.
    static KeyDef* referencedKey(Table& p, const ForeignKeyDef& fk, std::vector<int>* childOrder);
    void checkForeignKeys(Database& d, Table& t, const Row& row, const char* verb);

    // Rows of other tables (or of t itself, outside `leaving`) that reference the given key values of t.
    void checkReferences(Database& d, Table& t, const std::vector<const Row*>& oldRows,
                         const std::unordered_set<int64_t>& leaving, const char* verb);
    int64_t nextIdentity(Database& d, Table& t);
    void fillUngivenColumns(Database& d, Table& t, Row& row, const std::vector<bool>& given);
    void noteExplicitIdentity(Database& d, Table& t, int64_t v);
    int64_t insertRow(Database& d, Table& t, Row row, bool identityGiven);
    bool identityInsertOn(Database& d, Table& t);
    void runInsert(Stmt& st);
    void runInsertBulk(Stmt& st);
    void runBulkRows(Stmt& st);
    Scope tableScope(Table& t, Src& src);
    std::vector<int64_t> matching(Table& t, Expr* where, Expr* top, Scope& sc);
    void runDelete(Stmt& st);

    // Deletes rows of t, first applying ON DELETE CASCADE / SET NULL of the keys that reference them.
    void deleteRows(Database& d, Table& t, const std::vector<int64_t>& ids, int depth);
    void runUpdate(Stmt& st);

    // ---- replies -------------------------------------------------------------------------------

    void done(bool counted, int64_t count);
    // Reports that the session's outermost transaction began or ended (Item::Kind::Transaction...).
    void transactionChanged(Item::Kind kind);
    void message(int number, int cls, int state, const std::string& text, int line);
    int line(const Stmt& st) const;

    // A message before the error that ends a DDL statement ("Could not create constraint...").
    [[noreturn]] void twoErrors(int n1, int c1, int s1, const std::string& t1, int n2, int c2, int s2,
                                const std::string& t2, const Stmt& st);
    [[noreturn]] void constraintFail(int n, int c, int st_, const std::string& t, const Stmt& st);

    // ---- DDL -----------------------------------------------------------------------------------

    std::string stmtText(const Stmt& st) const;
    Database& ddlDb(const ObjName& n);
    // The collation id a new column takes: its COLLATE (448 when unknown) or the database's; 0 for
    // types without one.
    uint8_t columnCollation(Database& d, const ColumnSpec& cs);
    // A collation named in a statement; 448 when the stand-in does not know it.
    uint8_t namedCollation(const std::string& name);
    ExprPtr boundCheck(Table& t, const std::string& text, int* singleCol);
    std::vector<int> keyColumns(Table& t, const std::vector<std::string>& names, const Stmt& st);

    // Adds one constraint to a table (CREATE TABLE, ALTER TABLE ADD). `check` validates existing rows.
    void addConstraint(Database& d, Table& t, ConstraintSpec c, int inlineCol, bool check, const Stmt& st);
    void buildIndex(Database& d, Table& t, KeyDef& k, const Stmt& st);
    void runCreateTable(Stmt& st);
    void runAlterAdd(Stmt& st);
    void runAlterAddColumns(Stmt& st);
    void runAlterCheck(Stmt& st);
    void runAlterDrop(Stmt& st);
    void runCreateIndex(Stmt& st);
    void runDropIndex(Stmt& st);
    void runDropTable(Stmt& st);
    void runCreateView(Stmt& st);
    void runCreateModule(Stmt& st);
    void runDropModule(Stmt& st);
    void runCreateDatabase(Stmt& st);
    void runDropDatabase(Stmt& st);

    // ---- other statements ----------------------------------------------------------------------

    void runUse(Stmt& st);
    void runSet(Stmt& st);
    void setOptionBit(const std::string& option, bool on);
    void runIdentityInsert(Stmt& st);
    void helpfile();
    // sp_datatype_info and its _90 and _100 forms (exec_typeinfo.cpp).
    void datatypeInfo(Stmt& st, const std::string& procedure);
    void runExec(Stmt& st);
    void executeSql(Stmt& st);
    void runTran(Stmt& st);

    // ---- the server played: edition and server roles (exec_server.cpp) ------------------------

    // The session's login may open d, else 916 ends the batch.
    void requireAccess(Database& d);
    // A name that reaches into database d: SQL Database refuses another one (40515); 916 without access.
    void checkDatabaseReference(const ObjName& n, Database* d);
    // The right to CREATE DATABASE (262) and what the edition refuses (file lists).
    void checkCreateDatabase(const Stmt& st);
    // Express's limit of 10 GB of data in one database (1827).
    void checkDatabaseSize(const std::vector<FileInfo>& files);
    bool mayDropDatabase(const Database& d) const;
    // ALTER DATABASE ... SET OFFLINE | ONLINE | READ_ONLY | READ_WRITE | SINGLE_USER | RESTRICTED_USER |
    // MULTI_USER.
    void runAlterDatabase(Stmt& st);
    // CREATE DATABASE ... ON (NAME = ..., FILENAME = ...) AS SNAPSHOT OF source: a read-only copy.
    void runCreateSnapshot(Stmt& st);
    // A statement that changes a read-only database is refused (3906).
    void requireWritable(const Stmt& st);
    // An offline database is not opened (942), nor a single-user one another session is in (924).
    void requireOnline(Database& d);
    // USE of d: SQL Database switches to no other database (40508); 916 without access.
    void checkUse(Database& d);
    // The session's login is the database's dbo: sysadmin, or the login that owns it. Others are
    // there as a user made for their login (CREATE USER), or as its guest user (master, tempdb and
    // msdb), who may connect and nothing more.
    bool isDbo(const Database& d) const;
    // A permission of the database (in capitals, "CREATE TABLE"): the dbo's and db_owner's are all,
    // db_ddladmin's those of making objects, a user's besides what was granted to it.
    bool hasDatabasePermission(const Database& d, const std::string& permission) const;
    // A permission on the schema dbo ("ALTER"), as above.
    bool hasSchemaPermission(const Database& d, const std::string& permission) const;
    // CREATE TABLE, VIEW, PROCEDURE or FUNCTION in d: refused without the permission (262) or
    // without ALTER on the schema (2760). Temporary objects (#name) need no right.
    void requireCreateRight(const Database& d, const std::string& what, const std::string& name);
    // SELECT, INSERT, UPDATE or DELETE on the tables and views: granted on the database or the
    // schema, or by db_datareader and db_datawriter (db_denydatareader and db_denydatawriter take
    // them away again).
    bool hasObjectPermission(const Database& d, const std::string& permission) const;
    // The permission on a table or view of d, else 229. Not asked inside a view, whose owner reads
    // its tables, nor of temporary objects.
    void requireObjectRight(const Database& d, const std::string& name, const std::string& permission);
    // ALTER on a table, view or module of d: the schema's ALTER (or more). Temporary objects are anyone's.
    bool mayAlter(const Database& d, const std::string& name) const;
    // Without ALTER the object is not found: 4902 (ALTER TABLE) or 1088, "Cannot find the object ...".
    void requireAlterRight(const Database& d, const std::string& name, int number, int state);
    // CREATE USER, DROP USER, ALTER ROLE ... ADD | DROP MEMBER, GRANT and REVOKE in the current
    // database, by a login that may alter its users (else 15247).
    // The current database for one of these, when it is writable and the login has the permission.
    Database& principalsDb(const Stmt& st, const char* permission);
    void runCreateUser(Stmt& st);
    void runDropUser(Stmt& st);
    void runAlterRole(Stmt& st);
    void runPermission(Stmt& st);
    // HAS_PERMS_BY_NAME(securable, class, permission) under the server roles and owners: 1 or 0,
    // and null for an unknown class, permission or securable (securable null: NULL was given).
    Value hasPermsByName(const std::string* securable, const std::string& securableClass,
                         const std::string& permission);
    // IS_SRVROLEMEMBER(role, login): *known false for an unknown role or login (NULL).
    bool isSrvRoleMember(const std::string& role, const std::string& login, bool* known);

    // ---- dispatch ------------------------------------------------------------------------------

    static bool startsImplicitTransaction(const Stmt& st);
    void dispatch(Stmt& st);
    static bool terminatesStatement(int n);

    // Runs one statement; its error ends the statement (undoing its changes) or the batch.
    void run(Stmt& st);
    // Runs it; when it meets a database another session holds, undoes it, waits for the lock and
    // runs it again. `mark` is the undo log's length before it.
    void dispatchWaiting(Stmt& st, size_t mark);
    // Called before a statement reads (write false) or changes the tables of d: see
    // EngineImpl::lockDatabase.
    void lockDb(Database& d, bool write);
    // Errors that end the session's transaction whatever XACT_ABORT says (a deadlock victim).
    static bool endsTransaction(int n);
};

}  // namespace standin::sql::exec
