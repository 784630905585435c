// The numeric edit box and its up-down spinner.
#include "AEdit.h"

#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TEditAlignStyle EditAlignStyle(TAlignment alignment, bool rightToLeft) {
    switch (alignment) {
    case taLeftJustify: return rightToLeft ? ES_RIGHT : ES_LEFT;
    case taRightJustify: return rightToLeft ? ES_LEFT : ES_RIGHT;
    case taCenter: break;
    }
    return ES_CENTER;
}

QChar DecimalSeparator() {
    static const QChar separator = [] {
        const QString s = QLocale::system().decimalPoint();
        return s.size() == 1 ? s[0] : QChar(u'.');
    }();
    return separator;
}

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The text without leading and trailing characters whose codes are below 33.
QString trimControlsAndBlanks(const QString& s) {
    int b = 0;
    int e = s.size();
    while (b < e && s[b].unicode() < 33) ++b;
    while (e > b && s[e - 1].unicode() < 33) --e;
    return s.mid(b, e - b);
}

}  // namespace

QChar FilterTypedChar(TAEditStyle style, QChar ch, const QString& text, bool hasSelection, QChar separator) {
    if (ch.unicode() <= 27) return ch;
    switch (style) {
    case aesText: return ch;
    case aesInteger: return isAsciiDigit(ch) ? ch : QChar(0);
    case aesFloat:
        if (ch == QLatin1Char('.') || ch == QLatin1Char(',') || ch == separator) {
            ch = separator;
            const QString trimmed = trimControlsAndBlanks(text);
            if (trimmed.contains(separator) || trimmed.isEmpty() || hasSelection) return QChar(0);
        }
        return isAsciiDigit(ch) || ch == separator ? ch : QChar(0);
    }
    return ch;
}

TAEdit::TAEdit(QWidget* parent) : QLineEdit(parent) {
    DecimalSeparator();  // read the locale's separator now, once per run
    resize(90, 21);
    QLineEdit::setMaxLength(32767);
    applyAlignment();
    connect(this, &QLineEdit::textEdited, this, &TAEdit::limitUserEdit);
    connect(this, &QLineEdit::textChanged, this, [this] { lastText_ = text(); });
}

void TAEdit::SetAlignment(TAlignment alignment) {
    if (alignment == alignment_) return;
    alignment_ = alignment;
    applyAlignment();
}

void TAEdit::applyAlignment() {
    Qt::Alignment h;
    switch (EditAlignStyle(alignment_, layoutDirection() == Qt::RightToLeft)) {
    case ES_LEFT: h = Qt::AlignLeft | Qt::AlignAbsolute; break;
    case ES_RIGHT: h = Qt::AlignRight | Qt::AlignAbsolute; break;
    case ES_CENTER: h = Qt::AlignHCenter; break;
    }
    QLineEdit::setAlignment(h | Qt::AlignVCenter);
}

void TAEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) applyAlignment();
}

void TAEdit::setMaxLength(int length) { maxLength_ = std::clamp(length, 0, 32767); }

void TAEdit::keyPressEvent(QKeyEvent* event) {
    // Only typed characters are filtered: printable ones and the control codes of Backspace, Tab,
    // Enter and Escape. Keys without a character (arrows, Delete, Home) and Ctrl combinations (their
    // control codes 1 to 26 pass in every style) go straight to the edit.
    const QString typed = event->text();
    const bool isChar = typed.size() == 1 && (typed[0].isPrint() || typed[0].unicode() < 32);
    if (!isChar || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QChar c = FilterTypedChar(editStyle_, typed[0], text(), hasSelectedText(), DecimalSeparator());
    if (c.isNull()) {
        event->accept();
        return;
    }
    if (c == typed[0]) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QKeyEvent replaced(event->type(), event->key(), event->modifiers(), QString(c), event->isAutoRepeat(),
                       ushort(event->count()));
    QLineEdit::keyPressEvent(&replaced);
    event->setAccepted(replaced.isAccepted());
}

void TAEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Text committed by an input method is typed too: filter it character by character.
    const QString commit = event->commitString();
    if (commit.isEmpty() || editStyle_ == aesText) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QString accepted;
    bool selection = hasSelectedText();
    QString current = text();
    for (QChar ch : commit) {
        const QChar c = FilterTypedChar(editStyle_, ch, current + accepted, selection, DecimalSeparator());
        if (c.isNull()) continue;
        accepted += c;
        selection = false;
    }
    if (accepted == commit) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(accepted, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
    event->setAccepted(filtered.isAccepted());
}

// After a user edit that made the text longer than maxLength, keeps only as much of the inserted
// part as fits (typing into a full field inserts nothing; a long paste is cut).
void TAEdit::limitUserEdit(const QString& edited) {
    if (limiting_ || edited.size() <= maxLength_) return;
    const QString prev = lastText_;
    int p = 0;
    while (p < prev.size() && p < edited.size() && prev[p] == edited[p]) ++p;
    int s = 0;
    while (s < prev.size() - p && s < edited.size() - p && prev[prev.size() - 1 - s] == edited[edited.size() - 1 - s])
        ++s;
    const QString inserted = edited.mid(p, edited.size() - p - s);
    if (inserted.isEmpty()) return;
    const int room = std::max(0, maxLength_ - (p + s));
    const QString kept = inserted.left(room);
    limiting_ = true;
    setText(edited.left(p) + kept + edited.right(s));
    setCursorPosition(p + kept.size());
    limiting_ = false;
}

bool ParseSpinnerText(const QString& text, int* value) {
    QString s = text;
    const QString group = QLocale::system().groupSeparator();
    if (!group.isEmpty()) s.remove(group);
    bool negative = false;
    if (s.startsWith(QLatin1Char('-'))) {
        negative = true;
        s.remove(0, 1);
    }
    if (s.isEmpty() || s.size() > 9) return false;
    int v = 0;
    for (QChar c : s) {
        if (!isAsciiDigit(c)) return false;
        v = v * 10 + (c.unicode() - '0');
    }
    *value = negative ? -v : v;
    return true;
}

namespace {
constexpr int kSpinnerWidth = 17;
constexpr int kShortMin = -32768;
constexpr int kShortMax = 32767;
}  // namespace

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setObjectName(QStringLiteral("up"));
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setObjectName(QStringLiteral("down"));
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        column->addWidget(b);
    }
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
    resize(sizeHint());
}

QSize TUpDown::sizeHint() const { return QSize(kSpinnerWidth, 21); }

void TUpDown::SetAssociate(QLineEdit* edit) {
    if (edit == associate_) return;
    if (associate_) associate_->removeEventFilter(this);
    associate_ = edit;
    if (!edit) return;
    edit->installEventFilter(this);
    placeAtAssociate();
    writeAssociate();
}

// Takes the right end of the edit's rectangle, the edit giving up that width, unless a layout
// places both (then the layout decides).
void TUpDown::placeAtAssociate() {
    QWidget* parent = associate_->parentWidget();
    if (!parent || parent != parentWidget() || parent->layout()) return;
    const QRect g = associate_->geometry();
    const int w = sizeHint().width();
    associate_->setGeometry(g.x(), g.y(), std::max(0, g.width() - w), g.height());
    setGeometry(g.x() + g.width() - w, g.y(), w, g.height());
}

void TUpDown::SetMin(int value) {
    min_ = std::clamp(value, kShortMin, kShortMax);
    if (max_ < min_) max_ = min_;
    position_ = std::clamp(position_, min_, max_);
}

void TUpDown::SetMax(int value) {
    max_ = std::clamp(value, kShortMin, kShortMax);
    if (min_ > max_) min_ = max_;
    position_ = std::clamp(position_, min_, max_);
}

void TUpDown::readAssociate() {
    if (!associate_) return;
    int v = 0;
    if (ParseSpinnerText(associate_->text(), &v) && v >= min_ && v <= max_) position_ = v;
}

void TUpDown::writeAssociate() {
    if (!associate_) return;
    // QLocale groups digits from 1000 up and writes smaller numbers plainly.
    associate_->setText(QLocale::system().toString(position_));
}

int TUpDown::Position() {
    readAssociate();
    return position_;
}

void TUpDown::SetPosition(int value) {
    const int old = position_;
    position_ = std::clamp(value, min_, max_);
    writeAssociate();
    if (position_ != old) emit positionChanged(position_);
}

void TUpDown::Step(int steps) {
    readAssociate();
    // No wrap-around: the position stops at the limits.
    const long long target = static_cast<long long>(position_) + steps;
    SetPosition(int(std::clamp<long long>(target, min_, max_)));
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == associate_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (key->key() == Qt::Key_Up) {
                Step(1);
                return true;
            }
            if (key->key() == Qt::Key_Down) {
                Step(-1);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
