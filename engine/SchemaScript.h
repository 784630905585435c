// The schema stage: base.sql run batch by batch on the installation connection (dbMain) through its
// statement object (qry, used as a plain command: colons have no meaning).
#pragma once

#include "InstallContext.h"

class DatabaseConnection;
class DatabaseQuery;

// Runs base.sql from the job's program folder, batch by batch, with the template database name
// replaced by the job's database name. Returns true when every batch before the last "GO\r\n"
// ran and no stop was requested (the main bar is then stepped); false after its own messages, or
// silently on a stop.
bool RunSchemaScript(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry);
