// The installation run: the one sequence both front ends go through.
#include "InstallRun.h"

#include "DatabaseConnection.h"
#include "DatabaseError.h"
#include "InstallStages.h"
#include "misc_fn.h"

QString InstallTarget::ConnectionString(const QString& onDatabase) const {
    return BuildConnectionString(server, onDatabase, windowsAuth, user, password, true);
}

InstallOutcome InstallRun(InstallFrontEnd& frontEnd, DatabaseConnection& dbMain, DatabaseQuery& qry,
                          InstallTarget& target, const InstallRunOptions& options) {
    frontEnd.setStatusText(InstallText::Connecting);
    frontEnd.repaint();

    dbMain.close();
    dbMain.setConnectionTimeout(60);
    dbMain.setCommandTimeout(600);
    dbMain.setConnectionString(target.ConnectionString());
    target.password.fill(u'\0');
    target.password.clear();
    try {
        dbMain.open();
    } catch (const std::exception& e) {
        frontEnd.ShowMessageBox(InstallText::ConnectError, MessageKind::Error, MessageButton::OK, 0);
        if (options.connectDetails && frontEnd.detailSwitch()) frontEnd.ShowPlainMessage(ErrorMessage(e));
        frontEnd.setAbortRequested(true);
        return InstallOutcome::NotConnected;
    }

    if (RunSchemaScript(frontEnd, dbMain, qry) && LoadReferenceData(frontEnd, dbMain, qry)) {
        frontEnd.ShowMessageBox(InstallText::Success, MessageKind::Information, MessageButton::OK, 0);
        return InstallOutcome::Installed;
    }
    return frontEnd.abortRequested() ? InstallOutcome::Stopped : InstallOutcome::Failed;
}
