// What one installation is to do, as the front end collected it before the run: where it goes, who
// logs in, where the distribution lies and whether failures are shown with their details. The run
// is given it once; nothing of it is asked of the front end later.
#pragma once

#include "ConnectionEncryption.h"

#include <QString>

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

struct InstallJob {
    InstallTarget target;
    // The folder holding base.sql and the data files, ending with a path separator.
    QString programFolder;
    // Whether a failure is followed by its details (the wizard's "/ShowExceptionInfo", the command
    // line's --show-exception-info).
    bool showDetails = false;
    // Whether the connection must be encrypted and how the server's certificate is judged.
    ConnectionEncryption encryption;
};
