// The message dialog: measuring, the pure layout, building the window and showing it modally.
#include "Rdialogs.h"

#include "WindowPlacement.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cstdlib>

QString ApplicationTitle() { return QStringLiteral("Программа установки"); }

namespace {

const TMsgDlgButtonInfo kButtons[MsgDlgBtnCount] = {
    {"Yes", "&Да", mrYes},
    {"No", "&Нет", mrNo},
    {"OK", "OK", mrOk},
    {"Cancel", "Отмена", mrCancel},
    {"Abort", "&Прервать", mrAbort},
    {"Retry", "П&овторить", mrRetry},
    {"Ignore", "П&ропустить", mrIgnore},
    {"All", "Для &всех", mrAll},
    {"NoToAll", "Н&ет для всех", mrNoToAll},
    {"YesToAll", "Д&а для всех", mrYesToAll},
    {"Help", "&Справка", mrNone},
};

constexpr int kIconSize = 32;
constexpr int kCaptionAllowance = 20;

bool hasIcon(TMsgDlgType type) { return type != TMsgDlgType::mtCustom; }

// Line ends of the messages (a lone CR, LF or CR LF) as the line feed that Qt's text layout breaks at.
QString normalizeLineEnds(const QString& text) {
    QString s = text;
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

constexpr int kTextFlags = Qt::TextWordWrap | Qt::TextExpandTabs | Qt::TextShowMnemonic;

// The message text: drawn with the same flags it was measured with, so that "&" marks an underlined
// character ("&&" shows one ampersand) and the lines break where the measurement broke them.
class MessageLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const int align = int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignTop));
        p.drawText(contentsRect(), align | kTextFlags, normalizeLineEnds(text()));
    }
};

// The access key of a caption: the character after a single "&", or a null character.
QChar accessKey(const QString& caption) {
    for (int i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (caption[i + 1] != QLatin1Char('&')) return caption[i + 1];
            ++i;
        }
    }
    return QChar();
}

QStyle::StandardPixmap iconOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning: return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError: return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtInformation: return QStyle::SP_MessageBoxInformation;
    case TMsgDlgType::mtConfirmation: return QStyle::SP_MessageBoxQuestion;
    case TMsgDlgType::mtCustom: break;
    }
    return QStyle::SP_CustomBase;
}

// The window frame the platform puts around a top-level widget, known once its window exists
// (creating it here, before the widget is shown; some window managers report it only later, then 0).
QMargins frameMargins(QWidget* window) {
    window->winId();
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

}  // namespace

const TMsgDlgButtonInfo& MsgDlgButtonInfo(TMsgDlgBtn kind) { return kButtons[int(kind)]; }

QString MsgDlgTitle(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Предупреждение");
    case TMsgDlgType::mtError: return QStringLiteral("Ошибка");
    case TMsgDlgType::mtInformation: return QStringLiteral("Информация");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Подтверждение");
    case TMsgDlgType::mtCustom: break;
    }
    return ApplicationTitle();
}

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    long long p = static_cast<long long>(number) * numerator;
    long long d = denominator;
    const bool negative = (p < 0) != (d < 0);
    p = std::llabs(p);
    d = std::llabs(d);
    long long r = (p + d / 2) / d;
    if (negative) r = -r;
    if (r > INT_MAX || r < INT_MIN) return -1;
    return static_cast<int>(r);
}

std::array<int, MsgDlgBtnCount>& MsgDlgButtonWidths() {
    static std::array<int, MsgDlgBtnCount> widths{};
    return widths;
}

QFont MessageDialogFont() {
    // QApplication keeps the theme's message box font under the class name of the message box's
    // label; when the theme gives none, this answers the application font.
    return QApplication::font("QMessageBoxLabel");
}

QSize AverageCharSize(const QFont& font) {
    const QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize(width / 52, fm.height());
}

QSize MeasureMessageText(const QFont& font, const QString& text, int maxWidth) {
    const QFontMetrics fm(font);
    const QRect r =
        fm.boundingRect(QRect(0, 0, maxWidth, 0), Qt::AlignLeft | Qt::AlignTop | kTextFlags, normalizeLineEnds(text));
    // Right and bottom edges of the rectangle that starts at (0, 0).
    return QSize(std::max(0, r.x() + r.width()), std::max(0, r.y() + r.height()));
}

MessageLayout LayoutMessageBox(const MessageLayoutInput& in) {
    MessageLayout l;
    const int cx = in.charSize.width();
    const int cy = in.charSize.height();
    l.horzMargin = MulDiv(8, cx, 4);
    l.vertMargin = MulDiv(8, cy, 8);
    l.horzSpacing = MulDiv(10, cx, 4);
    l.vertSpacing = MulDiv(10, cy, 8);

    l.buttonWidth = MulDiv(50, cx, 4);
    for (int k = 0; k < MsgDlgBtnCount; ++k) {
        if (in.buttons.contains(TMsgDlgBtn(k))) l.buttonWidth = std::max(l.buttonWidth, in.cachedWidths[k]);
    }
    l.buttonHeight = MulDiv(15, cy, 8);
    l.buttonSpacing = MulDiv(4, cx, 4);

    l.hasIcon = hasIcon(in.type);
    int blockW = in.textSize.width();
    int blockH = in.textSize.height();
    if (l.hasIcon) {
        blockW += kIconSize + l.horzSpacing;
        blockH = std::max(blockH, kIconSize);
    }
    l.block = QSize(blockW, blockH);

    const int n = in.buttons.count();
    l.buttonGroupWidth = n == 0 ? 0 : l.buttonWidth * n + l.buttonSpacing * (n - 1);

    l.client = QSize(std::max(blockW, l.buttonGroupWidth) + 2 * l.horzMargin,
                     blockH + l.buttonHeight + l.vertSpacing + 2 * l.vertMargin);

    const int outerW = l.client.width() + in.frame.left() + in.frame.right();
    const int outerH = l.client.height() + in.frame.top() + in.frame.bottom();
    l.position = QPoint(in.screenSize.width() / 2 - outerW / 2, in.screenSize.height() / 2 - outerH / 2);

    if (l.hasIcon) l.icon = QRect(l.horzMargin, l.vertMargin, kIconSize, kIconSize);

    int labelLeft = blockW - in.textSize.width() + l.horzMargin;
    if (in.labelRightToLeft) labelLeft = l.client.width() - labelLeft - in.textSize.width();
    l.label = QRect(QPoint(labelLeft, l.vertMargin), in.textSize);

    const TMsgDlgBtn def = in.buttons.contains(mbOK) ? mbOK : in.buttons.contains(mbYes) ? mbYes : mbRetry;
    const TMsgDlgBtn cancel = in.buttons.contains(mbCancel) ? mbCancel : in.buttons.contains(mbNo) ? mbNo : mbOK;
    l.defaultButton = in.buttons.contains(def) ? int(def) : -1;
    l.cancelButton = in.buttons.contains(cancel) ? int(cancel) : -1;

    int x = (l.client.width() - l.buttonGroupWidth) / 2;
    const int y = blockH + l.vertMargin + l.vertSpacing;
    for (int k = 0; k < MsgDlgBtnCount; ++k) {
        if (!in.buttons.contains(TMsgDlgBtn(k))) continue;
        MessageLayoutButton b;
        b.kind = TMsgDlgBtn(k);
        b.rect = QRect(x, y, l.buttonWidth, l.buttonHeight);
        b.isDefault = k == l.defaultButton;
        b.isCancel = k == l.cancelButton;
        l.buttons.push_back(b);
        x += l.buttonWidth + l.buttonSpacing;
    }
    return l;
}

TMessageForm::TMessageForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setFont(MessageDialogFont());
}

void TMessageForm::reject() { done(mrCancel); }

void TMessageForm::HelpButtonClick() { emit helpRequested(helpContext_); }

void TMessageForm::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        // Escape presses the cancel button; without one it does nothing (it never closes the box).
        for (QPushButton* b : findChildren<QPushButton*>()) {
            if (b->property("isCancel").toBool() && b->isVisible() && b->isEnabled()) {
                b->click();
                break;
            }
        }
        event->accept();
        return;
    }
    // A button's access key, typed alone or with Alt, presses that button.
    QChar typed;
    if (event->text().size() == 1)
        typed = event->text()[0];
    else if (event->text().isEmpty() && event->key() > 0x20 && event->key() < 0xFFFF)
        typed = QChar(event->key());  // the key code of a letter is its capital's code point
    if ((mods == Qt::NoModifier || mods == Qt::AltModifier) && typed.isLetterOrNumber()) {
        typed = typed.toUpper();
        for (QPushButton* b : findChildren<QPushButton*>()) {
            if (accessKey(b->text()).toUpper() == typed && b->isVisible() && b->isEnabled()) {
                b->setFocus(Qt::ShortcutFocusReason);
                b->click();
                event->accept();
                return;
            }
        }
    }
    QDialog::keyPressEvent(event);
}

std::unique_ptr<TMessageForm> CreateMessageBox(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
    auto form = std::make_unique<TMessageForm>();
    form->setLayoutDirection(QGuiApplication::layoutDirection());
    const QFont font = form->font();

    MessageLayoutInput in;
    in.charSize = AverageCharSize(font);
    in.type = type;
    in.buttons = buttons;

    // Each caption is measured once per run; later dialogs take the cached width.
    auto& cache = MsgDlgButtonWidths();
    const QFontMetrics fm(font);
    for (int k = 0; k < MsgDlgBtnCount; ++k) {
        if (!buttons.contains(TMsgDlgBtn(k)) || cache[k] != 0) continue;
        const QString caption = QString::fromUtf8(kButtons[k].caption);
        cache[k] = fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, caption).width() + kCaptionAllowance;
    }
    in.cachedWidths = cache;

    const QScreen* primary = QGuiApplication::primaryScreen();
    const QSize screen = primary ? primary->geometry().size() : QSize(0, 0);
    in.textSize = MeasureMessageText(font, msg, screen.width() / 2);
    in.screenSize = screen;
    in.frame = frameMargins(form.get());
    in.labelRightToLeft = form->layoutDirection() == Qt::RightToLeft;

    const MessageLayout l = LayoutMessageBox(in);
    form->layout_ = l;

    form->setFixedSize(l.client);
    form->move(l.position + (primary ? primary->geometry().topLeft() : QPoint()));
    form->setWindowTitle(MsgDlgTitle(type));

    if (l.hasIcon) {
        auto* image = new QLabel(form.get());
        image->setObjectName(QStringLiteral("Image"));
        image->setGeometry(l.icon);
        const QIcon icon = form->style()->standardIcon(iconOf(type), nullptr, form.get());
        image->setPixmap(icon.pixmap(QSize(kIconSize, kIconSize)));
        image->setAlignment(Qt::AlignCenter);
    }

    auto* label = new MessageLabel(form.get());
    label->setObjectName(QStringLiteral("Message"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setText(msg);
    label->setLayoutDirection(form->layoutDirection());
    label->setGeometry(l.label);

    for (const MessageLayoutButton& lb : l.buttons) {
        const TMsgDlgButtonInfo& info = kButtons[int(lb.kind)];
        auto* b = new QPushButton(QString::fromUtf8(info.caption), form.get());
        b->setObjectName(QString::fromLatin1(info.name));
        b->setProperty("modalResult", info.modalResult);
        b->setProperty("isCancel", lb.isCancel);
        b->setAutoDefault(true);
        b->setDefault(lb.isDefault);
        b->setGeometry(lb.rect);
        TMessageForm* f = form.get();
        if (lb.kind == mbHelp) {
            QObject::connect(b, &QPushButton::clicked, f, &TMessageForm::HelpButtonClick);
        } else {
            const int result = info.modalResult;
            QObject::connect(b, &QPushButton::clicked, f, [f, result] { f->done(result); });
        }
    }
    return form;
}

int ShowMessageBox(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx) {
    const std::unique_ptr<TMessageForm> form = CreateMessageBox(msg, type, buttons);
    form->setHelpContext(helpCtx);

    // Centred on the screen that shows the active window, never left of or above its top-left
    // corner, by the whole frame the window manager puts around it.
    const QWidget* active = QApplication::activeWindow();
    CentreOnScreenWhenShown(form.get(), active ? active->screen() : QGuiApplication::primaryScreen());
    return form->exec();
}

void ShowPlainMessage(const QString& text) {
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), plain, QMessageBox::Ok);
    // Detail texts hold statements and data rows: never let them be taken for markup.
    box.setTextFormat(Qt::PlainText);
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setObjectName(QStringLiteral("OK"));
    box.exec();
}
