// The data stage: the twenty reference tables loaded from their .csv files on the installation
// connection (dbMain), each through a statement object of its own, with qry (attached to dbMain)
// for the session's settings, the probes and the identity switches.
#pragma once

#include "InstallContext.h"

#include <QString>

class DatabaseConnection;
class DatabaseQuery;

// Loads the twenty reference tables in order. True when all are loaded (the main bar is then
// stepped); false as soon as one fails (after its messages) or a stop is requested (silently).
bool LoadReferenceData(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry);

// Loads one table from <program folder><tableName>.csv through a statement object of its own on
// dbMain. True when the whole file is loaded (the current bar is then stepped); false on a failure
// (after its messages) or a stop (silently). Identity insertion, when asked for, is switched off again
// on every path.
bool LoadReferenceTable(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry,
                        const QString& tableName, bool identityInsert);
