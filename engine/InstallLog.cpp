// The installation log's file and its line formats.
#include "InstallLog.h"

#include "DatabaseConnection.h"
#include "KerberosCheck.h"
#include "Preflight.h"
#include "SessionFacts.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The statement's first line that holds more than blanks, without its line end.
QString FirstLine(const QString& statement) {
    for (const QString& line : statement.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return QString();
}

// The time stamp the log writes.
QString Stamp(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz t")); }

// The text with every line indented by four blanks (carriage returns and the final line end dropped).
QString Indented(QString text) {
    while (text.endsWith(u'\n') || text.endsWith(u'\r')) text.chop(1);
    QString out;
    for (QString line : text.split(u'\n')) {
        line.remove(u'\r');
        out += QStringLiteral("    ") + line + u'\n';
    }
    return out;
}

}  // namespace

QString FillIn(QStringView pattern, std::initializer_list<QStringView> values) {
    QString out;
    out.reserve(pattern.size());
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == u'%' && i + 1 < n && pattern[i + 1] >= u'1' && pattern[i + 1] <= u'9') {
            const size_t k = size_t(pattern[i + 1].unicode() - u'1');
            if (k < values.size()) {
                out += *(values.begin() + k);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString DefaultLogFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/velmira-setup");
}

namespace {

// The reason an errno stands for, in the system's words.
QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Whether path lies in folder or below it (both as the system resolves them; a path whose folder
// does not exist lies nowhere).
bool InsideFolder(const QString& path, const QString& folder) {
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (parent.isEmpty() || root.isEmpty()) return false;
    return parent == root || parent.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

// Why the log's default folder, open as dirFd, must not be used: it is not a folder, is someone
// else's, or others may write to it (and so plant or swap files in it). Empty when it may be used.
QString FolderProblem(int dirFd) {
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) return SystemReason(errno);
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("это не папка");
    if (st.st_uid != ::geteuid()) return QStringLiteral("папка принадлежит другому пользователю");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return QStringLiteral("в папку могут писать другие пользователи");
    return {};
}

}  // namespace

InstallLog::InstallLog(const QString& path, std::function<void(const QString&)> onProblem,
                       const QString& distributionFolder)
    : onProblem_(std::move(onProblem)) {
    const QDateTime start = QDateTime::currentDateTime();
    QString problem;
    int fd = -1;
    if (path.isEmpty()) {
        const QString folder = DefaultLogFolder();
        path_ = folder;
        if (!QFileInfo::exists(folder)) {
            // Parents as the system makes them, the log's own folder for its owner only.
            QDir().mkpath(QFileInfo(folder).path());
            (void)::mkdir(QFile::encodeName(folder).constData(), 0700);
        }
        const int dirFd =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        problem = dirFd < 0 ? SystemReason(errno) : FolderProblem(dirFd);
        const QString stem = QStringLiteral("install-") + start.toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // Two runs in one second get two files; whatever is at a name already (a file, a link that
        // leads nowhere, a pipe) is never opened: the next name is tried.
        for (int n = 1; problem.isEmpty() && fd < 0 && n < 100; ++n) {
            const QString name = stem + (n == 1 ? QString() : u'-' + QString::number(n)) + QStringLiteral(".log");
            path_ = folder + u'/' + name;
            fd = ::openat(dirFd, QFile::encodeName(name).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) problem = SystemReason(errno);
        }
        if (problem.isEmpty() && fd < 0) problem = QStringLiteral("все имена файлов этой секунды заняты");
        if (dirFd >= 0) ::close(dirFd);
    } else {
        path_ = QFileInfo(path).absoluteFilePath();
        if (!distributionFolder.isEmpty() && InsideFolder(path_, distributionFolder)) {
            problem = QStringLiteral("файл журнала не может лежать в папке дистрибутива %1").arg(distributionFolder);
        } else {
            // Not through a link; a pipe without a reader or a device that is not ready fails at
            // once instead of holding the installation.
            fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0600);
            if (fd < 0) {
                problem = errno == ELOOP ? QStringLiteral("это символическая ссылка") : SystemReason(errno);
            } else {
                struct stat st {};
                if (::fstat(fd, &st) != 0) {
                    problem = SystemReason(errno);
                } else if (S_ISREG(st.st_mode)) {
                    // A file that is there already is emptied and becomes the owner's only; a device
                    // or pipe is left as it is.
                    if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) problem = SystemReason(errno);
                } else if (S_ISDIR(st.st_mode)) {
                    problem = QStringLiteral("это папка");
                }
            }
        }
    }
    if (problem.isEmpty() && !file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        problem = file_.errorString();
    if (!problem.isEmpty()) {
        if (fd >= 0 && !file_.isOpen()) ::close(fd);
        ok_ = true;  // so that Fail reports it
        Fail(problem);
        return;
    }
    ok_ = true;
    Field(QStringLiteral("started"), Stamp(start));
}

void InstallLog::Fail(const QString& reason) {
    if (!ok_) return;
    ok_ = false;
    file_.close();
    if (onProblem_) onProblem_(FillIn(u"журнал установки %1 не записан: %2", {path_, reason}));
}

void InstallLog::Write(const QString& text) {
    if (!ok_) return;
    const QByteArray bytes = text.toUtf8();
    // Flushed at once: what a run did up to a crash or a kill stays in the file.
    if (file_.write(bytes) != bytes.size() || !file_.flush()) Fail(file_.errorString());
}

void InstallLog::Line(const QString& text) { Write(text + u'\n'); }

void InstallLog::Field(const QString& key, const QString& value) { Line(key + QStringLiteral(": ") + value); }

void InstallLog::Records(const QString& message, const QList<DiagnosticRecord>& records) {
    // The server's records hold the whole message; a check of the program's own has only its text.
    QString text = records.isEmpty() ? QStringLiteral("  error:\n") + Indented(message) : QString();
    for (const DiagnosticRecord& r : records)
        text += FillIn(u"  record: SQLSTATE %1, native %2: %3\n", {r.sqlState, QString::number(r.nativeError), r.text});
    Write(text);
}

void InstallLog::Error(const std::exception& e) { Records(ErrorMessage(e), ErrorRecords(e)); }

namespace {

// Windows authentication as the log names it: with the principal of the user's Kerberos ticket.
QString WindowsAuthentication() {
    const QString principal = KerberosPrincipal();
    return principal.isEmpty() ? QStringLiteral("Windows (integrated), no usable Kerberos ticket")
                               : FillIn(u"Windows (integrated), Kerberos ticket of %1", {principal});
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

void InstallLog::runStarted(const RunStart& start) {
    Field(QStringLiteral("program"), QStringLiteral("setup (Вельмира) " VELM_VERSION));
    Field(QStringLiteral("server (typed)"), start.server);
    Field(QStringLiteral("database"), start.database);
    Field(QStringLiteral("authentication"),
          start.windowsAuth ? WindowsAuthentication() : FillIn(u"SQL Server login %1", {start.user}));
}

void InstallLog::databaseCreated(const DatabaseCreation& creation) {
    if (!creation.rightNotChecked.isEmpty())
        Line(FillIn(u"database creation: the right to create not checked: %1", {creation.rightNotChecked}));
    if (creation.noRight) {
        Line(QStringLiteral("database creation: refused: no right to create databases"));
    } else if (creation.error) {
        Line(QStringLiteral("database creation: failed"));
    } else if (!creation.refusal.isEmpty()) {
        Line(FillIn(u"database creation: refused: %1", {creation.refusal}));
    } else if (creation.filesPlacedByServer) {
        Line(QStringLiteral("database created by this run: files placed by the server"));
    } else {
        Line(FillIn(u"database created by this run: data file %1 MB, log file %2 MB",
                    {QString::number(creation.dataSizeMb), QString::number(creation.logSizeMb)}));
    }
    // What was sent, also when the server refused it.
    const NewDatabaseCreation& sent = creation.sent;
    if (!sent.statement.isEmpty()) {
        Field(QStringLiteral("  statement"), sent.statement);
        Field(QStringLiteral("  files"), sent.dataFile.isEmpty() ? QStringLiteral("placed by the server")
                                                                  : sent.dataFile + QStringLiteral(", ") + sent.logFile);
        Field(QStringLiteral("  collation"), sent.collation.isEmpty() ? QStringLiteral("the server's default")
                                                                       : sent.collation);
    }
    if (creation.error) Error(*creation.error);
}

void InstallLog::connecting(const ConnectRoute& route) {
    QString where;
    if (!route.unusable.isEmpty())
        where = FillIn(u"(not usable: %1)", {route.unusable});
    else if (!route.section.isEmpty())
        where = FillIn(u"configuration section %1", {route.section});
    else if (route.port == 0)
        where = FillIn(u"host %1, port found by the driver", {route.host});
    else
        where = FillIn(u"host %1, port %2", {route.host, QString::number(route.port)});
    Field(QStringLiteral("server (connected)"), where);
    const auto seconds = [](int s) { return s > 0 ? QString::number(s) + QStringLiteral(" s") : QStringLiteral("none"); };
    Field(QStringLiteral("time-outs"), FillIn(u"login %1, statement %2",
                                              {seconds(route.loginTimeout), seconds(route.statementTimeout)}));
}

void InstallLog::connected(const ConnectResult& result) {
    const QString elapsed = QString::number(result.elapsedMs);
    if (result.error) {
        Line(FillIn(u"connection: failed after %1 ms", {elapsed}));
        Error(*result.error);
        return;
    }
    Line(FillIn(u"connection: ok after %1 ms", {elapsed}));
    const ServerFacts server = AskServerFacts(*result.query);
    Field(QStringLiteral("server version"), server.version);
    Field(QStringLiteral("server edition"), server.edition);
    Field(QStringLiteral("server collation"), server.collation);
    Field(QStringLiteral("database collation"), server.databaseCollation);
    const DatabaseConnection::DriverFacts driver = result.connection->driverFacts();
    Field(QStringLiteral("driver"), FillIn(u"%1 %2, TDS %3", {driver.name, driver.version, driver.tdsVersion}));
    const SessionEncryption encryption = AskSessionEncryption(*result.query, *result.connection);
    Field(QStringLiteral("encryption"), encryption.state);
    if (encryption.certificate) Field(QStringLiteral("certificate"), *encryption.certificate);
    if (result.windowsAuth) Field(QStringLiteral("login (server)"), AskServerLogin(*result.query));
}

void InstallLog::preflightDone(const PreflightResult& result) {
    if (!result.report) {
        Line(QStringLiteral("pre-flight: left out, the script cannot be run as it is"));
        return;
    }
    const PreflightReport& report = *result.report;
    const auto listed = [](const QStringList& names) {
        return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
    };
    Line(FillIn(u"pre-flight: objects of the script: %1 looked for, %2 found",
                {QString::number(report.objectsChecked), QString::number(report.existing.size())}));
    Line(FillIn(u"pre-flight: rights checked: %1; missing: %2",
                {listed(report.rightsChecked), listed(report.rightsMissing)}));
    for (const QString& question : report.unanswered) Line(FillIn(u"pre-flight: not answered: %1", {question}));
    Line(report.refused() ? QStringLiteral("pre-flight: refused") : QStringLiteral("pre-flight: ok"));
}

void InstallLog::createdDatabaseEnded(const CreatedDatabaseEnd& end) {
    if (end.fate == CreatedDatabaseEnd::Fate::Kept) {
        Line(FillIn(u"database %1: created by this run, which did not complete: it stays incomplete", {end.database}));
        return;
    }
    if (end.singleUser) Line(FillIn(u"database %1: in use by another session, set to SINGLE_USER", {end.database}));
    if (end.fate == CreatedDatabaseEnd::Fate::Dropped) {
        Line(FillIn(u"database %1: dropped (created by this run, which did not complete)", {end.database}));
        return;
    }
    Line(FillIn(u"database %1: drop failed", {end.database}));
    if (end.error) Error(*end.error);
}

void InstallLog::batchRun(const BatchRun& batch) {
    // Named by its lines in base.sql as well: many batches begin with the same comment.
    const QString lines = batch.lastLine > batch.firstLine
                              ? FillIn(u"%1–%2", {QString::number(batch.firstLine), QString::number(batch.lastLine)})
                              : QString::number(batch.firstLine);
    Line(FillIn(u"batch %1 (base.sql %2): %3 | %4 ms | %5",
                {QString::number(batch.number), lines, FirstLine(batch.statement), QString::number(batch.elapsedMs),
                 batch.error ? u"failed" : u"ok"}));
    if (!batch.error) return;
    Write(QStringLiteral("  statement:\n") + Indented(batch.statement));
    Error(*batch.error);
}

void InstallLog::tableDone(const TableLoad& load) {
    const QString outcome = load.end == TableEnd::Loaded   ? QStringLiteral("ok")
                            : load.end == TableEnd::Failed ? QStringLiteral("failed")
                                                           : QStringLiteral("stopped");
    Line(FillIn(u"table %1.csv: %2 rows | %3 ms | %4",
                {load.table, QString::number(tableRows_), QString::number(load.elapsedMs), outcome}));
    if (load.end != TableEnd::Failed) return;
    if (load.failedLine > 0) {
        QString row = QStringLiteral("  line %1:").arg(load.failedLine);
        for (const QString& v : load.values) row += QStringLiteral(" [") + v + u']';
        Line(row);
    }
    Records(load.failure, load.records);
}

void InstallLog::messageShown(const QString& text) {
    Field(QStringLiteral("message"), QString(text).replace(u'\r', u' '));
}

void InstallLog::runEnded(const RunEnd& end) {
    if (end.unexpected) Error(*end.unexpected);
    Field(QStringLiteral("outcome"),
          end.unexpected ? QStringLiteral("ended by an unexpected error") : OutcomeName(end.outcome));
    Field(QStringLiteral("ended"), Stamp(QDateTime::currentDateTime()));
}
