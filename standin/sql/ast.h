// The parsed form of a T-SQL batch: tokens, expressions and statements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "values.h"

namespace standin::sql {

struct Token {
    enum Kind : uint8_t { End, Ident, QuotedIdent, Number, String, Variable, Op };
    Kind kind = End;
    bool national = false;    // N'...'
    std::string text;         // identifier without delimiters, string contents, operator, number
    size_t pos = 0, end = 0;  // offsets in the batch text
    int line = 1;
};

// A name of up to three parts as written: [db].[schema].[name].
struct ObjName {
    std::string db, schema, name;
    std::string text() const {
        std::string s;
        if (!db.empty()) s += db + ".";
        if (!db.empty() || !schema.empty()) s += schema + ".";
        return s + name;
    }
};

struct Select;

struct Expr {
    enum Kind : uint8_t {
        Literal,
        Column,
        Param,
        SysVar,
        Unary,
        Binary,
        Compare,
        And,
        Or,
        Not,
        IsNull,
        In,
        Between,
        Like,
        Func,
        Exists,
        Case,
        Cast,
        Subquery
    };
    Kind kind = Literal;
    Typed lit;              // Literal
    std::string name;       // Column name; Param, SysVar and Func name (Func: upper case)
    std::string qualifier;  // Column: the table or alias it names
    std::string op;         // Unary, Binary, Compare
    bool negate = false;    // IS NOT NULL, NOT IN, NOT BETWEEN, NOT LIKE
    bool star = false;      // COUNT(*)
    bool distinct = false;  // COUNT(DISTINCT x)
    std::vector<std::shared_ptr<Expr>> args;
    std::shared_ptr<Select> sub;  // Exists, Subquery, In (subquery)
    TypeInfo castType;            // Cast
    std::string text;             // source text (CHECK and DEFAULT definitions)
    // Resolved at binding: the position of a column in the row, or of a parameter.
    int slot = -1;
    int depth = 0;  // Column: how many query levels out its row is
};
using ExprPtr = std::shared_ptr<Expr>;

struct SelectItem {
    ExprPtr e;
    std::string alias;
    bool star = false;
    std::string starQualifier;
};

struct TableRef {
    ObjName name;
    std::string alias;
};

struct JoinClause {
    enum Kind : uint8_t { Inner, Left, Right, Cross } kind = Inner;
    TableRef ref;
    ExprPtr on;
};

struct OrderItem {
    ExprPtr e;
    bool desc = false;
};

struct Select {
    bool distinct = false;
    ExprPtr top;
    std::vector<SelectItem> items;
    bool hasFrom = false;
    TableRef from;
    std::vector<JoinClause> joins;
    ExprPtr where;
    std::vector<ExprPtr> groupBy;
    std::vector<OrderItem> order;
};

struct ConstraintSpec {
    enum Kind : uint8_t { PrimaryKey, Unique, ForeignKey, Check, Default };
    Kind kind = PrimaryKey;
    std::string name;
    bool clustered = false, clusteredGiven = false;
    std::vector<std::string> cols;
    std::vector<bool> desc;
    ObjName refTable;
    std::vector<std::string> refCols;
    std::string onDelete = "NO ACTION", onUpdate = "NO ACTION";
    ExprPtr expr;           // Check, Default
    std::string forColumn;  // Default ... FOR col
};

struct ColumnSpec {
    std::string name;
    TypeInfo type;
    bool nullGiven = false;
    bool identity = false;
    int64_t seed = 1, increment = 1;
    std::string collation;
    std::vector<ConstraintSpec> constraints;  // inline ones, Default included
};

struct Stmt;
using StmtPtr = std::shared_ptr<Stmt>;

struct Stmt {
    enum Kind : uint8_t {
        Use,
        Set,
        SetIdentityInsert,
        CreateDatabase,
        DropDatabase,
        CreateTable,
        DropTable,
        AlterDatabase,  // SET OFFLINE | ONLINE | READ_ONLY | READ_WRITE (word)
        AlterAddConstraints,
        AlterAddColumns,
        AlterCheckConstraint,
        AlterDropConstraint,
        CreateIndex,
        DropIndex,
        CreateView,
        CreateModule,
        DropModule,
        Insert,
        InsertBulk,  // INSERT BULK: the rows follow in a bulk load message
        BulkRows,    // the rows of a bulk load (made by the engine, never parsed)
        Select,
        Delete,
        Update,
        Exec,
        If,
        Block,
        BeginTran,
        CommitTran,
        RollbackTran,
        SaveTran,
        Print,
        CreateUser,  // obj.name the user, word its login ("" WITHOUT LOGIN)
        DropUser,    // obj.name; flag: IF EXISTS
        AlterRole,   // word the role, obj.name the member; flag: ADD (else DROP)
        Permission,  // GRANT (flag) or REVOKE of words, ON SCHEMA::indexName or the database, TO objs
        Noop
    };
    Kind kind = Noop;
    size_t begin = 0, end = 0;  // source text of the statement
    int line = 1;

    ObjName obj;                     // the table, view, module or database named
    std::vector<ObjName> objs;       // DROP of several
    bool flag = false;               // SET IDENTITY_INSERT ON; CHECK vs NOCHECK; UNIQUE index; IF EXISTS
    bool withCheck = true;           // ALTER TABLE WITH CHECK | WITH NOCHECK
    std::string word;                // SET option; module kind (PROCEDURE, FUNCTION, TRIGGER, VIEW)
    std::vector<std::string> words;  // SET options named together; constraint names to check
    std::string body;                // module text
    std::string indexName;
    std::vector<std::string> cols;  // INSERT column list; CREATE INDEX columns; view column names; INSERT BULK
    std::vector<bool> desc;
    bool clustered = false;

    // CREATE DATABASE: data files then log files (name, filename, size in KB; -1 when not given).
    struct DbFile {
        std::string name, filename;
        int64_t sizeKB = -1, maxKB = -2, growthKB = -1;
        bool growthPercent = false;
    };
    std::vector<DbFile> dataFiles, logFiles;

    std::vector<ColumnSpec> columns;          // CREATE TABLE, ALTER TABLE ADD column
    std::vector<ConstraintSpec> constraints;  // CREATE TABLE table-level, ALTER TABLE ADD

    std::vector<std::vector<ExprPtr>> values;  // INSERT VALUES rows
    bool defaultValues = false;
    std::shared_ptr<struct Select> select;                     // SELECT, INSERT ... SELECT, CREATE VIEW
    ExprPtr where;                                             // DELETE, UPDATE
    std::vector<std::pair<std::string, ExprPtr>> assignments;  // UPDATE SET
    ExprPtr top;                                               // DELETE TOP, UPDATE TOP

    ExprPtr cond;                                       // IF; SET value; PRINT
    std::vector<StmtPtr> body1, body2;                  // IF then/else; BEGIN ... END
    std::vector<std::pair<std::string, ExprPtr>> args;  // EXEC arguments (name may be empty)

    // What the engine worked out for this statement in one database (cached across executions).
    std::shared_ptr<void> plan;
    const void* planOwner = nullptr;
    uint64_t planGeneration = 0;
};

// A parsed batch. Parsing never depends on the database, so the same text gives the same tree.
struct Batch {
    std::vector<StmtPtr> stmts;
    std::string text;
};

// Parses a batch. Throws SqlError (Abort::Compile) with 102, 156 or another compile error.
std::shared_ptr<Batch> parseBatch(const std::string& text);
// Parses a declaration list "@P1 INT, @P2 VARCHAR(40) OUTPUT".
std::vector<Param> parseDeclarationList(const std::string& text);
// Parses one data type name such as "decimal(10,2)"; throws SqlError when unknown.
TypeInfo parseTypeText(const std::string& text);

}  // namespace standin::sql
