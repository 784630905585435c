// What the installation shows while it runs: a status line, two progress bars, the message dialogs,
// and the stop request. The wizard implements it with its progress page, the command-line
// installation with the terminal. What happened in the run goes to its listeners as events
// (InstallEvents.h), not through the display.
#pragma once

#include <QString>

// Kinds of the message dialog.
enum class MessageKind { Warning, Error, Information, Confirmation, Custom };

// Buttons of the message dialog, combined with |; bit n is the button of rank n in the dialog's
// fixed order. Scoped, so that these names never meet the dialog's own mbYes, mrOk... in one file.
struct MessageButton {
    enum : unsigned {
        Yes = 0x001,
        No = 0x002,
        OK = 0x004,
        Cancel = 0x008,
        Abort = 0x010,
        Retry = 0x020,
        Ignore = 0x040,
        All = 0x080,
        NoToAll = 0x100,
        YesToAll = 0x200,
        Help = 0x400,
    };
};
using MessageButtons = unsigned;

// Modal results of the message dialog.
struct ModalResult {
    enum : int {
        None = 0,
        Ok = 1,
        Cancel = 2,
        Abort = 3,
        Retry = 4,
        Ignore = 5,
        Yes = 6,
        No = 7,
        All = 8,
        NoToAll = 9,
        YesToAll = 10,
    };
};

// The two bars of the progress display: overall (one step per completed stage) and the current stage.
enum class ProgressBar { Main, Current };

class InstallDisplay {
public:
    virtual ~InstallDisplay() = default;

    // The status line (the current activity).
    virtual void setStatusText(const QString& text) = 0;

    // Progress bars: minimum 0, step 1.
    virtual void setProgressPosition(ProgressBar bar, int position) = 0;
    virtual void setProgressMax(ProgressBar bar, int maximum) = 0;
    // Advances the bar by its step.
    virtual void stepProgress(ProgressBar bar) = 0;

    // Shows the current state at once (the stages call it before work that blocks).
    virtual void repaint() = 0;
    // Handles what is pending (a stop request is noticed here); may set the abort flag.
    virtual void processEvents() = 0;

    // The stop request: set by the user (or by a failed connection), read by the stages.
    virtual bool abortRequested() const = 0;
    virtual void setAbortRequested(bool value) = 0;

    // The message dialog: waits until it is closed and returns its modal result. The stages use an
    // error or an information with MessageButton::OK, help context 0.
    virtual int ShowMessageBox(const QString& text, MessageKind kind, MessageButtons buttons, int helpContext = 0) = 0;
    // The plain box for failure details: the text, no icon, one OK button, the application title.
    virtual void ShowPlainMessage(const QString& text) = 0;
};
