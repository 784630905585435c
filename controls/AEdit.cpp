// The numeric edit box and its up-down spinner.
#include "AEdit.h"

#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TEditAlignStyle EditAlignStyle(TAlignment alignment, bool rightToLeft)
{
    switch (alignment) {
    case taLeftJustify: return rightToLeft ? ES_RIGHT : ES_LEFT;
    case taRightJustify: return rightToLeft ? ES_LEFT : ES_RIGHT;
    case taCenter: break;
    }
    return ES_CENTER;
}

QChar DecimalSeparator()
{
    static const QChar separator = [] {
        const QString s = QLocale::system().decimalPoint();
        return s.size() == 1 ? s[0] : QChar(u'.');
    }();
    return separator;
}

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The text without leading and trailing characters whose codes are below 33.
QString trimControlsAndBlanks(const QString& s)
{
    int b = 0;
    int e = s.size();
    while (b < e && s[b].unicode() < 33) ++b;
    while (e > b && s[e - 1].unicode() < 33) --e;
    return s.mid(b, e - b);
}

} // namespace

QChar FilterTypedChar(TAEditStyle style, QChar ch, const QString& text, bool hasSelection, QChar separator)
{
    if (ch.unicode() <= 27) return ch;
    switch (style) {
    case aesText:
        return ch;
    case aesInteger:
        return isAsciiDigit(ch) ? ch : QChar(0);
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

TAEdit::TAEdit(QWidget* parent)
    : QLineEdit(parent)
{
    DecimalSeparator(); // read the locale's separator now, once per run
    resize(90, 21);
    QLineEdit::setMaxLength(32767);
    applyAlignment();
    connect(this, &QLineEdit::textEdited, this, &TAEdit::limitUserEdit);
    connect(this, &QLineEdit::textChanged, this, [this] { m_lastText = text(); });
}

void TAEdit::SetAlignment(TAlignment alignment)
{
    if (alignment == m_alignment) return;
    m_alignment = alignment;
    applyAlignment();
}

void TAEdit::applyAlignment()
{
    Qt::Alignment h;
    switch (EditAlignStyle(m_alignment, layoutDirection() == Qt::RightToLeft)) {
    case ES_LEFT: h = Qt::AlignLeft | Qt::AlignAbsolute; break;
    case ES_RIGHT: h = Qt::AlignRight | Qt::AlignAbsolute; break;
    case ES_CENTER: h = Qt::AlignHCenter; break;
    }
    QLineEdit::setAlignment(h | Qt::AlignVCenter);
}

void TAEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) applyAlignment();
}

void TAEdit::setMaxLength(int length)
{
    m_maxLength = std::clamp(length, 0, 32767);
}

void TAEdit::keyPressEvent(QKeyEvent* event)
{
    // Only typed characters are filtered: printable ones and the control codes of Backspace, Tab,
    // Enter and Escape. Keys without a character (arrows, Delete, Home) and Ctrl combinations (their
    // control codes 1 to 26 pass in every style) go straight to the edit.
    const QString typed = event->text();
    const bool isChar = typed.size() == 1 && (typed[0].isPrint() || typed[0].unicode() < 32);
    if (!isChar || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QChar c = FilterTypedChar(m_editStyle, typed[0], text(), hasSelectedText(), DecimalSeparator());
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

void TAEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Text committed by an input method is typed too: filter it character by character.
    const QString commit = event->commitString();
    if (commit.isEmpty() || m_editStyle == aesText) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QString accepted;
    bool selection = hasSelectedText();
    QString current = text();
    for (QChar ch : commit) {
        const QChar c = FilterTypedChar(m_editStyle, ch, current + accepted, selection, DecimalSeparator());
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
void TAEdit::limitUserEdit(const QString& edited)
{
    if (m_limiting || edited.size() <= m_maxLength) return;
    const QString prev = m_lastText;
    int p = 0;
    while (p < prev.size() && p < edited.size() && prev[p] == edited[p]) ++p;
    int s = 0;
    while (s < prev.size() - p && s < edited.size() - p &&
           prev[prev.size() - 1 - s] == edited[edited.size() - 1 - s])
        ++s;
    const QString inserted = edited.mid(p, edited.size() - p - s);
    if (inserted.isEmpty()) return;
    const int room = std::max(0, m_maxLength - (p + s));
    const QString kept = inserted.left(room);
    m_limiting = true;
    setText(edited.left(p) + kept + edited.right(s));
    setCursorPosition(p + kept.size());
    m_limiting = false;
}

bool ParseSpinnerText(const QString& text, int* value)
{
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
}

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_up = new QToolButton(this);
    m_up->setObjectName(QStringLiteral("up"));
    m_up->setArrowType(Qt::UpArrow);
    m_down = new QToolButton(this);
    m_down->setObjectName(QStringLiteral("down"));
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        column->addWidget(b);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
    resize(sizeHint());
}

QSize TUpDown::sizeHint() const
{
    return QSize(kSpinnerWidth, 21);
}

void TUpDown::SetAssociate(QLineEdit* edit)
{
    if (edit == m_associate) return;
    if (m_associate) m_associate->removeEventFilter(this);
    m_associate = edit;
    if (!edit) return;
    edit->installEventFilter(this);
    placeAtAssociate();
    writeAssociate();
}

// Takes the right end of the edit's rectangle, the edit giving up that width, unless a layout
// places both (then the layout decides).
void TUpDown::placeAtAssociate()
{
    QWidget* parent = m_associate->parentWidget();
    if (!parent || parent != parentWidget() || parent->layout()) return;
    const QRect g = m_associate->geometry();
    const int w = sizeHint().width();
    m_associate->setGeometry(g.x(), g.y(), std::max(0, g.width() - w), g.height());
    setGeometry(g.x() + g.width() - w, g.y(), w, g.height());
}

void TUpDown::SetMin(int value)
{
    m_min = std::clamp(value, kShortMin, kShortMax);
    if (m_max < m_min) m_max = m_min;
    m_position = std::clamp(m_position, m_min, m_max);
}

void TUpDown::SetMax(int value)
{
    m_max = std::clamp(value, kShortMin, kShortMax);
    if (m_min > m_max) m_min = m_max;
    m_position = std::clamp(m_position, m_min, m_max);
}

void TUpDown::readAssociate()
{
    if (!m_associate) return;
    int v = 0;
    if (ParseSpinnerText(m_associate->text(), &v) && v >= m_min && v <= m_max) m_position = v;
}

void TUpDown::writeAssociate()
{
    if (!m_associate) return;
    // QLocale groups digits from 1000 up and writes smaller numbers plainly.
    m_associate->setText(QLocale::system().toString(m_position));
}

int TUpDown::Position()
{
    readAssociate();
    return m_position;
}

void TUpDown::SetPosition(int value)
{
    const int old = m_position;
    m_position = std::clamp(value, m_min, m_max);
    writeAssociate();
    if (m_position != old) emit positionChanged(m_position);
}

void TUpDown::Step(int steps)
{
    readAssociate();
    // No wrap-around: the position stops at the limits.
    const long long target = static_cast<long long>(m_position) + steps;
    SetPosition(int(std::clamp<long long>(target, m_min, m_max)));
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_associate && event->type() == QEvent::KeyPress) {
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
