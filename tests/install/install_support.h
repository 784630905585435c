// Shared pieces of the installation tests: a front end that records what the stages show, fixture
// folders, databases on the stand-in; running build/setup comes from child_process.h.
#pragma once

#include "InstallContext.h"
#include "child_process.h"
#include "standin_harness.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace install_test {

// Records every message, detail box and progress step; can request a stop at the n-th
// processEvents() call. It is the display and a listener of a job on `folder` and `database`; the
// stages take it as their context.
class RecordingFrontEnd : public InstallDisplay, public InstallEvents {
public:
    RecordingFrontEnd(QString folder, QString database, bool detail)
        : job{{QString(), std::move(database), false, QString(), QString()}, std::move(folder), detail, {}},
          stream{this}, context{job, *this, stream} {}
    RecordingFrontEnd(const RecordingFrontEnd&) = delete;
    RecordingFrontEnd& operator=(const RecordingFrontEnd&) = delete;
    operator const InstallContext&() const { return context; }

    void setStatusText(const QString& text) override {
        status = text;
        statuses.append(text);
    }
    void setProgressPosition(ProgressBar b, int p) override { bar(b).position = p; }
    void setProgressMax(ProgressBar b, int m) override { bar(b).maximum = m; }
    void stepProgress(ProgressBar b) override { ++bar(b).position; }
    void repaint() override { ++repaints; }
    void processEvents() override {
        ++events;
        if (stopAtEvent > 0 && events == stopAtEvent) abort = true;
    }
    bool abortRequested() const override { return abort; }
    void setAbortRequested(bool v) override { abort = v; }
    int ShowMessageBox(const QString& text, MessageKind kind, MessageButtons buttons, int help) override {
        const char* k = kind == MessageKind::Error ? "error" : kind == MessageKind::Information ? "info" : "other";
        messages.append(QStringLiteral("%1|%2|%3|").arg(QString::fromLatin1(k)).arg(buttons).arg(help) + text);
        return ModalResult::Ok;
    }
    void ShowPlainMessage(const QString& text) override { messages.append(QStringLiteral("plain|") + text); }

    struct Bar {
        int position = 0;
        int maximum = 100;
    };
    Bar main, cur;
    QString status;
    QStringList statuses;
    QStringList messages;
    int events = 0;
    int repaints = 0;
    int stopAtEvent = 0;
    bool abort = false;

private:
    Bar& bar(ProgressBar b) { return b == ProgressBar::Main ? main : cur; }
    InstallJob job;
    InstallEventStream stream;
    InstallContext context;
};

// "error|4|0|<text>": how RecordingFrontEnd writes an error message with the OK button.
QString ErrorOk(const QString& text);

// The fixture folder of this source tree (tests/install/fixtures/<name>/), ending with '/'.
std::string FixtureDir(const std::string& name);
// The project's distribution folder, ending with '/'.
std::string DistributionDir();
// Copies the files of a folder into a new temporary folder and returns it (ending with '/').
std::string CopyToTemp(const std::string& from);

// The program's connection string for the test server's login.
QString ConnectionString(const harness::Standin& s, const QString& database);
// Creates a database on the test server through the program's own statement, with the sizes the
// program starts with on that server and the server's default collation.
void CreateDatabase(const harness::Standin& s, const QString& name);
// A database name not used before in this process (on a real server one the harness drops).
QString FreshDatabaseName();
// SELECT COUNT(*) of a table.
int CountRows(const harness::Standin& s, const QString& database, const QString& table);
// Expects every reference table to hold as many rows as its file in `folder` has data rows.
void ExpectTablesHoldTheirFiles(const harness::Standin& s, const QString& database, const std::string& folder);
// The first field of the first row of a query, "(null)" for NULL.
QString QueryValue(const harness::Standin& s, const QString& database, const QString& sql);

// A table file "id,name" with rows 1..rows: one the data stage takes a while to load.
std::string LongTable(int rows);

// Running build/setup as a child process, and reading what it wrote.
using harness::Child;
using harness::ChildOptions;
using harness::ReadText;
using harness::RunResult;
using harness::RunSetup;
using harness::SetupPath;
using harness::StartSetup;
using harness::WriteFile;

// Waits (polling, up to `seconds`) until pred() is true; returns whether it became true.
bool WaitFor(const std::function<bool()>& pred, int seconds);

// A test suite with a stand-in of its own, started before the suite's first test and stopped after
// its last.
class StandinSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standin_ = new harness::Standin(); }
    static void TearDownTestSuite() {
        delete standin_;
        standin_ = nullptr;
    }
    static inline harness::Standin* standin_ = nullptr;
};

}  // namespace install_test
