// The installation log: one UTF-8 text file per run for whoever has to find out later what a run
// did. It names the server, database and login (never the password), every batch and table with
// its duration and outcome, and every failure with the server's full diagnostics. It follows the
// run as one of its listeners. A log that cannot be written is given up with one notice; the
// installation goes on without it.
#pragma once

#include "DatabaseError.h"
#include "InstallEvents.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

class InstallLog : public InstallEvents {
public:
    // Opens the log at path, or, when path is empty, a new file named by the start time in
    // DefaultLogFolder(). The file gets mode 600, a folder made for it 700. onProblem is told once,
    // with the reason, when the log cannot be opened or written.
    //
    // Only a log is ever written: a symbolic link at the path is not followed; a path inside
    // distributionFolder (when given) is refused; a pipe or device that is not ready is given up
    // instead of waited for; a file named by the start time is always a new one (any entry already
    // there, a dangling link too, makes the next name be tried); and the default folder is used
    // only when it belongs to this user and nobody else can write to it.
    InstallLog(const QString& path, std::function<void(const QString&)> onProblem,
               const QString& distributionFolder = QString());

    // Whether every line so far reached the file.
    bool ok() const { return ok_; }
    // The file's path (also when it could not be written).
    const QString& path() const { return path_; }

    // The run's events, each written as its lines.
    void runStarted(const RunStart& start) override;
    void databaseCreated(const DatabaseCreation& creation) override;
    void connecting(const ConnectRoute& route) override;
    void connected(const ConnectResult& result) override;
    void preflightDone(const PreflightResult& result) override;
    // A batch of the schema script: its number, its lines in base.sql, its first line, duration and
    // outcome; on failure the whole statement and the error.
    void batchRun(const BatchRun& batch) override;
    void tableStarted(const QString& /*table*/) override { tableRows_ = 0; }
    void rowsStored(qint64 rows) override { tableRows_ += rows; }
    // A reference table: its file, the rows loaded, the duration, the outcome; on failure the line
    // of the file, its values and the error text with the server's records.
    void tableDone(const TableLoad& load) override;
    void messageShown(const QString& text) override;
    void createdDatabaseEnded(const CreatedDatabaseEnd& end) override;
    void runEnded(const RunEnd& end) override;

private:
    void Write(const QString& text);
    // One line as it stands.
    void Line(const QString& text);
    // "key: value".
    void Field(const QString& key, const QString& value);
    // The error's message and, for a server's refusal, every record of it.
    void Error(const std::exception& e);
    void Records(const QString& message, const QList<DiagnosticRecord>& records);
    void Fail(const QString& reason);

    QString path_;
    QFile file_;
    bool ok_ = false;
    qint64 tableRows_ = 0;
    std::function<void(const QString&)> onProblem_;
};

// The pattern with %1..%9 replaced by the values in one pass: a marker inside a value stays as it is.
QString FillIn(QStringView pattern, std::initializer_list<QStringView> values);

// Where the logs go by default: $XDG_STATE_HOME/velmira-setup, or ~/.local/state/velmira-setup when
// the variable is unset, empty or not an absolute path.
QString DefaultLogFolder();
