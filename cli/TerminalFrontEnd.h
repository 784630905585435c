// The installation's front end on a terminal: the run's display (messages and the live progress
// line on standard error, Ctrl+C as the stop request) and one of its listeners, which prints a line
// per stage and per table from the run's events.
#pragma once

#include "InstallDisplay.h"
#include "InstallEvents.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <optional>

// Writes "Установка прервана." on standard error and ends the process at once with ExitStopped.
// Safe in a signal handler: it only writes and calls _exit.
[[noreturn]] void EndStoppedNow() noexcept;
// A sentence EndStoppedNow writes after its message (empty: none), such as that a database this run
// created stays behind. Set it outside the signal handler; the handler only reads it.
void SetStopNote(const QString& note);

class TerminalFrontEnd : public InstallDisplay, public InstallEvents {
public:
    // live: draw one live line per stage (a terminal); otherwise one line per stage and per table.
    TerminalFrontEnd(std::FILE* out, bool live);

    // The display. The status line is not printed: the lines come from the events.
    void setStatusText(const QString& /*text*/) override {}
    void setProgressPosition(ProgressBar bar, int position) override;
    void setProgressMax(ProgressBar bar, int maximum) override;
    void stepProgress(ProgressBar bar) override;
    void repaint() override;
    void processEvents() override;
    bool abortRequested() const override { return abort_; }
    void setAbortRequested(bool value) override { abort_ = value; }
    int ShowMessageBox(const QString& text, MessageKind kind, MessageButtons buttons, int helpContext = 0) override;
    void ShowPlainMessage(const QString& text) override;
    bool showsFirstRecord() const override { return true; }

    // The events the terminal prints.
    void stageStarted(InstallStage stage, const QString& title) override;
    void tableStarted(const QString& table) override;
    void rowsStored(qint64 rows) override { tableRows_ += rows; }
    void tableDone(const TableLoad& load) override;
    void stageDone(InstallStage stage, int units) override;

    // Ends a live line, if one is drawn, so that the next output starts on a line of its own.
    void finishLine();

private:
    struct Bar {
        int position = 0;
        int maximum = 100;
    };
    static int index(ProgressBar bar) { return bar == ProgressBar::Main ? 0 : 1; }
    void draw(bool force);
    void write(const QString& text);

    std::FILE* out_;
    bool live_;
    std::optional<InstallStage> stage_;
    QString title_;
    QString table_;  // the table being loaded, as the terminal names it (upper case); empty between tables
    Bar bar_[2];
    bool abort_ = false;
    bool lineOpen_ = false;
    qint64 tableRows_ = 0;
    QElapsedTimer sinceDraw_;
};

// Installs the Ctrl+C handler: the first Ctrl+C makes StopRequested() true, the second ends the
// program at once with exit code 3.
void InstallInterruptHandler();
bool StopRequested();
