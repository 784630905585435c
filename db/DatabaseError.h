// The two error types of the database layer: DatabaseError for everything the server, the driver or
// a value check refuses, UsageError for calls the program should never make. Both are LayerErrors,
// and ErrorMessage reads the message of either, or of any other exception; ErrorRecords the records,
// SessionRefusalCause the cause of a session the program itself refused.
#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <string>

// One diagnostic record as the driver reports it (SQLGetDiagRecW).
struct DiagnosticRecord {
    QString sqlState;     // five characters, e.g. "42000"
    int nativeError = 0;  // the server's error number (18456, 2627, ...), 0 when none
    QString text;         // e.g. "[FreeTDS][SQL Server]Login failed for user 'sa'."
};

// What both error types share: message() is the text the program shows, what() the same in UTF-8.
class LayerError : public std::exception {
public:
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

protected:
    explicit LayerError(QString message);

private:
    QString message_;
    std::string utf8_;
};

// The text to show for an exception: message() of a LayerError, what() of any other.
QString ErrorMessage(const std::exception& e);
// The diagnostic records of a DatabaseError; none for any other exception (its text is all it has).
QList<DiagnosticRecord> ErrorRecords(const std::exception& e);

// Raised when an operation is refused. Carries every diagnostic record of the failed call, in the
// driver's order; the first is the main one. Its message is the records' texts joined by "\n".
class DatabaseError : public LayerError {
public:
    explicit DatabaseError(QList<DiagnosticRecord> records);
    // A single record made by the layer itself (refused value, empty statement text, ...).
    DatabaseError(const QString& sqlState, const QString& text, int nativeError = 0);

    const QList<DiagnosticRecord>& records() const noexcept { return records_; }
    // The first record's SQLSTATE and native number ("" and 0 when there are no records).
    QString sqlState() const;
    int nativeError() const;
    // True when any record carries this native error number.
    bool hasNativeError(int number) const;

private:
    QList<DiagnosticRecord> records_;
};

// Raised when the program itself refuses to open a session after a check of its own (encryption,
// Kerberos): the first record is the cause it found, the driver's records follow.
class SessionRefusal : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The cause the program found when it refused a session (the first record of a SessionRefusal),
// without the driver's text; empty for any other exception.
QString SessionRefusalCause(const std::exception& e);

// Raised for a call that breaks the layer's contract: a field index out of range, reading past the
// last row, a parameter index that does not exist, a rowset call with no rowset open.
class UsageError : public LayerError {
public:
    explicit UsageError(const QString& text);
};
