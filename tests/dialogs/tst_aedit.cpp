// The numeric edit box (alignment, key filter, input limit), its up-down spinner and the drop-down
// combo box. Run once under a locale with a full stop and once under one with a comma; the
// expected separator comes from VELM_EXPECT_DECIMAL.
#include "AEdit.h"
#include "DropDownComboBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

// Checks numeric input from the pure rules up to live widgets. EditAlignStyle and FilterTypedChar
// are called directly with tables of cases, then TAEdit receives real key events so the same rules
// are seen through the widget. The spinner cases attach a TUpDown to an edit, give it a known
// position, and then change the text behind it, because the position is read back from that text.
// The combo case records the order of its signals around the popup. Enum types are declared as
// metatypes so that table rows can carry them to QFETCH. Expected texts are built from the running
// locale, which keeps the cases valid under either separator.
Q_DECLARE_METATYPE(TAEditStyle)
Q_DECLARE_METATYPE(TAlignment)

namespace {

// Types text one key at a time, as a user would (non-ASCII characters included).
void typeText(QWidget* w, const QString& text) {
    // The filter and the edit work from the text in the event, while the key code has to agree
    // with it. Qt's letter keys have the codes of capital letters, hence toUpper. Backspace needs
    // its own mapping because Qt::Key_Backspace lies far outside the character range, so a key
    // code of 8 would not be taken for it.
    for (QChar c : text) {
        Qt::Key key = Qt::Key(c.toUpper().unicode());
        if (c == QLatin1Char('\b')) key = Qt::Key_Backspace;
        QTest::sendKeyEvent(QTest::Press, w, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, key, QString(c), Qt::NoModifier);
    }
}

}  // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data is not a case
// of its own: it fills the table for the slot of the same name, which then runs once for each row,
// so the two names must stay in step.
class TestAEdit : public QObject {
    Q_OBJECT
private slots:
    void decimalSeparatorFromLocale();
    void construction();
    void alignmentStyle_data();
    void alignmentStyle();
    void alignmentOfTheWidget();
    void filter_data();
    void filter();
    void typing_data();
    void typing();
    void notFiltered();
    void inputLimit();

    void spinnerSteps_data();
    void spinnerSteps();
    void spinnerReadsTheEdit_data();
    void spinnerReadsTheEdit();
    void spinnerControls();

    void comboSignalsAroundPopup();
};

void TestAEdit::decimalSeparatorFromLocale() {
    // qgetenv gives an empty array for an unset variable as well as for an empty one, so both lead
    // to the skip and at(0) below has a byte to read.
    const QByteArray expected = qgetenv("VELM_EXPECT_DECIMAL");
    if (expected.isEmpty()) QSKIP("run through ctest, which sets the locale and VELM_EXPECT_DECIMAL");
    // The first byte alone is compared, taken as Latin-1. That suits a full stop or a comma, but a
    // separator encoded in several bytes could not be passed this way.
    QCOMPARE(DecimalSeparator(), QChar(QLatin1Char(expected.at(0))));
}

void TestAEdit::construction() {
    TAEdit e;
    QCOMPARE(e.size(), QSize(90, 21));
    QCOMPARE(e.Alignment(), taLeftJustify);
    QCOMPARE(e.EditStyle(), aesText);
    QVERIFY(e.text().isEmpty());
}

void TestAEdit::alignmentStyle_data() {
    QTest::addColumn<TAlignment>("alignment");
    QTest::addColumn<bool>("rtl");
    QTest::addColumn<int>("style");
    QTest::newRow("ltr left") << taLeftJustify << false << int(ES_LEFT);
    QTest::newRow("ltr right") << taRightJustify << false << int(ES_RIGHT);
    QTest::newRow("ltr centre") << taCenter << false << int(ES_CENTER);
    // Right-to-left reading exchanges left and right and leaves the centre alone: taLeftJustify
    // gives ES_LEFT in a left-to-right edit and ES_RIGHT here. The styles are stored as int so
    // that one column and one comparison serve all six rows.
    QTest::newRow("rtl left") << taLeftJustify << true << int(ES_RIGHT);
    QTest::newRow("rtl right") << taRightJustify << true << int(ES_LEFT);
    QTest::newRow("rtl centre") << taCenter << true << int(ES_CENTER);
}

void TestAEdit::alignmentStyle() {
    QFETCH(TAlignment, alignment);
    QFETCH(bool, rtl);
    QFETCH(int, style);
    QCOMPARE(int(EditAlignStyle(alignment, rtl)), style);
}

void TestAEdit::alignmentOfTheWidget() {
    TAEdit e;
    e.setText(QStringLiteral("123"));
    e.SetAlignment(taRightJustify);
    QCOMPARE(e.Alignment(), taRightJustify);
    // The mask removes the vertical and absolute bits, which alignment() returns together with the
    // horizontal one. Without it the comparison would depend on flags this step is not about.
    QCOMPARE(e.alignment() & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter), Qt::AlignRight);
    QCOMPARE(e.text(), QStringLiteral("123"));  // the text survives the change
    // Nothing calls SetAlignment again after this, so the edit has to reapply its alignment when
    // the layout direction changes. Right justification then becomes left, as in the table for
    // EditAlignStyle.
    e.setLayoutDirection(Qt::RightToLeft);
    QCOMPARE(e.alignment() & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter), Qt::AlignLeft);
    // Qt mirrors a plain AlignLeft in a right-to-left widget. As the exchange has already been
    // made, AlignAbsolute is needed to stop Qt from making it a second time and putting the text
    // back on the right.
    QVERIFY(e.alignment() & Qt::AlignAbsolute);
    e.SetAlignment(taCenter);
    QCOMPARE(e.alignment() & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter), Qt::AlignHCenter);
}

// Each row is one call of FilterTypedChar: the style, the typed character, the text before it,
// whether part of that text is selected, and the separator in force. The separator is passed in,
// so these rows do not depend on the locale of the run.
void TestAEdit::filter_data() {
    QTest::addColumn<TAEditStyle>("style");
    QTest::addColumn<QChar>("ch");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("selection");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QChar>("expected");  // QChar(0): rejected

    const QChar none(0);
    const QChar dot(u'.'), comma(u',');
    QTest::newRow("text: letter") << aesText << QChar(u'ж') << "" << false << dot << QChar(u'ж');
    QTest::newRow("text: minus") << aesText << QChar(u'-') << "1" << false << dot << QChar(u'-');
    QTest::newRow("int: digit") << aesInteger << QChar(u'7') << "12" << false << dot << QChar(u'7');
    QTest::newRow("int: minus") << aesInteger << QChar(u'-') << "" << false << dot << none;
    QTest::newRow("int: blank") << aesInteger << QChar(u' ') << "1" << false << dot << none;
    QTest::newRow("int: full stop") << aesInteger << dot << "1" << false << dot << none;
    QTest::newRow("int: letter") << aesInteger << QChar(u'a') << "1" << false << dot << none;
    // This letter looks like the digit 3, and the Arabic-Indic character in the next row is a
    // digit by Unicode's rules, so QChar::isDigit would accept it. Both must be refused: integer
    // style takes just the ASCII digits.
    QTest::newRow("int: Cyrillic letter") << aesInteger << QChar(u'з') << "1" << false << dot << none;
    QTest::newRow("int: Arabic-Indic digit") << aesInteger << QChar(0x0663) << "1" << false << dot << none;
    QTest::newRow("int: Backspace") << aesInteger << QChar(8) << "1" << false << dot << QChar(8);
    QTest::newRow("int: Ctrl+V") << aesInteger << QChar(22) << "1" << false << dot << QChar(22);
    // Codes 27 and 28 pin the upper edge of the control characters let through. Below it lie
    // Backspace (8) and Ctrl+V (22), which must pass or deleting and pasting from the keyboard
    // would stop working.
    QTest::newRow("int: Escape (27)") << aesInteger << QChar(27) << "1" << false << dot << QChar(27);
    QTest::newRow("int: code 28") << aesInteger << QChar(28) << "1" << false << dot << none;
    QTest::newRow("float: digit") << aesFloat << QChar(u'5') << "" << false << comma << QChar(u'5');
    // A full stop and a comma are interchangeable on input: whichever is typed comes out as the
    // separator in force. The result can therefore differ from the typed character, and a caller
    // has to insert the returned one.
    QTest::newRow("float: full stop becomes comma") << aesFloat << dot << "1" << false << comma << comma;
    QTest::newRow("float: comma becomes full stop") << aesFloat << comma << "1" << false << dot << dot;
    QTest::newRow("float: second separator") << aesFloat << dot << "1,5" << false << comma << none;
    // A separator needs something other than blanks in front of it somewhere in the text. Empty
    // text and text of spaces and tabs are refused, while " 1 " further down is enough.
    QTest::newRow("float: separator into empty") << aesFloat << comma << "" << false << comma << none;
    QTest::newRow("float: separator into blanks") << aesFloat << comma << "  \t " << false << comma << none;
    // With a selection the separator is refused even though "12" has digits and no separator yet.
    // Digits are not affected by the selection, as the next row shows.
    QTest::newRow("float: separator over a selection") << aesFloat << comma << "12" << true << comma << none;
    QTest::newRow("float: digit over a selection") << aesFloat << QChar(u'3') << "12" << true << comma << QChar(u'3');
    QTest::newRow("float: separator after blanks and a digit") << aesFloat << comma << " 1 " << false << comma << comma;
    QTest::newRow("float: minus") << aesFloat << QChar(u'-') << "1" << false << comma << none;
    QTest::newRow("float: exponent") << aesFloat << QChar(u'e') << "1" << false << comma << none;
    QTest::newRow("float: other separator char")
        << aesFloat << QChar(u'\'') << "1" << false << QChar(u'\'') << QChar(u'\'');
    // Control characters do not depend on the content, so Backspace passes even when the text is
    // empty and a separator would be refused.
    QTest::newRow("float: Backspace") << aesFloat << QChar(8) << "" << false << comma << QChar(8);
}

void TestAEdit::filter() {
    QFETCH(TAEditStyle, style);
    QFETCH(QChar, ch);
    QFETCH(QString, text);
    QFETCH(bool, selection);
    QFETCH(QChar, separator);
    QFETCH(QChar, expected);
    QCOMPARE(FilterTypedChar(style, ch, text, selection, separator), expected);
}

void TestAEdit::typing_data() {
    QTest::addColumn<TAEditStyle>("style");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("selStart");  // -1: caret at the end, no selection; -2: caret at the start
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");  // "," stands for the locale's separator

    // clang-format off
    QTest::newRow("int: digits and rubbish") << aesInteger << "" << -1 << 0 << "1-2 3.4a5ж" << "12345";
    // Two Backspaces turn "123" into "1", and the 9 then makes "19". This shows that the control
    // code survives the filter and still reaches the edit as a deletion.
    QTest::newRow("int: Backspace") << aesInteger << "123" << -1 << 0 << "\b\b9" << "19";
    QTest::newRow("text: everything") << aesText << "" << -1 << 0 << "a-1 ж" << "a-1 ж";
    QTest::newRow("float: full stop gives the separator") << aesFloat << "" << -1 << 0 << "12.5" << "12,5";
    QTest::newRow("float: comma gives the separator") << aesFloat << "" << -1 << 0 << "12,5" << "12,5";
    // Traced key by key: 1 is kept, the first full stop becomes the separator, 2 is kept, the
    // second full stop is dropped because a separator is present, and 3 is appended, giving
    // "1,23".
    QTest::newRow("float: second separator") << aesFloat << "" << -1 << 0 << "1.2.3" << "1,23";
    QTest::newRow("float: separator first") << aesFloat << "" << -1 << 0 << ".5" << "5";
    QTest::newRow("float: into blanks") << aesFloat << "   " << -1 << 0 << ".1" << "   1";
    // The first character is selected. Had the separator been accepted it would have replaced the
    // 1 and left ",2"; a refused key must leave both text and selection as they were.
    QTest::newRow("float: over a selection") << aesFloat << "12" << 0 << 1 << "." << "12";
    // The filter looks at the text as a whole and not at the caret. "12" has digits and no
    // separator, so the key is accepted even at the very start and the result begins with the
    // separator.
    QTest::newRow("float: caret not considered") << aesFloat << "12" << -2 << 0 << "." << ",12";
    QTest::newRow("float: minus and exponent") << aesFloat << "1" << -1 << 0 << "-e" << "1";
    // clang-format on
}

void TestAEdit::typing() {
    QFETCH(TAEditStyle, style);
    QFETCH(QString, initial);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // The tables write a comma for readability, and it is exchanged here for the separator of the
    // running locale. The initial texts are not converted, so a row whose initial text has a
    // separator would need the same treatment.
    expected.replace(QLatin1Char(','), DecimalSeparator());

    TAEdit e;
    e.SetEditStyle(style);
    e.setText(initial);
    if (selStart >= 0)
        e.setSelection(selStart, selLength);
    else if (selStart == -2)
        e.setCursorPosition(0);
    // setText leaves the caret at the end, which is why a selStart of -1 needs no branch above.
    typeText(&e, typed);
    QCOMPARE(e.text(), expected);
}

void TestAEdit::notFiltered() {
    TAEdit e;
    e.SetEditStyle(aesInteger);
    // Program-set text is not filtered.
    e.setText(QStringLiteral("abc"));
    QCOMPARE(e.text(), QStringLiteral("abc"));
    // Nor is pasted text: Ctrl+V passes the filter.
    e.clear();
    QApplication::clipboard()->setText(QStringLiteral("x-1.5"));
    // The paste arrives as a key press with the Control modifier, so it takes the same route
    // through the key filter as typing does. The pasted characters themselves are not examined,
    // and "x-1.5" lands whole in an integer edit.
    QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(e.text(), QStringLiteral("x-1.5"));
    // Switching the style keeps the letters already there.
    TAEdit t;
    t.setText(QStringLiteral("ab"));
    t.SetEditStyle(aesInteger);
    QCOMPARE(t.text(), QStringLiteral("ab"));
    // The c is refused and the 1 is appended after the letters that were there, so the new style
    // governs new keys without cleaning the old text.
    typeText(&t, QStringLiteral("c1"));
    QCOMPARE(t.text(), QStringLiteral("ab1"));
}

void TestAEdit::inputLimit() {
    TAEdit e;
    e.SetEditStyle(aesInteger);
    // QLineEdit's own limit also cuts text given to setText. Here the limit must act on input
    // alone, because the spinner writes texts with a grouping separator that can be six characters
    // long with a limit of five.
    e.setMaxLength(5);
    QCOMPARE(e.maxLength(), 5);
    typeText(&e, QStringLiteral("1234567"));
    QCOMPARE(e.text(), QStringLiteral("12345"));

    // Program-set text may be longer than the limit (a spinner's "32 767"); typing adds nothing to
    // it, deleting still works.
    e.setText(QStringLiteral("32 767"));
    QCOMPARE(e.text(), QStringLiteral("32 767"));
    typeText(&e, QStringLiteral("8"));
    QCOMPARE(e.text(), QStringLiteral("32 767"));
    typeText(&e, QStringLiteral("\b"));
    QCOMPARE(e.text(), QStringLiteral("32 76"));

    // A paste is cut to what fits, keeping the text around the caret.
    e.setText(QStringLiteral("12"));
    // Two of the five places are taken, so three characters of the six fit: "abc" goes in between
    // the 1 and the 2. The caret moves from 1 to 4, just behind the inserted part.
    e.setCursorPosition(1);
    QApplication::clipboard()->setText(QStringLiteral("abcdef"));
    QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(e.text(), QStringLiteral("1abc2"));
    QCOMPARE(e.cursorPosition(), 4);
}

void TestAEdit::spinnerSteps_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("position");
    QTest::newRow("up from 2") << "2" << 1 << 3;
    QTest::newRow("up to 1000 groups digits") << "999" << 1 << 1000;
    QTest::newRow("down from grouped text") << QLocale::system().toString(1500) << -1 << 1499;
    QTest::newRow("no wrap at the top") << "32767" << 1 << 32767;
    QTest::newRow("no wrap at the bottom") << "1" << -1 << 1;
    QTest::newRow("big step stops at the limit") << "100" << 100000 << 32767;
    // 40000 is above the maximum, so the spinner falls back on the position 2 set before the text
    // was changed, and one step up gives 3. The zero row does the same downwards: 2 less 1 is 1.
    QTest::newRow("text out of range keeps the last position") << "40000" << 1 << 3;
    QTest::newRow("zero keeps the last position") << "0" << -1 << 1;
    QTest::newRow("empty keeps the last position") << "" << 1 << 3;
}

void TestAEdit::spinnerSteps() {
    QFETCH(QString, text);
    QFETCH(int, steps);
    QFETCH(int, position);
    TAEdit e;
    e.SetEditStyle(aesInteger);
    e.setMaxLength(5);
    TUpDown ud;
    ud.SetAssociate(&e);
    // This gives the spinner a known last position to fall back on, and the comparison below shows
    // that setting it also writes the edit. It must come before the row's text is set, or it would
    // overwrite that text.
    ud.SetPosition(2);
    QCOMPARE(e.text(), QStringLiteral("2"));
    e.setText(text);
    ud.Step(steps);
    QCOMPARE(ud.Position(), position);
    // The arrows write the position with the locale's digit grouping from 1000 up, uncut.
    QCOMPARE(e.text(), QLocale::system().toString(position));
    // Below 1000 no grouping applies, so the text must be the bare digits. The check guards
    // against both sides of the comparison above carrying the same unwanted formatting.
    if (position < 1000) QCOMPARE(e.text(), QString::number(position));
}

void TestAEdit::spinnerReadsTheEdit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::newRow("whole number") << "150" << 150;
    QTest::newRow("leading zeros") << "0042" << 42;
    QTest::newRow("grouped") << QLocale::system().toString(1500) << 1500;
    QTest::newRow("maximum") << "32767" << 32767;
    QTest::newRow("minimum") << "1" << 1;
    QTest::newRow("above the maximum") << "40000" << 2;
    QTest::newRow("zero") << "0" << 2;
    QTest::newRow("negative") << "-5" << 2;
    QTest::newRow("letters") << "12a" << 2;
    // The expected value depends on the locale. Where the group separator is a plain space, "1 2"
    // is read as grouped digits and gives 12; where it is another character, such as a no-break
    // space, the text is not a number and the last position 2 stays.
    QTest::newRow("blank inside") << "1 2" << (QLocale::system().groupSeparator() == QLatin1String(" ") ? 12 : 2);
    QTest::newRow("empty") << "" << 2;
    // The number exceeds the int range, so it has to count as unreadable and not wrap round to
    // some position inside the limits.
    QTest::newRow("huge") << "99999999999999" << 2;
}

void TestAEdit::spinnerReadsTheEdit() {
    QFETCH(QString, text);
    QFETCH(int, position);
    TAEdit e;
    TUpDown ud;
    ud.SetAssociate(&e);
    ud.SetPosition(2);
    e.setText(text);
    // No step is made here: Position() itself has to take the number from the text, and it keeps 2
    // when the text is not a number from 1 to 32767.
    QCOMPARE(ud.Position(), position);
    QCOMPARE(e.text(), text);  // reading does not rewrite the text
}

void TestAEdit::spinnerControls() {
    QWidget form;
    form.resize(200, 100);
    auto* e = new TAEdit(&form);
    // The geometry must be set before SetAssociate, which divides it between the two controls. The
    // edit covers x from 10 to 99 at first, so the spinner has to end at 99.
    e->setGeometry(10, 10, 90, 21);
    auto* ud = new TUpDown(&form);
    ud->SetAssociate(e);
    // Attached at the edit's right edge; the edit gives up the spinner's width.
    QCOMPARE(ud->geometry().right(), 99);
    // QRect::right() is x plus width minus 1, the last column inside. Adding 1 gives the first
    // free column, where the spinner must start with neither gap nor overlap.
    QCOMPARE(e->geometry().right() + 1, ud->geometry().left());
    QCOMPARE(ud->geometry().top(), 10);
    QCOMPARE(ud->height(), 21);

    ud->SetPosition(2);
    // The spy is created after SetPosition(2), so that setting is not in the count checked below.
    QSignalSpy changed(ud, &TUpDown::positionChanged);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(ud->upButton(), Qt::LeftButton);
    QCOMPARE(e->text(), QStringLiteral("3"));
    QTest::mouseClick(ud->downButton(), Qt::LeftButton);
    QTest::mouseClick(ud->downButton(), Qt::LeftButton);
    QTest::mouseClick(ud->downButton(), Qt::LeftButton);
    QCOMPARE(e->text(), QStringLiteral("1"));
    QCOMPARE(changed.count(), 3);  // 3, 2, 1; the last press at the minimum changes nothing
    // The Up and Down keys in the edit work the spinner as well.
    QTest::keyClick(e, Qt::Key_Up);
    QTest::keyClick(e, Qt::Key_Up);
    QCOMPARE(e->text(), QStringLiteral("3"));
    QTest::keyClick(e, Qt::Key_Down);
    QCOMPARE(ud->Position(), 2);
}

void TestAEdit::comboSignalsAroundPopup() {
    TDropDownComboBox combo;
    QStringList order;
    // The popup window's visibility is recorded inside the handler, so "dropDown:0" proves that
    // the signal comes before the list is shown. That order matters because QComboBox::showPopup
    // does nothing for an empty list: items added by the handler have to be there by then.
    connect(&combo, &TDropDownComboBox::dropDown, &combo, [&] {
        order << QStringLiteral("dropDown:%1").arg(combo.view()->window()->isVisible());
        // A handler may fill the list just before it is shown.
        if (combo.count() == 0) combo.addItems({QStringLiteral("a"), QStringLiteral("b")});
    });
    connect(&combo, &TDropDownComboBox::closeUp, &combo, [&] { order << QStringLiteral("closeUp"); });
    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));

    combo.showPopup();
    QTRY_VERIFY(combo.view()->window()->isVisible());
    combo.hidePopup();
    QTRY_VERIFY(!combo.view()->window()->isVisible());
    QCOMPARE(order, (QStringList{"dropDown:0", "closeUp"}));

    // Closing the list by hiding its window (a click outside) also ends with one closeUp.
    order.clear();
    combo.showPopup();
    QTRY_VERIFY(combo.view()->window()->isVisible());
    // This goes past hidePopup, so closeUp must be tied to the popup window going away. The
    // comparison follows without waiting, which means the signal has to be sent while hide() runs.
    combo.view()->window()->hide();
    QCOMPARE(order, (QStringList{"dropDown:0", "closeUp"}));
    // The second opening finds two items, so the handler adds none. Four here would mean the list
    // had been filled twice.
    QCOMPARE(combo.count(), 2);
}

// The macro creates the QApplication that the widgets need before running the slots. The class is
// defined in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestAEdit)
#include "tst_aedit.moc"
