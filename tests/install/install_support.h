// Shared pieces of the installation tests: a front end that records what the stages show, fixture
// folders, databases on the stand-in, and running build/setup as a child process.
#pragma once

#include "InstallFrontEnd.h"
#include "standin_harness.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace install_test {

// Records every message, detail box and progress step; can request a stop at the n-th
// processEvents() call.
class RecordingFrontEnd : public InstallFrontEnd {
public:
    RecordingFrontEnd(QString folder, QString database, bool detail)
        : folder_(std::move(folder)), database_(std::move(database)), detail_(detail) {}

    QString statusText() const override { return status; }
    void setStatusText(const QString& text) override {
        status = text;
        statuses.append(text);
    }
    int progressPosition(ProgressBar b) const override { return bar(b).position; }
    void setProgressPosition(ProgressBar b, int p) override { bar(b).position = p; }
    int progressMax(ProgressBar b) const override { return bar(b).maximum; }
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
    bool detailSwitch() const override { return detail_; }
    QString programFolder() const override { return folder_; }
    QString databaseName() const override { return database_; }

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
    const Bar& bar(ProgressBar b) const { return b == ProgressBar::Main ? main : cur; }
    QString folder_, database_;
    bool detail_;
};

// "error|4|0|<text>": how RecordingFrontEnd writes an error message with the OK button.
QString ErrorOk(const QString& text);

// The fixture folder of this source tree (tests/install/fixtures/<name>/), ending with '/'.
std::string FixtureDir(const std::string& name);
// The project's distribution folder, ending with '/'.
std::string DistributionDir();
// Copies the files of a folder into a new temporary folder and returns it (ending with '/').
std::string CopyToTemp(const std::string& from);
void WriteFile(const std::string& path, const std::string& bytes);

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

// Path of build/setup.
std::string SetupPath();
// The whole content of a file as bytes; empty when it cannot be read.
std::string ReadText(const std::string& path);

// Runs build/setup with the arguments; extra environment entries "NAME=VALUE"; the text on stdin.
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};
RunResult RunSetup(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::string& stdinText = "");
// The same for another executable (an installed copy of the program).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, const std::string& stdinText = "");

// Starts build/setup without waiting: stdin from the given text, stderr and stdout to files in a
// folder of its own, which goes (with the text given on stdin) when the Child does; a child still
// running then is killed first.
struct Child {
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();
    int pid = -1;
    std::string dir, errPath, outPath;
    std::string readErr() const;
    // Waits for the end and returns the exit code (-signal when killed by a signal).
    int wait();
};
Child StartSetup(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& stdinText);
Child StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& stdinText);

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
