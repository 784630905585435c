// What an installation run tells its listeners as it goes: the stages it begins and ends, each
// batch, each table and its rows, the messages it shows and how it ended. The log writes every
// event down; the terminal prints its lines from them. Each event does nothing by default, so a
// listener takes the ones it needs, and a new fact of the run is one more event or one more field.
#pragma once

#include "DatabaseError.h"
#include "NewDatabase.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <initializer_list>
#include <vector>

class DatabaseConnection;
class DatabaseQuery;
struct PreflightReport;

// The parts of a run, in their order; CreateDatabase only when the command line creates the
// database first.
enum class InstallStage { Connect, CreateDatabase, Schema, Data };

// How one run ended.
enum class InstallOutcome {
    Installed,     // both stages done, the success message shown
    NotConnected,  // the connection failed: its message shown, the stop flag set
    Failed,        // a stage failed after its messages
    Stopped,       // a stop was requested during a stage
};

// The run begins: where it goes and who logs in (never the password).
struct RunStart {
    const QString& server;
    const QString& database;
    bool windowsAuth;
    const QString& user;
};

// The new database of the command line's --create-database: created by this run, refused by the
// program's own check before any statement (refusal), or failed on the server (error). `sent` is
// the CREATE DATABASE as it went out (empty when none did).
struct DatabaseCreation {
    QString refusal{};
    bool noRight = false;       // refused because the login may not create databases
    QString rightNotChecked{};  // why the server did not say whether the login may create databases
    const std::exception* error = nullptr;
    int dataSizeMb = 0;
    int logSizeMb = 0;
    bool filesPlacedByServer = false;  // the server's edition lists no files: their sizes are its own
    NewDatabaseCreation sent{};
};

// Where the driver is sent for the target: a configuration section, or a host with its port (0: the
// driver finds it); `unusable` says why the connection string names neither. With it the time-outs
// in effect, in seconds (0: none).
struct ConnectRoute {
    QString section{};
    QString host{};
    int port = 0;
    QString unusable{};
    int loginTimeout = 0;
    int statementTimeout = 0;
};

// The installation connection opened, or not (error). Once it is open, query and connection let a
// listener ask the server about the session before the stages begin.
struct ConnectResult {
    qint64 elapsedMs = 0;
    const std::exception* error = nullptr;
    DatabaseQuery* query = nullptr;
    const DatabaseConnection* connection = nullptr;
    bool windowsAuth = false;
};

// The pre-flight of the connected database, before the first batch: what it found, or null when it
// was left out because the script cannot run as it is (the schema stage then refuses it).
struct PreflightResult {
    const PreflightReport* report = nullptr;
};

// What became of the database the command line created when the run did not complete: it stays
// (kept), it was dropped, or the drop failed (error); singleUser when other sessions in it were
// ended before the last try.
struct CreatedDatabaseEnd {
    enum class Fate { Kept, Dropped, DropFailed };
    const QString& database;
    Fate fate = Fate::Kept;
    bool singleUser = false;
    const std::exception* error = nullptr;
};

// One batch of the schema script: its number (from 1), its text, its time, its error if it failed,
// and the lines of base.sql it came from (its first and last, counted by the file's CR LF line ends).
struct BatchRun {
    int number;
    const QString& statement;
    qint64 elapsedMs;
    const std::exception* error;
    int firstLine = 0;
    int lastLine = 0;
};

// How one table's load ended.
enum class TableEnd { Loaded, Failed, Stopped };

// One reference table's load, ended. On a failure: the line of the file being loaded (0 when none
// was), its values as ShownValue gives them, and the error's text with the server's records (none for
// a check of the loader's own).
struct TableLoad {
    const QString& table;
    qint64 elapsedMs = 0;
    TableEnd end = TableEnd::Loaded;
    qint64 failedLine = 0;
    QStringList values{};
    QString failure{};
    QList<DiagnosticRecord> records{};
};

// The run's end: its outcome, or the unexpected error that escaped it (then rethrown to the caller).
struct RunEnd {
    InstallOutcome outcome;
    const std::exception* unexpected = nullptr;
};

class InstallEvents {
public:
    virtual ~InstallEvents() = default;

    virtual void runStarted(const RunStart& /*start*/) {}
    // A stage begins; its title is what the status line shows.
    virtual void stageStarted(InstallStage /*stage*/, const QString& /*title*/) {}
    virtual void databaseCreated(const DatabaseCreation& /*creation*/) {}
    virtual void connecting(const ConnectRoute& /*route*/) {}
    virtual void connected(const ConnectResult& /*result*/) {}
    virtual void preflightDone(const PreflightResult& /*result*/) {}
    virtual void batchRun(const BatchRun& /*batch*/) {}
    // A reference table's load begins (the table's name, also its file's base name).
    virtual void tableStarted(const QString& /*table*/) {}
    // Rows of the current table the server has stored.
    virtual void rowsStored(qint64 /*rows*/) {}
    virtual void tableDone(const TableLoad& /*load*/) {}
    // A stage is done in full: `units` batches run or tables loaded.
    virtual void stageDone(InstallStage /*stage*/, int /*units*/) {}
    // A message the run showed (the message dialog's text, not the plain box of details).
    virtual void messageShown(const QString& /*text*/) {}
    // The run ended without completing after the command line created its database.
    virtual void createdDatabaseEnded(const CreatedDatabaseEnd& /*end*/) {}
    virtual void runEnded(const RunEnd& /*end*/) {}
};

// The listeners of one run, told each event in the order they were given.
class InstallEventStream {
public:
    InstallEventStream() = default;
    // Null entries (a listener that is not there, such as a log switched off) are left out.
    InstallEventStream(std::initializer_list<InstallEvents*> listeners) {
        for (InstallEvents* l : listeners)
            if (l) listeners_.push_back(l);
    }

    // Tells every listener: send(&InstallEvents::tableStarted, name).
    template <typename... Params, typename... Args>
    void send(void (InstallEvents::*event)(Params...), const Args&... args) const {
        for (InstallEvents* l : listeners_) (l->*event)(args...);
    }

private:
    std::vector<InstallEvents*> listeners_;
};
