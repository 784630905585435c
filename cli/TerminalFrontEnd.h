// The installation's front end on a terminal: messages and progress on standard error, Ctrl+C as
// the stop request.
#pragma once

#include "InstallFrontEnd.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// Writes "Установка прервана." on standard error and ends the process at once with ExitStopped.
// Safe in a signal handler: it only writes and calls _exit.
[[noreturn]] void EndStoppedNow() noexcept;
// A sentence EndStoppedNow writes after its message (empty: none), such as that a database this run
// created stays behind. Set it outside the signal handler; the handler only reads it.
void SetStopNote(const QString& note);

class TerminalFrontEnd : public InstallFrontEnd {
public:
    // live: draw one live line per stage (a terminal); otherwise one line per stage and per table.
    TerminalFrontEnd(std::FILE* out, bool live, QString programFolder, QString databaseName, bool detailSwitch);

    QString statusText() const override { return status_; }
    void setStatusText(const QString& text) override;
    int progressPosition(ProgressBar bar) const override { return bar_[index(bar)].position; }
    void setProgressPosition(ProgressBar bar, int position) override;
    int progressMax(ProgressBar bar) const override { return bar_[index(bar)].maximum; }
    void setProgressMax(ProgressBar bar, int maximum) override;
    void stepProgress(ProgressBar bar) override;
    void repaint() override;
    void processEvents() override;
    void rowInserted() override;
    bool abortRequested() const override { return abort_; }
    void setAbortRequested(bool value) override { abort_ = value; }
    int ShowMessageBox(const QString& text, MessageKind kind, MessageButtons buttons, int helpContext = 0) override;
    void ShowPlainMessage(const QString& text) override;
    bool detailSwitch() const override { return detail_; }
    QString programFolder() const override { return folder_; }
    QString databaseName() const override { return database_; }

    // Ends a live line, if one is drawn, so that the next output starts on a line of its own.
    void finishLine();

private:
    struct Bar {
        int position = 0;
        int maximum = 100;
    };
    static int index(ProgressBar bar) { return bar == ProgressBar::Main ? 0 : 1; }
    bool inDataStage() const;
    void draw(bool force);
    void write(const QString& text);

    std::FILE* out_;
    bool live_;
    QString folder_;
    QString database_;
    bool detail_;
    QString status_;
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
