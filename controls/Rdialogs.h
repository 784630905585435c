// The program's message dialog: a modal box with a Russian title that depends on the kind, a stock
// icon, the text wrapped to at most half the primary screen's width and a centred row of equally
// wide buttons with Russian captions. Every size derives from the average character size of the
// message font in dialog units, so the box scales with the user's font settings.
//
// Also here: the application title shared by all forms, and the plain message box (the platform's
// standard box without icon) used for optional detail messages.
#pragma once

#include <QDialog>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class QFont;
class QScreen;

// The title of the program, "Программа установки". It is a fixed text: the custom message kind, the
// plain message box and the wizard use it. It is deliberately not the application's display name,
// which Qt on Linux would append to every window title.
QString ApplicationTitle();

// Message kind: selects the title and the icon.
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Button kinds in their fixed order: the rank is the kind's bit in a button set and also the order
// in which buttons are created, placed from left to right and visited by Tab.
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
constexpr int MsgDlgBtnCount = 11;

// Modal results. 0 means "no result": the Help button has it and does not end the dialog.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10
};

// A set of button kinds: 16 bits, bit n for the kind of rank n; bits 11 to 15 are never set.
class TMsgDlgButtons {
public:
    constexpr TMsgDlgButtons() = default;
    constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> kinds) {
        for (TMsgDlgBtn k : kinds) bits_ = std::uint16_t(bits_ | bit(k));
    }
    static constexpr TMsgDlgButtons fromBits(std::uint16_t bits) {
        TMsgDlgButtons s;
        s.bits_ = std::uint16_t(bits & 0x07FF);
        return s;
    }
    constexpr std::uint16_t bits() const { return bits_; }
    constexpr bool contains(TMsgDlgBtn k) const { return (bits_ & bit(k)) != 0; }
    constexpr bool isEmpty() const { return bits_ == 0; }
    constexpr int count() const {
        int n = 0;
        for (int i = 0; i < MsgDlgBtnCount; ++i) n += (bits_ >> i) & 1;
        return n;
    }
    constexpr TMsgDlgButtons& operator<<(TMsgDlgBtn k) {
        bits_ = std::uint16_t(bits_ | bit(k));
        return *this;
    }
    constexpr bool operator==(TMsgDlgButtons o) const { return bits_ == o.bits_; }
    constexpr bool operator!=(TMsgDlgButtons o) const { return bits_ != o.bits_; }

private:
    static constexpr std::uint16_t bit(TMsgDlgBtn k) { return std::uint16_t(1u << int(k)); }
    std::uint16_t bits_ = 0;
};

// The fixed data of one button kind.
struct TMsgDlgButtonInfo {
    const char* name;     // component (object) name: "Yes", "No", "OK", ...
    const char* caption;  // UTF-8 caption, "&" marks the access key: "&Да", "OK", "Отмена", ...
    int modalResult;
};
const TMsgDlgButtonInfo& MsgDlgButtonInfo(TMsgDlgBtn kind);

// The dialog title of a kind ("Ошибка", ...; the application title for the custom kind).
QString MsgDlgTitle(TMsgDlgType type);

// n * numerator / denominator rounded to the nearest integer, halves away from zero, computed
// without overflow (the Windows MulDiv rule). A zero denominator gives -1, as MulDiv does.
int MulDiv(int number, int numerator, int denominator);

// Button width cache: one entry per button kind (pixels: caption width + 20), 0 until a dialog with
// that button is first built; then kept for the rest of the run. Shared by all dialogs, GUI thread
// only. Exposed so that tests can look at it.
std::array<int, MsgDlgBtnCount>& MsgDlgButtonWidths();

// The font the dialog uses: the platform theme's message box font, else the application font.
QFont MessageDialogFont();

// Average character size of a font: the width of "A..Za..z" divided by 52 (truncated) and the
// font's height.
QSize AverageCharSize(const QFont& font);

// The size the message text needs with word wrap within maxWidth pixels, tabs expanded, "&" taken as
// an access-key mark and CR, LF or CR LF ending a line. A word wider than maxWidth widens the result.
QSize MeasureMessageText(const QFont& font, const QString& text, int maxWidth);

// Everything the layout depends on. The cached widths must already hold the entries of the buttons
// in the set (CreateMessageBox fills them first).
struct MessageLayoutInput {
    QSize charSize;  // cx, cy
    QSize textSize;  // measured text
    TMsgDlgType type = TMsgDlgType::mtCustom;
    TMsgDlgButtons buttons;
    std::array<int, MsgDlgBtnCount> cachedWidths{};
    QSize screenSize;               // for the initial position only
    QMargins frame;                 // window frame around the client area, if known
    bool labelRightToLeft = false;  // the label uses right-to-left alignment
};

struct MessageLayoutButton {
    TMsgDlgBtn kind;
    QRect rect;
    bool isDefault = false;
    bool isCancel = false;
};

struct MessageLayout {
    int horzMargin = 0, vertMargin = 0, horzSpacing = 0, vertSpacing = 0;
    int buttonWidth = 0, buttonHeight = 0, buttonSpacing = 0;
    QSize block;  // icon and text block
    int buttonGroupWidth = 0;
    QSize client;
    bool hasIcon = false;
    QRect icon;  // empty when the kind has no icon
    QRect label;
    std::vector<MessageLayoutButton> buttons;  // in the fixed order
    int defaultButton = -1;                    // TMsgDlgBtn of the default button, -1 for none
    int cancelButton = -1;                     // TMsgDlgBtn of the cancel button, -1 for none
    QPoint position;                           // outer top-left, centred on a screen of screenSize at (0, 0)
};

// The dialog's whole geometry as a pure function of its inputs.
MessageLayout LayoutMessageBox(const MessageLayoutInput& in);

// The dialog window. It owns its children: "Image" (a QLabel with the icon, for kinds with an icon),
// "Message" (a QLabel showing the text) and one QPushButton per requested kind, named as the kind
// ("Yes", "No", "OK", ...), each carrying its modal result in the property "modalResult". A button
// with a non-zero result ends the dialog with it; the close box (and Alt+F4) ends it with 2; Escape
// presses the cancel button if there is one and does nothing otherwise; Enter presses the focused
// button; a button's access key (with or without Alt) presses it.
class TMessageForm : public QDialog {
    Q_OBJECT
public:
    explicit TMessageForm(QWidget* parent = nullptr);

    int helpContext() const { return helpContext_; }
    void setHelpContext(int context) { helpContext_ = context; }

    // The layout the dialog was built with.
    const MessageLayout& layout() const { return layout_; }

    // Ends the dialog with 2: used by the close box; Escape does not come here.
    void reject() override;

signals:
    // The Help button asks the application's help system for the dialog's topic; the program has
    // no help system, so nothing listens by default. The dialog stays open.
    void helpRequested(int helpContext);

public slots:
    void HelpButtonClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend std::unique_ptr<TMessageForm> CreateMessageBox(const QString&, TMsgDlgType, TMsgDlgButtons);
    int helpContext_ = 0;
    MessageLayout layout_;
};

// Builds the dialog, laid out but not shown. The caller owns (and so releases) it.
std::unique_ptr<TMessageForm> CreateMessageBox(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons);

// Builds the dialog, gives it the help context, centres it by its outer frame on the screen of the
// active window (never left of or above that screen's top-left corner), shows it modally and returns
// its modal result (6 for "Yes", 7 "No", 1 "OK", 2 "Cancel" or the close box, ...). The dialog is
// released on every path; an exception while it is shown passes on to the caller.
int ShowMessageBox(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx = 0);

// The platform's standard message box: the text, no icon, one OK button, titled with
// ApplicationTitle(). Modal; returns when it is closed. Its OK button has the objectName "OK".
void ShowPlainMessage(const QString& text);
