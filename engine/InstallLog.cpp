// The installation log's file and its line formats.
#include "InstallLog.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The statement's first line that holds more than blanks, without its line end.
QString FirstLine(const QString& statement) {
    for (const QString& line : statement.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return QString();
}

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

QString DefaultLogFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/velmira-setup");
}

InstallLog::InstallLog(const QString& path, std::function<void(const QString&)> onProblem)
    : onProblem_(std::move(onProblem)) {
    const QDateTime start = QDateTime::currentDateTime();
    if (path.isEmpty()) {
        const QString folder = DefaultLogFolder();
        if (!QFileInfo::exists(folder)) {
            // Parents as the system makes them, the log's own folder for its owner only.
            QDir().mkpath(QFileInfo(folder).path());
            QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        const QString stem = folder + QStringLiteral("/install-") + start.toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // Two runs in one second get two files.
        for (int n = 1; n < 100 && !ok_; ++n) {
            path_ = stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".log");
            file_.setFileName(path_);
            ok_ = file_.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly);
            if (!ok_ && QFileInfo::exists(path_)) continue;
            break;
        }
    } else {
        path_ = QFileInfo(path).absoluteFilePath();
        file_.setFileName(path_);
        // A file that is there already becomes the owner's only; a device or pipe is left as it is.
        const bool existed = QFileInfo::exists(path_);
        ok_ = file_.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerOnly) &&
              (!existed || !QFileInfo(path_).isFile() || file_.setPermissions(kOwnerOnly));
    }
    if (!ok_) {
        ok_ = true;  // so that Fail reports it
        Fail(file_.errorString());
        return;
    }
    Field(QStringLiteral("started"), Stamp(start));
}

QString InstallLog::Stamp(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz t")); }

void InstallLog::Fail(const QString& reason) {
    if (!ok_) return;
    ok_ = false;
    file_.close();
    if (onProblem_) onProblem_(QStringLiteral("журнал установки %1 не записан: %2").arg(path_, reason));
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
        text += QStringLiteral("  record: SQLSTATE %1, native %2: %3\n").arg(r.sqlState).arg(r.nativeError).arg(r.text);
    Write(text);
}

void InstallLog::Error(const std::exception& e) {
    const auto* db = dynamic_cast<const DatabaseError*>(&e);
    Records(ErrorMessage(e), db ? db->records() : QList<DiagnosticRecord>());
}

void InstallLog::Batch(int number, const QString& statement, qint64 elapsedMs, const std::exception* error) {
    Line(QStringLiteral("batch %1: %2 | %3 ms | %4")
             .arg(number)
             .arg(FirstLine(statement))
             .arg(elapsedMs)
             .arg(error ? QStringLiteral("failed") : QStringLiteral("ok")));
    if (!error) return;
    Write(QStringLiteral("  statement:\n") + Indented(statement));
    Error(*error);
}

void InstallLog::Table(const QString& file, qint64 rows, qint64 elapsedMs, bool failed, qint64 failedLine,
                       const QStringList& values, const QString& failure, const QList<DiagnosticRecord>& records) {
    TableLine(file, rows, elapsedMs, failed ? QStringLiteral("failed") : QStringLiteral("ok"));
    if (!failed) return;
    if (failedLine > 0) {
        QString row = QStringLiteral("  line %1:").arg(failedLine);
        for (const QString& v : values) row += QStringLiteral(" [") + v + u']';
        Line(row);
    }
    Records(failure, records);
}

void InstallLog::TableStopped(const QString& file, qint64 rows, qint64 elapsedMs) {
    TableLine(file, rows, elapsedMs, QStringLiteral("stopped"));
}

void InstallLog::TableLine(const QString& file, qint64 rows, qint64 elapsedMs, const QString& outcome) {
    Line(QStringLiteral("table %1: %2 rows | %3 ms | %4").arg(file).arg(rows).arg(elapsedMs).arg(outcome));
}
