// The T-SQL side of the stand-in: sessions, batches and parameterized statements run over SQLite
// files, with SQL Server's types, rules, numbers and messages. The TDS side (../tds_*.cpp) turns
// packets into calls of this interface and its results back into tokens; it knows nothing of SQL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace standin {

// SQL Server data types the stand-in stores and sends.
enum class Type : uint8_t {
    Int,
    SmallInt,
    TinyInt,
    BigInt,
    Bit,
    Decimal,
    Numeric,
    Float,
    Real,
    Money,
    SmallMoney,
    Char,
    VarChar,
    NChar,
    NVarChar,
    Text,
    NText,
    DateTime,
    SmallDateTime,
    Date,
    DateTime2,
};

// A column's or a parameter's declared type.
struct TypeInfo {
    Type type = Type::Int;
    int length = 0;     // character types: maximum characters, -1 for MAX; 0 otherwise
    int precision = 0;  // decimal and numeric (1..38)
    int scale = 0;      // decimal and numeric; fractional second digits of datetime2 (0..7)
    bool nullable = true;
    bool identity = false;
    uint8_t collation = 0;  // char, varchar, text: the collation's id (collation.h); 0: the database's
};

// A calendar date and a time of day.
struct DateTimeValue {
    int year = 1900, month = 1, day = 1;
    int64_t nanos = 0;  // nanoseconds since midnight
};

// One SQL value. Which member holds it is said by kind; text is always UTF-8.
struct Value {
    enum class Kind : uint8_t { Null, Int, Float, Decimal, String, DateTime };
    Kind kind = Kind::Null;
    int64_t i = 0;     // Int (bit as 0 or 1)
    double f = 0;      // Float
    __int128 dec = 0;  // Decimal: the value is dec / 10^scale (money: scale 4)
    int scale = 0;
    std::string s;     // String
    DateTimeValue dt;  // DateTime

    bool isNull() const { return kind == Kind::Null; }
    static Value null() { return {}; }
    static Value integer(int64_t v) {
        Value x;
        x.kind = Kind::Int;
        x.i = v;
        return x;
    }
    static Value real(double v) {
        Value x;
        x.kind = Kind::Float;
        x.f = v;
        return x;
    }
    static Value decimal(__int128 unscaled, int scale) {
        Value x;
        x.kind = Kind::Decimal;
        x.dec = unscaled;
        x.scale = scale;
        return x;
    }
    static Value string(std::string v) {
        Value x;
        x.kind = Kind::String;
        x.s = std::move(v);
        return x;
    }
    static Value datetime(DateTimeValue v) {
        Value x;
        x.kind = Kind::DateTime;
        x.dt = v;
        return x;
    }
};

// A parameter of an RPC: its name ("@P1", "@name"), its declared type and its value.
struct Param {
    std::string name;
    TypeInfo type;
    Value value;
    bool output = false;
};

struct Column {
    std::string name;
    TypeInfo type;
};

// An ERROR (class above 10) or INFO (class 10 or less) message with SQL Server's fields.
struct Message {
    int32_t number = 0;
    uint8_t state = 1;
    uint8_t cls = 16;
    std::string text;
    std::string procedure;
    int32_t line = 1;
};

// One element of a reply, in the order the client is to receive it.
struct Item {
    enum class Kind : uint8_t {
        ResultSet,        // columns and rows (COLMETADATA, ROW...)
        Done,             // the end of one statement (DONE in a batch, DONEINPROC in an RPC)
        Message,          // ERROR or INFO
        DatabaseChanged,  // ENVCHANGE type 1 (USE), followed by its INFO 5701 as a Message item
        // The session's transaction began (BEGIN TRAN, an implicit transaction), was committed, or
        // was rolled back (ROLLBACK, or by the server: XACT_ABORT, a deadlock victim): ENVCHANGE
        // types 8, 9 and 10. Only the outermost transaction's begin and end are reported.
        TransactionBegan,
        TransactionCommitted,
        TransactionRolledBack,
    };
    Kind kind = Kind::Done;
    std::vector<Column> columns;           // ResultSet
    std::vector<std::vector<Value>> rows;  // ResultSet
    bool hasCount = false;                 // Done: count is meaningful
    int64_t count = 0;                     // Done: rows affected or returned
    bool error = false;                    // Done: the statement failed
    struct Message message;                // Message
    std::string oldDatabase, newDatabase;  // DatabaseChanged
    uint8_t collation = 0;                 // DatabaseChanged: the new database's collation id
};

// A login's fixed server role: sysadmin may do everything; dbcreator may also create, alter and
// drop databases; a login with public alone may create none. Either of the last two opens only
// master, tempdb, msdb and the databases it owns.
enum class ServerRole : uint8_t { SysAdmin, DbCreator, Public };

// The edition the stand-in plays: what SERVERPROPERTY('Edition' | 'EngineEdition') answers and
// what it refuses as that edition refuses.
enum class Edition : uint8_t { Developer, Enterprise, Standard, Express, SqlDatabase, ManagedInstance };

// One client's server session: current database, IDENTITY_INSERT table, SET options, transaction.
class Session {
public:
    virtual ~Session() = default;
    virtual const std::string& database() const = 0;
    // The current database's collation (an id of collation.h): the TDS side reports it and sends
    // varchar data of that collation in its code page.
    virtual uint8_t collation() const { return 1; }
    // @@TRANCOUNT: 0 when no transaction is open.
    virtual int transactionCount() const { return 0; }

    // Set by the TDS side: true once the client has cancelled the running request (an ATTENTION
    // waits) or is gone. A statement waiting for a lock asks it now and then, and stops.
    std::function<bool()> cancelled;
    // Set by the TDS side: ends the client's connection at once. ALTER DATABASE ... WITH ROLLBACK
    // IMMEDIATE ends so the other sessions in the database, after rolling back their transactions.
    std::function<void()> endConnection;
    // Whether the client's connection goes through TLS (sys.dm_exec_connections.encrypt_option).
    void setEncrypted(bool on) { encrypted_ = on; }
    bool encrypted() const { return encrypted_; }

private:
    bool encrypted_ = false;
};

// All databases under one data folder. Every method may be called from several connection
// threads at once; the engine serialises what must be serialised.
class Engine {
public:
    virtual ~Engine() = default;

    // Opens (creating when missing) the data folder; master, model, msdb and tempdb always exist.
    // Throws std::runtime_error with a readable text when the folder cannot be used.
    static std::unique_ptr<Engine> open(const std::string& dataDir, const std::string& masterFile);

    // A session in `database` (empty: master). Null, with *error set to SQL Server's 4060 message,
    // when the database does not exist.
    virtual std::unique_ptr<Session> openSession(const std::string& database, Message* error) = 0;
    // The same for a login with its server role: a database it may not open is 4060 as well.
    virtual std::unique_ptr<Session> openSession(const std::string& database, const std::string& login, ServerRole role,
                                                 Message* error) {
        (void)login;
        (void)role;
        return openSession(database, error);
    }

    // Runs a batch (SQL_BATCH, params empty) or a parameterized statement (sp_executesql,
    // sp_prepexec, sp_execute: params are the values for the statement's @names).
    virtual std::vector<Item> execute(Session& session, const std::string& sql, const std::vector<Param>& params) = 0;

    // The result columns the statement would produce, without running it (sp_prepare). For a
    // statement without a result set: no ResultSet item. Errors come as Message items.
    virtual std::vector<Item> describe(Session& session, const std::string& sql, const std::vector<Param>& params) = 0;

    // The rows of a bulk copy that the session's last INSERT BULK announced, each value typed as
    // its column in `columns` (name and wire type). Inserted as one statement: a refused row
    // undoes them all. Without an INSERT BULK just before: a Message item, nothing inserted.
    virtual std::vector<Item> bulkLoad(Session& session, const std::vector<Param>& columns,
                                       const std::vector<std::vector<Value>>& rows) {
        (void)session;
        (void)columns;
        (void)rows;
        return {};
    }

    // Parses a parameter declaration list such as "@P1 INT,@P2 VARCHAR(40),@P3 DECIMAL(10,2)".
    // Returns false with *error set when it is not well-formed.
    virtual bool parseDeclaration(const std::string& declaration, std::vector<Param>& out, Message* error) = 0;

    // The server's default collation (the name of one that collation.h knows): what the system
    // databases and a CREATE DATABASE without COLLATE take. False for an unknown name.
    virtual bool setServerCollation(const std::string& name) {
        (void)name;
        return false;
    }

    // The edition to play (Developer unless told).
    virtual void setEdition(Edition edition) { (void)edition; }

    // The server roles of the logins the server accepts, for IS_SRVROLEMEMBER(role, login).
    virtual void setLoginRoles(const std::vector<std::pair<std::string, ServerRole>>& roles) { (void)roles; }

    // A setting for trying clients' fallbacks: "EXEC sp_helpfile" in master lists no files.
    virtual void setMasterFilesHidden(bool hidden) { (void)hidden; }

    // The sizes of model's data and log files in KB (8192 each by default, as on SQL Server 2016
    // and later): a new database's primary file must be at least as large as model's data file,
    // and a file without SIZE takes model's size.
    virtual void setModelSize(int64_t dataKB, int64_t logKB) {
        (void)dataKB;
        (void)logKB;
    }

    // The folders (each ending in its separator) where CREATE DATABASE without a file list puts
    // the data and log files, as SERVERPROPERTY('InstanceDefaultDataPath' | 'InstanceDefaultLogPath')
    // reports them. Empty: the folder of master's data file.
    virtual void setDefaultPaths(const std::string& data, const std::string& log) {
        (void)data;
        (void)log;
    }

    // The most memory one statement may hold in rows it must keep (joined rows, sort input,
    // results); beyond it the statement fails with SQL Server's 701. 0: no limit.
    virtual void setStatementMemoryLimit(size_t bytes) { (void)bytes; }

    // SQL Server's 'user options' setting (0 .. 32767): the SET options every new session starts
    // with turned on (16384 XACT_ABORT, 512 NOCOUNT, 2 IMPLICIT_TRANSACTIONS, ...). False when out
    // of range.
    virtual bool setUserOptions(int bits) {
        (void)bits;
        return false;
    }

    // Test equipment: a statement that inserts or updates a row of `table` (in any database) whose
    // `column` shows as `value` makes its session the victim of a deadlock (1205: its transaction
    // rolled back, the batch ended), every time it does.
    virtual void setDeadlockRow(const std::string& table, const std::string& column, const std::string& value) {
        (void)table;
        (void)column;
        (void)value;
    }

    // Makes the statements running now, and any started later, stop at their next row with an
    // error (used when the server shuts down). May be called from any thread, even a signal's.
    virtual void interrupt() {}

    // Transaction manager requests (begin, commit, rollback) of the session.
    virtual void begin(Session& session) = 0;
    virtual void commit(Session& session) = 0;
    virtual void rollback(Session& session) = 0;

    // The same requests with SQL Server's reply: a Done item, or a Message (3902 for a commit,
    // 3903 for a rollback without a transaction) followed by Done(error).
    virtual std::vector<Item> beginTransaction(Session& session) {
        begin(session);
        return {doneItem(false)};
    }
    virtual std::vector<Item> commitTransaction(Session& session) {
        try {
            commit(session);
            return {doneItem(false)};
        } catch (const std::exception& e) {
            return {messageItem(3902, e.what()), doneItem(true)};
        }
    }
    virtual std::vector<Item> rollbackTransaction(Session& session) {
        try {
            rollback(session);
            return {doneItem(false)};
        } catch (const std::exception& e) {
            return {messageItem(3903, e.what()), doneItem(true)};
        }
    }

    // A Done item (error: the request failed) and a Message item, as replies are built of.
    static Item doneItem(bool error) {
        Item d;
        d.kind = Item::Kind::Done;
        d.error = error;
        return d;
    }
    static Item messageItem(int32_t number, const std::string& text, uint8_t cls = 16, uint8_t state = 1) {
        Item m;
        m.kind = Item::Kind::Message;
        m.message.number = number;
        m.message.cls = cls;
        m.message.state = state;
        m.message.text = text;
        return m;
    }
};

}  // namespace standin
