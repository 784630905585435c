// The installation run shared by the wizard and the command line: connect to the target database,
// run the two stages, report the end. The front end gives the job once, shows what the run shows
// on its display, and follows what happens through the run's listeners.
#pragma once

#include "InstallContext.h"

#include <functional>

class DatabaseConnection;
class DatabaseQuery;

// A step run after the run has begun and before the connection (the command line creates the
// database here). It shows its own messages and tells the listeners what it did through the
// context; false ends the run as failed.
using InstallPrepareStep = std::function<bool(const InstallContext& run)>;

// A step run once the run has ended, with how it ended, before the listeners are told the end (the
// command line drops the database it created here, or says that it stays incomplete). It shows its
// messages and tells the listeners what it did through the context.
using InstallFinishStep = std::function<void(const InstallContext& run, InstallOutcome outcome)>;

// Runs the job over dbMain (60 s to connect, 600 s per statement) and qry, a statement object
// attached to dbMain: status "connecting", open, then the schema script and the reference data.
// Once the connection string is built, the job's own copy of the password is wiped; the string that
// dbMain keeps (to open the session) still holds it. `prepare` and `finish` (either may be empty) run
// before the connection and after the end.
InstallOutcome InstallRun(InstallJob& job, InstallDisplay& display, const InstallEventStream& events,
                          DatabaseConnection& dbMain, DatabaseQuery& qry, const InstallPrepareStep& prepare = {},
                          const InstallFinishStep& finish = {});
