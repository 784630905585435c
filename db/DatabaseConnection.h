// A server session over ODBC (DatabaseConnection) and the statement objects that work on it
// (DatabaseQuery): plain statements, rowsets and prepared parameterized statements.
#pragma once

#include "ConnectionEncryption.h"
#include "DatabaseError.h"
#include "FieldType.h"
#include "ValueConversion.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class DatabaseQuery;

// Raised when this machine's setup, not the server, prevents a connection: the ODBC driver is not
// registered with unixODBC, or no temporary file can be made for the data source. Its first record
// is the program's own message saying what to change (the driver manager's records follow); nothing
// reached a server.
class ClientSetupError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// What to change on this machine, for a ClientSetupError (its first record's text); empty for any
// other exception. Front ends show it instead of their message about the server or the login.
QString ClientSetupProblem(const std::exception& e);

// Time-outs in seconds that replace, for every login and statement this process starts from now
// on, the ones its code asks for: the command line's --login-timeout and --query-timeout. 0 keeps
// what each session and statement asks for.
void SetProcessTimeouts(int loginSeconds, int querySeconds);

// One server session, opened from a connection string made by BuildConnectionString. Never shows
// a login prompt. Not copyable or movable: statement objects refer to it.
class DatabaseConnection {
public:
    DatabaseConnection();
    explicit DatabaseConnection(const QString& connectionString);
    // Closes the session; statement objects still attached lose their connection.
    ~DatabaseConnection() noexcept;
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    void setConnectionString(const QString& text);
    const QString& connectionString() const { return connectionString_; }
    // Seconds to wait for the login (default 15).
    void setConnectionTimeout(int seconds) { connectionTimeout_ = seconds; }
    int connectionTimeout() const { return connectionTimeout_; }
    // Seconds a statement of an attached query may run (default 30); 0 means no limit.
    void setCommandTimeout(int seconds) { commandTimeout_ = seconds; }
    int commandTimeout() const { return commandTimeout_; }
    // Whether the session must be encrypted and how the server's certificate is judged (default:
    // encrypted whenever the server can, a registered server as its section says).
    void setEncryption(const ConnectionEncryption& encryption) { encryption_ = encryption; }
    const ConnectionEncryption& encryption() const { return encryption_; }
    // The time-outs a session opened now gets: the ones set here, unless SetProcessTimeouts replaced them.
    int loginTimeoutInEffect() const;
    int commandTimeoutInEffect() const;

    // Opens the session (does nothing when open). Throws DatabaseError when the server cannot be
    // reached, the login is refused or the database cannot be opened.
    void open();
    // Ends the session; attached queries release their statements first. Safe to call when closed.
    void close() noexcept;
    bool isOpen() const { return dbc_ != nullptr; }
    // True when the session was open and the driver knows its connection broke: nothing more can be
    // sent on it. False while it works, when it is closed, or when the driver cannot tell.
    bool isLost() const noexcept;
    // The ODBC connection handle (SQLHDBC) while open, else null: for calling the driver directly
    // on the same session (the benchmark's bare loops). The connection keeps ownership.
    void* nativeHandle() const { return dbc_; }
    // What the driver says of itself on the open session: its file name, its version, and the TDS
    // version it agreed with the server (FreeTDS's own SQLGetInfo item); "unknown" where it does not say.
    struct DriverFacts {
        QString name;
        QString version;
        QString tdsVersion;
    };
    DriverFacts driverFacts() const;

    // Transactions: with autocommit off every statement joins the open transaction until commit()
    // or rollback() ends it (the next statement begins another). Autocommit is on after open().
    // Each throws DatabaseError when the server refuses; they need an open session.
    void setAutoCommit(bool on);
    void commit();
    void rollback();

private:
    friend class DatabaseQuery;
    void attach(DatabaseQuery* query);
    void detach(DatabaseQuery* query) noexcept;
    void* handle() const { return dbc_; }

    QString connectionString_;
    int connectionTimeout_ = 15;
    int commandTimeout_ = 30;
    ConnectionEncryption encryption_;
    void* env_ = nullptr;  // SQLHENV
    void* dbc_ = nullptr;  // SQLHDBC
    std::vector<DatabaseQuery*> queries_;
};

// A statement object. Either attached to a DatabaseConnection, or carrying its own connection string
// (a private connection with the default time-outs, opened on first use). One statement object does
// one thing at a time: a new statement closes an open rowset.
class DatabaseQuery {
public:
    explicit DatabaseQuery(DatabaseConnection& connection);
    explicit DatabaseQuery(const QString& connectionString);
    ~DatabaseQuery() noexcept;
    DatabaseQuery(const DatabaseQuery&) = delete;
    DatabaseQuery& operator=(const DatabaseQuery&) = delete;

    // The query's own command time-out in seconds (default 30). It applies to OpenRowset and to every
    // statement of a query with its own connection string. ExecuteStatement and ExecuteParameterized
    // on an attached query take the connection's command time-out, copied before each execution.
    void setCommandTimeout(int seconds) { commandTimeout_ = seconds; }
    int commandTimeout() const { return commandTimeout_; }

    // Sends the text as one command, unchanged (colons have no meaning). Result rows are discarded.
    // An empty text is refused with DatabaseError. Opens the connection when it is closed.
    void ExecuteStatement(const QString& text);

    // --- Rowsets --------------------------------------------------------------------------------
    // Runs a query and opens its first result set, positioned on the first row.
    void OpenRowset(const QString& text);
    bool isRowsetOpen() const;
    bool isEmpty() const;  // the result set has no rows at all
    bool atEnd() const;    // past the last row (at once for an empty result set)
    void next();           // moves to the next row; UsageError when atEnd()
    int fieldCount() const;
    QString fieldName(int index) const;
    FieldType fieldType(int index) const;
    // Index of the field with this name (case ignored), -1 when there is none.
    int fieldIndex(const QString& name) const;
    // The current row's field as text ("" for NULL); UsageError for a bad index or name, or atEnd().
    QString fieldText(int index) const;
    QString fieldText(const QString& name) const;
    bool fieldIsNull(int index) const;
    // Closes the rowset (and discards any further results); safe when none is open.
    void closeRowset() noexcept;
    // Runs a batch of queries and gives the column types of each of its results that has columns,
    // in order, exactly as OpenRowset describes them (fieldType). The batch's first error ends it
    // and is not raised: the results before it are given, none after it. Rows are passed over.
    // Closes an open rowset.
    std::vector<std::vector<FieldType>> ResultColumnTypes(const QString& text);

    // --- Parameterized statements ---------------------------------------------------------------
    // Sets the text of a parameterized statement: finds its markers (ParseParameterMarkers) and
    // creates one parameter per marker, each of the default type with no value. The statement is
    // prepared once, at its first execution, and reused while the text stays the same. Setting the
    // same text again keeps the parameters with their types and values.
    void setParameterizedText(const QString& text);
    const QString& parameterizedText() const { return paramText_; }
    int parameterCount() const;
    QString parameterName(int index) const;
    // The type a parameter is bound with (typically fieldType() of a probe's column).
    void setParameterType(int index, const FieldType& type);
    FieldType parameterType(int index) const;
    // The value of a parameter: text, converted strictly to the parameter's type at execution.
    void setParameterValue(int index, const QString& value);
    // The same from a view: the text is copied into the parameter's own buffer, which is reused.
    void setParameterValue(int index, QStringView value);
    void setParameterNull(int index);
    // Executes the parameterized statement with the values set: one execution reaches the server.
    // Throws DatabaseError when a value does not convert (naming the value and the type), when a
    // parameter has no value yet, or when the server refuses the statement.
    void ExecuteParameterized();
    // Sets the text (when it differs from the current one), all values in order (nullopt: NULL)
    // and executes. Types set earlier for the same text stay.
    void ExecuteParameterized(const QString& text, const std::vector<std::optional<QString>>& values);

    // --- Rows sent together ----------------------------------------------------------------------
    // The rows of a parameterized statement can be gathered and sent together as one INSERT of
    // several rows: its text is a head such as "INSERT INTO t (a,b) VALUES " followed by one list
    // of markers per row, and the values of every row go as its parameters. One statement stores
    // all of its rows or none, whatever the session's settings: a refused row leaves nothing of
    // the others behind, and no transaction is needed around it.
    //
    // The most rows one such statement may take for the parameters and types set now: wanted,
    // lowered to what one statement may hold (1,000 rows, 2,098 parameters besides the statement
    // and its declaration) and so that the values' buffers stay within a few megabytes (at least 1).
    int parameterRowLimit(int wanted) const;
    // Converts the values set now exactly as ExecuteParameterized does (throwing the same
    // DatabaseError for a value that does not convert, or a parameter without a value) and keeps
    // them as one more row of the next ExecuteParameterRows. Nothing reaches the server.
    void addParameterRow();
    int pendingParameterRows() const { return int(pendingRows_.size()); }
    // Sends the kept rows as one statement, `head` followed by "(?,...,?)" for each row separated by
    // commas, and forgets them. Throws DatabaseError when the server refuses it (then none of the
    // rows was stored) or the connection fails. More rows than parameterRowLimit is a UsageError.
    void ExecuteParameterRows(const QString& head);
    // Forgets the kept rows without sending them.
    void clearParameterRows() noexcept { pendingRows_.clear(); }
    // Whether the session this query works on is lost (DatabaseConnection::isLost).
    bool connectionLost() const noexcept { return connection_ && connection_->isLost(); }

private:
    struct Param;
    struct Column;
    friend class DatabaseConnection;

    DatabaseConnection& openConnection();
    void* statement(void*& handle, int& appliedTimeout);
    void releaseStatements() noexcept;
    void applyTimeout(void* handle, int& appliedTimeout, int seconds);
    void requireRowset() const;
    const std::optional<QString>& field(int index) const;
    void prepareParameterized();
    void bindParameter(Param& param, int number);
    void bindRowBuffers(int rows, const std::vector<long>& capacities);  // bytes per value
    void bindRowParameters(int rows);

    DatabaseConnection* connection_ = nullptr;  // attached or own; null when it is gone
    std::unique_ptr<DatabaseConnection> ownConnection_;
    int commandTimeout_ = 30;

    // Plain statements and rowsets.
    void* stmt_ = nullptr;  // SQLHSTMT
    int stmtTimeout_ = -1;  // time-out last set on stmt_
    // Rowset: all rows are read when it opens, so that the session is free for other statements.
    bool rowsetOpen_ = false;
    size_t current_ = 0;
    std::vector<Column> columns_;
    std::vector<std::vector<std::optional<QString>>> rows_;

    // The prepared parameterized statement, on a handle of its own.
    void* pstmt_ = nullptr;  // SQLHSTMT
    int pstmtTimeout_ = -1;
    QString paramText_;
    QString odbcText_;
    bool prepared_ = false;
    std::vector<Param> params_;

    // Rows kept for ExecuteParameterRows (per row, per parameter; nullopt: NULL), and the buffers
    // their values are bound from, on a statement handle of their own.
    struct RowBuffers;
    std::vector<std::vector<std::optional<ConvertedValue>>> pendingRows_;
    void* astmt_ = nullptr;  // SQLHSTMT
    int astmtTimeout_ = -1;
    std::unique_ptr<RowBuffers> buffers_;  // null: not made for the types set now
};

// A rowset opened for one scope: the constructor opens it (closing any rowset the query had), the
// destructor closes it on every way out of the scope, a return or an error.
class ScopedRowset {
public:
    ScopedRowset(DatabaseQuery& query, const QString& text) : query_(query) { query_.OpenRowset(text); }
    ~ScopedRowset() { query_.closeRowset(); }
    ScopedRowset(const ScopedRowset&) = delete;
    ScopedRowset& operator=(const ScopedRowset&) = delete;

private:
    DatabaseQuery& query_;
};
