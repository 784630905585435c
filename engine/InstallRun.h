// The installation run shared by the wizard and the command line: connect to the target database,
// run the two stages, report the end. The front end shows what the run says.
#pragma once

#include "ConnectionEncryption.h"
#include "InstallFrontEnd.h"

#include <QString>

#include <functional>

class DatabaseConnection;
class DatabaseQuery;
class InstallLog;

// Where the installation goes and who logs in, as the user gave them.
struct InstallTarget {
    QString server;
    QString database;
    bool windowsAuth = false;
    QString user;
    QString password;

    // The connection string for this server and login, on the given database.
    QString ConnectionString(const QString& onDatabase) const;
    // The connection string for the target database itself.
    QString ConnectionString() const { return ConnectionString(database); }
};

// How one run ended.
enum class InstallOutcome {
    Installed,     // both stages done, the success message shown
    NotConnected,  // the connection failed: its message shown, the stop flag set
    Failed,        // a stage failed after its messages
    Stopped,       // a stop was requested during a stage
};

struct InstallRunOptions {
    // Whether a failed connection is followed by its details in the plain box when the front end's
    // detail switch is on.
    bool connectDetails = false;
    // Runs after the log has named the run and before the connection (the command line creates the
    // database here). It shows its own messages through the front end it is given, which logs them,
    // and writes what failed to the log when there is one; false ends the run as failed.
    std::function<bool(InstallFrontEnd& frontEnd, InstallLog* log)> prepare;
    // Runs once the run has ended, with how it ended, before the log's outcome (the command line drops
    // the database it created here, or says that it stays incomplete). Its messages go through the
    // front end it is given, which logs them.
    std::function<void(InstallOutcome outcome, InstallFrontEnd& frontEnd, InstallLog* log)> finish;
    // Where the run writes its log (server, login, every batch and table, failures, the outcome);
    // null for none.
    InstallLog* log = nullptr;
    // Whether the connection must be encrypted and how the server's certificate is judged.
    ConnectionEncryption encryption;
};

// Runs the installation over dbMain (60 s to connect, 600 s per statement) and qry, a statement
// object attached to dbMain: status "connecting", open, then the schema script and the reference
// data. Once the connection string is built, the target's own copy of the password is wiped; the
// string that dbMain keeps (to open the session) still holds it.
InstallOutcome InstallRun(InstallFrontEnd& frontEnd, DatabaseConnection& dbMain, DatabaseQuery& qry,
                          InstallTarget& target, const InstallRunOptions& options = {});
