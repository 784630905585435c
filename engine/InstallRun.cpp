// The installation run: the one sequence both front ends go through.
#include "InstallRun.h"

#include "DatabaseCodePage.h"
#include "DatabaseConnection.h"
#include "InstallTexts.h"
#include "OdbcConnectionString.h"
#include "Preflight.h"
#include "misc_fn.h"
#include "ReferenceData.h"
#include "SchemaScript.h"

#include <QElapsedTimer>

namespace {

// Where the driver is sent for this connection string.
ConnectRoute RouteOf(const QString& connectionString) {
    ConnectRoute route;
    try {
        const ConnectionTarget t = ParseConnectionTarget(connectionString);
        route.section = t.section;
        route.host = t.host;
        route.port = t.port;
    } catch (const std::exception& e) {
        route.unusable = ErrorMessage(e);
    }
    return route;
}

// The run's steps after the listeners were told it began.
InstallOutcome Run(const InstallContext& run, InstallTarget& target, DatabaseConnection& dbMain, DatabaseQuery& qry,
                   const InstallPrepareStep& prepare) {
    if (prepare && !prepare(run)) return InstallOutcome::Failed;
    run.BeginStage(InstallStage::Connect, InstallText::Connecting);
    run.display.repaint();

    dbMain.close();
    dbMain.setConnectionTimeout(60);
    dbMain.setCommandTimeout(600);
    dbMain.setConnectionString(target.ConnectionString());
    dbMain.setEncryption(run.job.encryption);
    ConnectRoute route = RouteOf(dbMain.connectionString());
    route.loginTimeout = dbMain.loginTimeoutInEffect();
    route.statementTimeout = dbMain.commandTimeoutInEffect();
    run.events.send(&InstallEvents::connecting, route);
    target.password.fill(u'\0');
    target.password.clear();
    QElapsedTimer connecting;
    connecting.start();
    try {
        dbMain.open();
    } catch (const std::exception& e) {
        run.events.send(&InstallEvents::connected, ConnectResult{connecting.elapsed(), &e});
        // A fault of this machine (no driver, no temporary file) is said as what to change.
        if (const QString setup = ClientSetupProblem(e); !setup.isEmpty()) {
            run.ShowError(setup);
            if (const QString rest = OtherRecordTexts(ErrorRecords(e)); !rest.isEmpty()) run.ShowDetails(rest);
        } else {
            const QString named = OpenRefusalMessage(e, target.database);
            run.ShowFailure(named.isEmpty() ? InstallText::ConnectError : named, e);
        }
        run.display.setAbortRequested(true);
        return InstallOutcome::NotConnected;
    }
    run.events.send(&InstallEvents::connected,
                    ConnectResult{connecting.elapsed(), nullptr, &qry, &dbMain, target.windowsAuth});

    // The database must hold Cyrillic text in its varchar columns, and the whole script must be able
    // to run there, before anything is created in it.
    if (!CheckDatabaseCodePage(run, qry) || !CheckPreflight(run, qry)) {
        run.display.setAbortRequested(true);
        return InstallOutcome::Failed;
    }

    if (RunSchemaScript(run, dbMain, qry) && LoadReferenceData(run, dbMain, qry)) {
        run.ShowInformation(InstallText::Success);
        return InstallOutcome::Installed;
    }
    return run.display.abortRequested() ? InstallOutcome::Stopped : InstallOutcome::Failed;
}

}  // namespace

QString InstallTarget::ConnectionString(const QString& onDatabase) const {
    return BuildConnectionString(server, onDatabase, windowsAuth, user, password, true);
}

InstallOutcome InstallRun(InstallJob& job, InstallDisplay& display, const InstallEventStream& events,
                          DatabaseConnection& dbMain, DatabaseQuery& qry, const InstallPrepareStep& prepare,
                          const InstallFinishStep& finish) {
    const InstallTarget& target = job.target;
    events.send(&InstallEvents::runStarted, RunStart{target.server, target.database, target.windowsAuth, target.user});
    const InstallContext run{job, display, events};
    try {
        const InstallOutcome outcome = Run(run, job.target, dbMain, qry, prepare);
        if (finish) finish(run, outcome);
        events.send(&InstallEvents::runEnded, RunEnd{outcome});
        return outcome;
    } catch (const std::exception& e) {
        events.send(&InstallEvents::runEnded, RunEnd{InstallOutcome::Failed, &e});
        throw;
    }
}
