// The installation run: the one sequence both front ends go through.
#include "InstallRun.h"

#include "DatabaseCodePage.h"
#include "DatabaseConnection.h"
#include "DatabaseError.h"
#include "InstallLog.h"
#include "InstallStages.h"
#include "KerberosCheck.h"
#include "OdbcConnectionString.h"
#include "Preflight.h"
#include "misc_fn.h"

#include <QElapsedTimer>

namespace {

// The caller's front end as the stages see it during a logged run: everything goes through to it,
// and every message it shows is also written to the log.
class LoggedFrontEnd : public InstallFrontEnd {
public:
    LoggedFrontEnd(InstallFrontEnd& inner, InstallLog& log) : in_(inner), log_(log) {}

    QString statusText() const override { return in_.statusText(); }
    void setStatusText(const QString& text) override { in_.setStatusText(text); }
    int progressPosition(ProgressBar bar) const override { return in_.progressPosition(bar); }
    void setProgressPosition(ProgressBar bar, int position) override { in_.setProgressPosition(bar, position); }
    int progressMax(ProgressBar bar) const override { return in_.progressMax(bar); }
    void setProgressMax(ProgressBar bar, int maximum) override { in_.setProgressMax(bar, maximum); }
    void stepProgress(ProgressBar bar) override { in_.stepProgress(bar); }
    void repaint() override { in_.repaint(); }
    void processEvents() override { in_.processEvents(); }
    void rowInserted() override {
        log_.RowInserted();
        in_.rowInserted();
    }
    bool abortRequested() const override { return in_.abortRequested(); }
    void setAbortRequested(bool value) override { in_.setAbortRequested(value); }
    int ShowMessageBox(const QString& text, MessageKind kind, MessageButtons buttons, int helpContext) override {
        log_.Field(QStringLiteral("message"), QString(text).replace(u'\r', u' '));
        return in_.ShowMessageBox(text, kind, buttons, helpContext);
    }
    void ShowPlainMessage(const QString& text) override { in_.ShowPlainMessage(text); }
    bool detailSwitch() const override { return in_.detailSwitch(); }
    QString programFolder() const override { return in_.programFolder(); }
    QString databaseName() const override { return in_.databaseName(); }
    InstallLog* installLog() override { return &log_; }

private:
    InstallFrontEnd& in_;
    InstallLog& log_;
};

// Where the driver is sent for this target, as the log names it.
QString ConnectedServer(const QString& connectionString) {
    try {
        const ConnectionTarget t = ParseConnectionTarget(connectionString);
        if (!t.section.isEmpty()) return FillIn(u"configuration section %1", {t.section});
        if (t.port == 0) return FillIn(u"host %1, port found by the driver", {t.host});
        return FillIn(u"host %1, port %2", {t.host, QString::number(t.port)});
    } catch (const std::exception& e) {
        return FillIn(u"(not usable: %1)", {ErrorMessage(e)});
    }
}

// Windows authentication as the log names it: with the principal of the user's Kerberos ticket.
QString WindowsAuthentication() {
    const QString principal = KerberosPrincipal();
    return principal.isEmpty() ? QStringLiteral("Windows (integrated), no usable Kerberos ticket")
                               : FillIn(u"Windows (integrated), Kerberos ticket of %1", {principal});
}

// The login the server runs the session under, as it says itself.
void LogServerLogin(InstallLog& log, DatabaseQuery& qry) {
    QString login;
    try {
        qry.OpenRowset(QStringLiteral("SELECT SUSER_SNAME()"));
        login = qry.isEmpty() ? QString() : qry.fieldText(0);
        qry.closeRowset();
    } catch (const std::exception& e) {
        qry.closeRowset();
        login = QStringLiteral("unknown (the server did not say: %1)").arg(ErrorMessage(e).replace(u'\n', u' '));
    }
    log.Field(QStringLiteral("login (server)"), login);
}

// Whether the session is encrypted, as the server reports it, and how the certificate was judged.
void LogEncryption(InstallLog& log, DatabaseQuery& qry, const DatabaseConnection& dbMain) {
    QString state;
    try {
        qry.OpenRowset(QStringLiteral("SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID"));
        state = qry.isEmpty() ? QString() : qry.fieldText(0);
        qry.closeRowset();
    } catch (const std::exception& e) {
        qry.closeRowset();
        log.Field(QStringLiteral("encryption"),
                  QStringLiteral("unknown (the server did not say: %1)").arg(ErrorMessage(e).replace(u'\n', u' ')));
        return;
    }
    const bool encrypted = state.compare(QStringLiteral("TRUE"), Qt::CaseInsensitive) == 0;
    const ConnectionEncryption& encryption = dbMain.encryption();
    log.Field(QStringLiteral("encryption"),
              QStringLiteral("%1, session %2")
                  .arg(encryption.required() ? QStringLiteral("required") : QStringLiteral("requested"),
                       encrypted ? QStringLiteral("encrypted") : QStringLiteral("not encrypted")));
    QString judgement = QStringLiteral("not encrypted");
    if (encrypted) {
        try {
            judgement = CertificateJudgement(ParseConnectionTarget(dbMain.connectionString()), encryption);
        } catch (const std::exception& e) {
            judgement = ErrorMessage(e);
        }
    }
    log.Field(QStringLiteral("certificate"), judgement);
}

// The run's steps after its log has been started.
InstallOutcome Run(InstallFrontEnd& frontEnd, DatabaseConnection& dbMain, DatabaseQuery& qry, InstallTarget& target,
                   const InstallRunOptions& options, InstallLog* log) {
    if (options.prepare && !options.prepare(frontEnd, log)) return InstallOutcome::Failed;
    frontEnd.setStatusText(InstallText::Connecting);
    frontEnd.repaint();

    dbMain.close();
    dbMain.setConnectionTimeout(60);
    dbMain.setCommandTimeout(600);
    dbMain.setConnectionString(target.ConnectionString());
    dbMain.setEncryption(options.encryption);
    if (log) log->Field(QStringLiteral("server (connected)"), ConnectedServer(dbMain.connectionString()));
    target.password.fill(u'\0');
    target.password.clear();
    QElapsedTimer connecting;
    connecting.start();
    try {
        dbMain.open();
    } catch (const std::exception& e) {
        if (log) {
            log->Line(FillIn(u"connection: failed after %1 ms", {QString::number(connecting.elapsed())}));
            log->Error(e);
        }
        const QString named = OpenRefusalMessage(e, frontEnd.databaseName());
        frontEnd.ShowMessageBox(named.isEmpty() ? InstallText::ConnectError : named, MessageKind::Error,
                                MessageButton::OK, 0);
        const DatabaseError* refused = dynamic_cast<const EncryptionError*>(&e);
        if (!refused) refused = dynamic_cast<const KerberosError*>(&e);
        if (options.connectDetails && frontEnd.detailSwitch())
            frontEnd.ShowPlainMessage(ErrorMessage(e));
        else if (options.connectDetails && refused)
            frontEnd.ShowPlainMessage(refused->records().first().text);  // the cause, without the driver's text
        frontEnd.setAbortRequested(true);
        return InstallOutcome::NotConnected;
    }
    if (log) {
        log->Line(FillIn(u"connection: ok after %1 ms", {QString::number(connecting.elapsed())}));
        LogEncryption(*log, qry, dbMain);
        if (target.windowsAuth) LogServerLogin(*log, qry);
    }

    // The database must hold Cyrillic text in its varchar columns, and the whole script must be able
    // to run there, before anything is created in it.
    if (!CheckDatabaseCodePage(frontEnd, qry, options.connectDetails) || !CheckPreflight(frontEnd, qry)) {
        frontEnd.setAbortRequested(true);
        return InstallOutcome::Failed;
    }

    if (RunSchemaScript(frontEnd, dbMain, qry) && LoadReferenceData(frontEnd, dbMain, qry)) {
        frontEnd.ShowMessageBox(InstallText::Success, MessageKind::Information, MessageButton::OK, 0);
        return InstallOutcome::Installed;
    }
    return frontEnd.abortRequested() ? InstallOutcome::Stopped : InstallOutcome::Failed;
}

QString OutcomeName(InstallOutcome outcome) {
    switch (outcome) {
    case InstallOutcome::Installed: return QStringLiteral("installed");
    case InstallOutcome::NotConnected: return QStringLiteral("not connected");
    case InstallOutcome::Failed: return QStringLiteral("failed");
    case InstallOutcome::Stopped: return QStringLiteral("stopped");
    }
    return QString();
}

}  // namespace

QString InstallTarget::ConnectionString(const QString& onDatabase) const {
    return BuildConnectionString(server, onDatabase, windowsAuth, user, password, true);
}

InstallOutcome InstallRun(InstallFrontEnd& frontEnd, DatabaseConnection& dbMain, DatabaseQuery& qry,
                          InstallTarget& target, const InstallRunOptions& options) {
    InstallLog* log = options.log;
    if (!log) {
        const InstallOutcome outcome = Run(frontEnd, dbMain, qry, target, options, nullptr);
        if (options.finish) options.finish(outcome, frontEnd, nullptr);
        return outcome;
    }

    log->Field(QStringLiteral("program"), QStringLiteral("setup (Вельмира) " VELM_VERSION));
    log->Field(QStringLiteral("server (typed)"), target.server);
    log->Field(QStringLiteral("database"), target.database);
    log->Field(QStringLiteral("authentication"),
               target.windowsAuth ? WindowsAuthentication() : FillIn(u"SQL Server login %1", {target.user}));
    LoggedFrontEnd logged(frontEnd, *log);
    const auto finish = [&](const QString& outcome) {
        log->Field(QStringLiteral("outcome"), outcome);
        log->Field(QStringLiteral("ended"), InstallLog::Stamp(QDateTime::currentDateTime()));
    };
    try {
        const InstallOutcome outcome = Run(logged, dbMain, qry, target, options, log);
        if (options.finish) options.finish(outcome, logged, log);
        finish(OutcomeName(outcome));
        return outcome;
    } catch (const std::exception& e) {
        log->Error(e);
        finish(QStringLiteral("ended by an unexpected error"));
        throw;
    }
}
