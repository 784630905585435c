// The numeric edit box: a single-line edit with a text alignment and a filter on typed characters
// that lets the user type only an integer or only a decimal number, and the up-down spinner that is
// paired with it for whole-number fields.
#pragma once

#include <QChar>
#include <QLineEdit>
#include <QString>
#include <QWidget>

class QToolButton;

enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
enum TAEditStyle { aesText = 0, aesInteger = 1, aesFloat = 2 };

// Edit alignment styles of the platform edit control.
enum TEditAlignStyle { ES_LEFT = 0, ES_CENTER = 1, ES_RIGHT = 2 };

// The alignment style for an alignment, by reading direction: right-to-left swaps left and right.
TEditAlignStyle EditAlignStyle(TAlignment alignment, bool rightToLeft);

// The decimal separator of the user's locale, read once per run (on first use); a full stop when
// the locale gives none or more than one character.
QChar DecimalSeparator();

// The key filter on one typed character: returns the character to insert, or QChar(0) to reject it.
// text is the edit's current text, hasSelection whether part of it is selected, separator the
// decimal separator. Codes 0 to 27 (control characters, among them Backspace and Ctrl+letters) pass
// in every style.
QChar FilterTypedChar(TAEditStyle style, QChar ch, const QString& text, bool hasSelection, QChar separator);

// The edit box. Width 90, height 21 at construction. Program-set text (setText, the spinner) is
// never filtered and never cut: maxLength limits only what the user types or pastes, as the
// platform edit control does, so a spinner may show "32 767" in a five-character field.
class TAEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(int maxLength READ maxLength WRITE setMaxLength)
public:
    explicit TAEdit(QWidget* parent = nullptr);

    TAlignment Alignment() const { return alignment_; }
    // Stores a new alignment and applies its style; setting the current value does nothing.
    void SetAlignment(TAlignment alignment);

    TAEditStyle EditStyle() const { return editStyle_; }
    // Only stores the style: it governs characters typed from then on, not the present text.
    void SetEditStyle(TAEditStyle style) { editStyle_ = style; }

    // Limit on user input (typing, pasting); 32767 by default. Hides QLineEdit's, which would
    // truncate program-set text.
    int maxLength() const { return maxLength_; }
    void setMaxLength(int length);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyAlignment();
    void limitUserEdit(const QString& edited);

    TAlignment alignment_ = taLeftJustify;
    TAEditStyle editStyle_ = aesText;
    int maxLength_ = 32767;
    QString lastText_;
    bool limiting_ = false;
};

// Parses a spinner text: a whole number written with ASCII digits, optionally grouped with the
// locale's group separator. Returns false for anything else (signs, blanks, letters, empty).
bool ParseSpinnerText(const QString& text, int* value);

// The up-down spinner. Position, minimum and maximum are 16-bit (defaults 1, 1, 32767); no wrap.
// Attached to an edit, it sits at the edit's right edge (the edit gives up the spinner's width),
// the arrows (and the Up and Down keys in the edit) write the new position into the edit with the
// locale's digit grouping from 1000 up, and whenever it reads the edit's text and that text is a
// whole number within its limits, that number becomes its position; other text leaves it alone.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr);

    // Attaches to an edit (nullptr detaches) and places the spinner at its right edge.
    void SetAssociate(QLineEdit* edit);
    QLineEdit* Associate() const { return associate_; }

    int Min() const { return min_; }
    int Max() const { return max_; }
    void SetMin(int value);
    void SetMax(int value);

    // Reads the associated edit's text first (see above), then answers the position.
    int Position();
    // Sets the position (kept within the limits) and writes it into the edit.
    void SetPosition(int value);

    // What the arrows do: read the edit, move by steps (stopping at the limits), write the edit.
    void Step(int steps);

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

    QSize sizeHint() const override;

signals:
    void positionChanged(int position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readAssociate();
    void writeAssociate();
    void placeAtAssociate();

    QLineEdit* associate_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    int min_ = 1;
    int max_ = 32767;
    int position_ = 1;
};
