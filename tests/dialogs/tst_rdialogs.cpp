// The message dialog: its layout as a table, text measuring, the width cache, and the real dialog
// shown modally and answered by keys, clicks and the close box.
#include "Rdialogs.h"
#include "modal_helper.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <climits>

// Follows a message dialog from arithmetic to a user's answer. LayoutMessageBox turns a
// MessageLayoutInput into a MessageLayout without any widget, so its rows state exact rectangles
// for chosen font and screen sizes. CreateMessageBox is then checked as a built but unshown
// dialog, including the process-wide cache of button widths it fills. ShowMessageBox and
// ShowPlainMessage block until answered, so those cases first register a handler with
// modal::onNextModal and make the blocking call after it. Values needed later are copied out by
// the handler while the dialog still exists.
Q_DECLARE_METATYPE(TMsgDlgType)

namespace {

using Cache = std::array<int, MsgDlgBtnCount>;

// Keeps the order of l.buttons, so a comparison with an expected list checks the left-to-right
// placement as well as the sizes.
QList<QRect> buttonRects(const MessageLayout& l) {
    QList<QRect> r;
    for (const auto& b : l.buttons) r << b.rect;
    return r;
}

// findChildren lists direct children in the order they were added to the parent, so the names
// reveal the creation order.
QStringList buttonNames(QWidget* dlg) {
    QStringList names;
    for (auto* b : dlg->findChildren<QPushButton*>()) names << b->objectName();
    return names;
}

// The line break is a lone carriage return, so the dialogs shown with this text also go through
// that kind of line ending.
const QString kConnectError =
    QStringLiteral("Ошибка при подключении к БД!\rВозможно неверно указаны параметры БД или аутентификации...");

}  // namespace

// Qt Test calls cleanup() after each test function, and for a data-driven one after each row, so a
// dialog left behind is reported against the row that left it.
class TestRdialogs : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void mulDiv_data();
    void mulDiv();
    void workedExampleConstants();
    void layout_data();
    void layout();
    void defaultAndCancel_data();
    void defaultAndCancel();

    void measureText();
    void longTextWrapsAtHalfTheScreen();
    void buttonWidthCacheKeepsFirstWidth();
    void builtDialog_data();
    void builtDialog();

    void answer_data();
    void answer();
    void helpLeavesDialogOpen();
    void centredAndNeverOffTheTopLeft();
    void plainMessage();
};

void TestRdialogs::cleanup() {
    // Every path out of ShowMessageBox and ShowPlainMessage releases the dialog.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        QVERIFY2(!qobject_cast<TMessageForm*>(w) && !qobject_cast<QMessageBox*>(w), "a dialog was left behind");
    }
}

// MulDiv computes n * num / den, rounded to the nearest integer with halves going away from zero:
// 10 * 7 / 4 is 17.5 and gives 18, while 10 * 13 / 8 is 16.25 and gives 16. The sign does not
// change this, so -17.5 gives -18 whichever operand is negative.
void TestRdialogs::mulDiv_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("num");
    QTest::addColumn<int>("den");
    QTest::addColumn<int>("expected");
    QTest::newRow("exact") << 8 << 6 << 4 << 12;
    QTest::newRow("quarter down") << 10 << 13 << 8 << 16;
    QTest::newRow("half up") << 10 << 7 << 4 << 18;
    QTest::newRow("half up 87.5") << 50 << 7 << 4 << 88;
    QTest::newRow("negative half away from zero") << -10 << 7 << 4 << -18;
    QTest::newRow("negative divisor") << 10 << 7 << -4 << -18;
    QTest::newRow("2.5") << 5 << 1 << 2 << 3;
    QTest::newRow("below half") << 7 << 1 << 3 << 2;
    // The product needs about 62 bits although the quotient fits an int, so the multiplication has
    // to be done in a wider type. The next row has a quotient that does not fit and gives -1.
    QTest::newRow("product beyond 32 bits") << INT_MAX << INT_MAX << INT_MAX << INT_MAX;
    QTest::newRow("result overflows") << INT_MAX << 2 << 1 << -1;
    // A zero divisor gives -1 instead of trapping. The same value is also a possible true
    // quotient, so a caller cannot tell the cases apart by the result alone.
    QTest::newRow("zero divisor") << 1 << 1 << 0 << -1;
}

void TestRdialogs::mulDiv() {
    QFETCH(int, n);
    QFETCH(int, num);
    QFETCH(int, den);
    QFETCH(int, expected);
    QCOMPARE(MulDiv(n, num, den), expected);
}

void TestRdialogs::workedExampleConstants() {
    MessageLayoutInput in;
    in.charSize = QSize(6, 13);
    in.textSize = QSize(150, 26);
    in.type = TMsgDlgType::mtError;
    in.buttons = {mbOK};
    // The array is indexed by button kind. The cached 40 is below the minimum for this font, so
    // the button comes out 75 wide.
    in.cachedWidths[mbOK] = 40;
    in.screenSize = QSize(800, 600);
    const MessageLayout l = LayoutMessageBox(in);
    QCOMPARE(l.horzMargin, 12);
    QCOMPARE(l.vertMargin, 13);
    QCOMPARE(l.horzSpacing, 15);
    QCOMPARE(l.vertSpacing, 16);
    QCOMPARE(l.buttonWidth, 75);
    QCOMPARE(l.buttonHeight, 24);
    QCOMPARE(l.buttonSpacing, 6);
    QCOMPARE(l.icon, QRect(12, 13, 32, 32));
    // The client area is 221 by 98, and half of each, cut to 110 and 49, is taken from the
    // screen's centre. The dialog lands at (290, 251).
    QCOMPARE(l.position, QPoint(400 - 110, 300 - 49));

    // The frame counts towards the centring: 221 + 4 + 4 is 229 wide and 98 + 30 + 4 is 132 high,
    // so the position moves to (286, 234).
    in.frame = QMargins(4, 30, 4, 4);
    QCOMPARE(LayoutMessageBox(in).position, QPoint(400 - 229 / 2, 300 - 132 / 2));
}

void TestRdialogs::layout_data() {
    QTest::addColumn<QSize>("charSize");
    QTest::addColumn<QSize>("text");
    QTest::addColumn<TMsgDlgType>("type");
    QTest::addColumn<QList<int>>("buttons");  // kind, cached width, kind, cached width, ...
    QTest::addColumn<bool>("rtl");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("label");
    QTest::addColumn<QList<QRect>>("buttonRects");

    const auto err = TMsgDlgType::mtError;
    // Width: margins 2 * 12, icon 32, spacing 15 and text 150 make 221. Height: margins 2 * 13,
    // the icon's 32 because it is taller than the text's 26, spacing 16 and button 24 make 98. The
    // label starts at 12 + 32 + 15 = 59. The button is centred at (221 - 75) / 2 = 73, and its top
    // is 13 + 32 + 16 = 61.
    QTest::newRow("worked example") << QSize(6, 13) << QSize(150, 26) << err << QList<int>{mbOK, 40} << false
                                    << QSize(221, 98) << QRect(59, 13, 150, 26) << QList<QRect>{QRect(73, 61, 75, 24)};
    // 17.5 and 87.5 round up: spacing 18, minimum button width 88, margin 14.
    QTest::newRow("cx 7") << QSize(7, 13) << QSize(150, 26) << err << QList<int>{mbOK, 40} << false << QSize(228, 98)
                          << QRect(64, 13, 150, 26) << QList<QRect>{QRect(70, 61, 88, 24)};
    // Both buttons take the widest cached width, 90. The row is 90 + 6 + 90 = 186 wide and starts
    // at (221 - 186) / 2, cut to 17; the second button follows at 17 + 90 + 6 = 113.
    QTest::newRow("yes no take the wider cached width")
        << QSize(6, 13) << QSize(150, 26) << TMsgDlgType::mtConfirmation << QList<int>{mbYes, 90, mbNo, 60} << false
        << QSize(221, 98) << QRect(59, 13, 150, 26) << QList<QRect>{QRect(17, 61, 90, 24), QRect(113, 61, 90, 24)};
    QTest::newRow("captions under the minimum")
        << QSize(6, 13) << QSize(150, 26) << TMsgDlgType::mtConfirmation << QList<int>{mbYes, 30, mbNo, 35} << false
        << QSize(221, 98) << QRect(59, 13, 150, 26) << QList<QRect>{QRect(32, 61, 75, 24), QRect(113, 61, 75, 24)};
    // The client height stays 98, the same as with a button, so the 16 of spacing and the 24 of
    // button height are reserved whether or not a button is there.
    QTest::newRow("empty set keeps the button row's height")
        << QSize(6, 13) << QSize(150, 26) << TMsgDlgType::mtInformation << QList<int>{} << false << QSize(221, 98)
        << QRect(59, 13, 150, 26) << QList<QRect>{};
    QTest::newRow("empty set, narrow text") << QSize(6, 13) << QSize(20, 13) << TMsgDlgType::mtCustom << QList<int>{}
                                            << false << QSize(44, 79) << QRect(12, 13, 20, 13) << QList<QRect>{};
    // Without an icon its 32 and the spacing of 15 drop out: the width is 150 + 24 = 174 and the
    // label starts at the margin. The button's top is 13 + 13 + 16 = 42, since the text alone now
    // sets the height.
    QTest::newRow("custom kind has no icon")
        << QSize(6, 13) << QSize(150, 13) << TMsgDlgType::mtCustom << QList<int>{mbOK, 40} << false << QSize(174, 79)
        << QRect(12, 13, 150, 13) << QList<QRect>{QRect(49, 42, 75, 24)};
    QTest::newRow("one line beside the icon: buttons below the icon")
        << QSize(6, 13) << QSize(150, 13) << err << QList<int>{mbOK, 40} << false << QSize(221, 98)
        << QRect(59, 13, 150, 13) << QList<QRect>{QRect(73, 61, 75, 24)};
    // Three buttons need 3 * 75 + 2 * 6 = 237, more than the text's 100, so the row sets the
    // client width: 237 + 24 = 261. The label keeps its measured size at the left margin and is
    // not stretched.
    QTest::newRow("button row wider than the text")
        << QSize(6, 13) << QSize(100, 13) << TMsgDlgType::mtCustom << QList<int>{mbYes, 40, mbNo, 40, mbCancel, 40}
        << false << QSize(261, 79) << QRect(12, 13, 100, 13)
        << QList<QRect>{QRect(12, 42, 75, 24), QRect(93, 42, 75, 24), QRect(174, 42, 75, 24)};
    // The label moves to the right margin, at 261 - 12 - 100 = 149, while the buttons stay where
    // they were: just the label is mirrored.
    QTest::newRow("right-to-left label") << QSize(6, 13) << QSize(100, 13) << TMsgDlgType::mtCustom
                                         << QList<int>{mbYes, 40, mbNo, 40, mbCancel, 40} << true << QSize(261, 79)
                                         << QRect(149, 13, 100, 13)
                                         << QList<QRect>{QRect(12, 42, 75, 24), QRect(93, 42, 75, 24),
                                                         QRect(174, 42, 75, 24)};
    QTest::newRow("odd remainder centres by truncation")
        << QSize(6, 13) << QSize(151, 26) << err << QList<int>{mbOK, 40} << false << QSize(222, 98)
        << QRect(59, 13, 151, 26) << QList<QRect>{QRect(73, 61, 75, 24)};
}

void TestRdialogs::layout() {
    QFETCH(QSize, charSize);
    QFETCH(QSize, text);
    QFETCH(TMsgDlgType, type);
    QFETCH(QList<int>, buttons);
    QFETCH(bool, rtl);
    QFETCH(QSize, client);
    QFETCH(QRect, label);
    QFETCH(QList<QRect>, buttonRects);

    MessageLayoutInput in;
    in.charSize = charSize;
    in.textSize = text;
    in.type = type;
    // The list holds pairs of kind and cached width, since one column cannot carry a set and its
    // widths together. Testing i + 1 keeps the read of the second value inside the list.
    for (int i = 0; i + 1 < buttons.size(); i += 2) {
        in.buttons << TMsgDlgBtn(buttons[i]);
        in.cachedWidths[buttons[i]] = buttons[i + 1];
    }
    in.labelRightToLeft = rtl;
    const MessageLayout l = LayoutMessageBox(in);
    QCOMPARE(l.client, client);
    QCOMPARE(l.label, label);
    // The fetched variable hides the helper of the same name, so the global qualifier is needed to
    // reach the function.
    QCOMPARE(::buttonRects(l), buttonRects);
    QCOMPARE(l.hasIcon, type != TMsgDlgType::mtCustom);
}

// The default button is OK, Yes or Retry, and the cancel button is Cancel when present, otherwise
// No or OK. -1 means that no button has the role. A single OK holds both roles, so that Enter and
// Escape both answer a plain message.
void TestRdialogs::defaultAndCancel_data() {
    QTest::addColumn<QList<int>>("set");
    QTest::addColumn<int>("def");
    QTest::addColumn<int>("cancel");
    QTest::newRow("OK") << QList<int>{mbOK} << int(mbOK) << int(mbOK);
    QTest::newRow("Yes No") << QList<int>{mbYes, mbNo} << int(mbYes) << int(mbNo);
    QTest::newRow("OK Cancel") << QList<int>{mbOK, mbCancel} << int(mbOK) << int(mbCancel);
    QTest::newRow("Yes No Cancel") << QList<int>{mbYes, mbNo, mbCancel} << int(mbYes) << int(mbCancel);
    QTest::newRow("Abort Retry Ignore: no cancel") << QList<int>{mbAbort, mbRetry, mbIgnore} << int(mbRetry) << -1;
    QTest::newRow("Abort Ignore: neither") << QList<int>{mbAbort, mbIgnore} << -1 << -1;
    QTest::newRow("Retry Cancel") << QList<int>{mbRetry, mbCancel} << int(mbRetry) << int(mbCancel);
    QTest::newRow("No only") << QList<int>{mbNo} << -1 << int(mbNo);
    QTest::newRow("empty") << QList<int>{} << -1 << -1;
}

void TestRdialogs::defaultAndCancel() {
    QFETCH(QList<int>, set);
    QFETCH(int, def);
    QFETCH(int, cancel);
    MessageLayoutInput in;
    in.charSize = QSize(6, 13);
    for (int k : set) in.buttons << TMsgDlgBtn(k);
    const MessageLayout l = LayoutMessageBox(in);
    QCOMPARE(l.defaultButton, def);
    QCOMPARE(l.cancelButton, cancel);
    // The indexes in the layout and the flags on the buttons describe the same choice twice.
    // Counting the flags makes sure that exactly one button is marked when there is a choice and
    // none when there is not.
    int defaults = 0, cancels = 0;
    for (const auto& b : l.buttons) {
        defaults += b.isDefault;
        cancels += b.isCancel;
    }
    QCOMPARE(defaults, def < 0 ? 0 : 1);
    QCOMPARE(cancels, cancel < 0 ? 0 : 1);
}

void TestRdialogs::measureText() {
    const QFont font = MessageDialogFont();
    const QFontMetrics fm(font);
    // The height of one line serves as the unit for the checks below, so they hold for whatever
    // font the platform supplies.
    const int line = MeasureMessageText(font, QStringLiteral("Ab"), 400).height();
    QVERIFY(line > 0);
    // A lone CR, a lone LF and CR LF each end a line.
    for (const char* text : {"first\rsecond", "first\nsecond", "first\r\nsecond"}) {
        const QSize s = MeasureMessageText(font, QString::fromLatin1(text), 400);
        QCOMPARE(s.height(), 2 * line);
        // The rectangle is as wide as its widest line, which of these two is "second". Counting CR
        // LF as two breaks would have shown up above as a third line in the height.
        QCOMPARE(s.width(), fm.size(0, QStringLiteral("second")).width());
    }
    // "&" marks an access key and takes no room; "&&" shows one ampersand.
    QCOMPARE(MeasureMessageText(font, QStringLiteral("&OK"), 400).width(), fm.size(0, QStringLiteral("OK")).width());
    QCOMPARE(MeasureMessageText(font, QStringLiteral("A&&B"), 400).width(), fm.size(0, QStringLiteral("A&B")).width());
    // A word wider than the limit widens the rectangle instead of being cut.
    const QString word(60, QLatin1Char('W'));
    QCOMPARE(MeasureMessageText(font, word, 100).width(), fm.size(0, word).width());

    // The average is taken over the 52 Latin letters with integer division, so the fraction is
    // lost. The layout derives margins, spacings and the minimum button size from this value, and
    // a change here would shift the whole dialog.
    const QSize avg = AverageCharSize(font);
    QCOMPARE(avg.width(),
             fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52);
    QCOMPARE(avg.height(), fm.height());
}

void TestRdialogs::longTextWrapsAtHalfTheScreen() {
    const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
    QString text;
    for (int i = 0; i < 40; ++i) text += QStringLiteral("слово%1 ").arg(i);
    const QFont font = MessageDialogFont();
    const QSize s = MeasureMessageText(font, text, half);
    QVERIFY2(s.width() <= half, qPrintable(QString::number(s.width())));
    // Together with the check before it this brackets the width: the text keeps to the limit but
    // also makes use of it, and does not break into needlessly narrow lines.
    QVERIFY(s.width() > half / 2);
    QVERIFY(s.height() >= 3 * QFontMetrics(font).height());

    // The dialog is as wide as the wrapped text needs, and the label shows it at that size.
    auto dlg = CreateMessageBox(text, TMsgDlgType::mtError, {mbOK});
    // This layout() returns the computed MessageLayout and not the QLayout that QWidget::layout()
    // would give.
    const MessageLayout& l = dlg->layout();
    QCOMPARE(dlg->findChild<QLabel*>(QStringLiteral("Message"))->geometry(), QRect(l.label.topLeft(), s));
    // The sum leaves out the button row's width and the icon's height, which holds because the
    // wrapped text is wider than one OK button and, at three lines or more, taller than the icon's
    // 32.
    QCOMPARE(dlg->size(), QSize(s.width() + 32 + l.horzSpacing + 2 * l.horzMargin,
                                s.height() + l.buttonHeight + l.vertSpacing + 2 * l.vertMargin));
}

void TestRdialogs::buttonWidthCacheKeepsFirstWidth() {
    auto& cache = MsgDlgButtonWidths();
    // The cache belongs to the whole process and is held by reference above, so a copy is kept and
    // put back at the end together with the font. Otherwise later dialogs would use widths
    // measured in the enlarged font.
    const Cache saved = cache;
    const QFont savedFont = QApplication::font();
    // Zero marks an entry as not yet measured, which makes the next dialog with that button
    // measure it again.
    cache[mbOK] = 0;
    cache[mbCancel] = 0;

    // The dialog is dropped at once; what counts is that building it fills the cache entry for OK.
    CreateMessageBox(QStringLiteral("x"), TMsgDlgType::mtInformation, {mbOK});
    const int okWidth = cache[mbOK];
    const QFontMetrics small(MessageDialogFont());
    // TextShowMnemonic keeps the access key's ampersand out of the measured width. The remaining
    // 20 is a fixed addition to the caption's width.
    QCOMPARE(okWidth, small.size(Qt::TextShowMnemonic, QStringLiteral("OK")).width() + 20);
    QCOMPARE(cache[mbCancel], 0);  // not measured until a dialog has it

    QFont big = savedFont;
    big.setPointSize(savedFont.pointSize() * 3);
    QApplication::setFont(big);
    const QFontMetrics large(MessageDialogFont());
    // Makes sure that the larger font really would give another width. Without this the next
    // comparison could hold even if OK had been measured again.
    QVERIFY(large.size(Qt::TextShowMnemonic, QStringLiteral("OK")).width() + 20 != okWidth);

    // OK keeps its width from the small font while Cancel, which had no entry, is measured in the
    // large one. The cache can therefore hold widths from different fonts.
    auto dlg = CreateMessageBox(QStringLiteral("x"), TMsgDlgType::mtInformation, {mbOK, mbCancel});
    QCOMPARE(cache[mbOK], okWidth);
    QCOMPARE(cache[mbCancel], large.size(Qt::TextShowMnemonic, QStringLiteral("Отмена")).width() + 20);
    // Both buttons share one width: the minimum or the widest cached entry.
    QCOMPARE(dlg->findChild<QPushButton*>(QStringLiteral("OK"))->width(),
             dlg->findChild<QPushButton*>(QStringLiteral("Cancel"))->width());

    QApplication::setFont(savedFont);
    cache = saved;
}

void TestRdialogs::builtDialog_data() {
    QTest::addColumn<TMsgDlgType>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("icon");
    QTest::newRow("warning") << TMsgDlgType::mtWarning << QStringLiteral("Предупреждение") << true;
    QTest::newRow("error") << TMsgDlgType::mtError << QStringLiteral("Ошибка") << true;
    QTest::newRow("information") << TMsgDlgType::mtInformation << QStringLiteral("Информация") << true;
    QTest::newRow("confirmation") << TMsgDlgType::mtConfirmation << QStringLiteral("Подтверждение") << true;
    QTest::newRow("custom") << TMsgDlgType::mtCustom << QStringLiteral("Программа установки") << false;
}

void TestRdialogs::builtDialog() {
    QFETCH(TMsgDlgType, type);
    QFETCH(QString, title);
    QFETCH(bool, icon);
    // Sixteen bits are set but just eleven kinds exist, so fromBits has to drop the rest. A stray
    // bit would otherwise index past the captions and widths of the known buttons.
    const TMsgDlgButtons all = TMsgDlgButtons::fromBits(0xFFFF);
    QCOMPARE(all.count(), 11);
    auto dlg = CreateMessageBox(QStringLiteral("Текст && ещё"), type, all);
    QCOMPARE(dlg->windowTitle(), title);
    auto* image = dlg->findChild<QLabel*>(QStringLiteral("Image"));
    QCOMPARE(image != nullptr, icon);
    if (image) {
        QCOMPARE(image->geometry(), dlg->layout().icon);
        QVERIFY(!image->pixmap().isNull());
    }
    auto* message = dlg->findChild<QLabel*>(QStringLiteral("Message"));
    QVERIFY(message);
    QCOMPARE(message->text(), QStringLiteral("Текст && ещё"));
    // With an icon the label starts after the margin, the icon's 32 and the spacing; without one
    // it starts at the margin itself.
    QCOMPARE(message->x(), icon ? dlg->layout().horzMargin + 32 + dlg->layout().horzSpacing : dlg->layout().horzMargin);

    // All eleven buttons, created and placed left to right in the fixed order, with their captions
    // and results; the tab order follows the creation order.
    const QStringList expected{"Yes",    "No",  "OK",      "Cancel",   "Abort", "Retry",
                               "Ignore", "All", "NoToAll", "YesToAll", "Help"};
    QCOMPARE(buttonNames(dlg.get()), expected);
    const QStringList captions{"&Да",           "&Нет",         "OK",          "Отмена",
                               "&Прервать",     "П&овторить",   "П&ропустить", "Для &всех",
                               "Н&ет для всех", "Д&а для всех", "&Справка"};
    // Help has mrNone as its result, which is how a press on it can be told from an answer that
    // ends the dialog.
    const QList<int> results{mrYes,    mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                             mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone};
    // Starting at -1 lets the first button pass at any position from 0 up; after that each one
    // must lie further right than the one before.
    int lastX = -1;
    for (int k = 0; k < MsgDlgBtnCount; ++k) {
        auto* b = dlg->findChild<QPushButton*>(expected[k]);
        QCOMPARE(b->text(), captions[k]);
        QCOMPARE(b->property("modalResult").toInt(), results[k]);
        QVERIFY(b->x() > lastX);
        lastX = b->x();
        // The focus chain is compared link by link, so a control slipped in between two buttons
        // would break the tab order and be noticed here.
        if (k > 0) QCOMPARE(dlg->findChild<QPushButton*>(expected[k - 1])->nextInFocusChain(), b);
    }
    // Yes and Retry are present too, so this row of buttons shows that OK goes before them as the
    // default. Likewise Cancel has the cancel role although No and OK are there.
    QCOMPARE(dlg->findChild<QPushButton*>(QStringLiteral("OK"))->isDefault(), true);
    QCOMPARE(dlg->findChild<QPushButton*>(QStringLiteral("Cancel"))->property("isCancel").toBool(), true);
    QVERIFY(dlg->minimumSize() == dlg->maximumSize());  // not resizable
}

// How a test answers the dialog.
enum class Act { Key, AltKey, Click, Close, TabThenEnter };
Q_DECLARE_METATYPE(Act)

void TestRdialogs::answer_data() {
    QTest::addColumn<TMsgDlgType>("type");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("focus");  // the button that has the focus when the dialog opens
    QTest::addColumn<Act>("act");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("expected");

    // The set is stored as its bits because the column is an int; answer() turns it back with
    // fromBits.
    const int ok = TMsgDlgButtons{mbOK}.bits();
    const int yesNo = TMsgDlgButtons{mbYes, mbNo}.bits();
    const int abortIgnore = TMsgDlgButtons{mbAbort, mbIgnore}.bits();
    const auto err = TMsgDlgType::mtError;
    const auto info = TMsgDlgType::mtInformation;
    const auto conf = TMsgDlgType::mtConfirmation;
    QTest::newRow("OK, Enter") << err << ok << "OK" << Act::Key << int(Qt::Key_Return) << "" << int(mrOk);
    QTest::newRow("OK, keypad Enter") << info << ok << "OK" << Act::Key << int(Qt::Key_Enter) << "" << int(mrOk);
    QTest::newRow("OK, Escape") << err << ok << "OK" << Act::Key << int(Qt::Key_Escape) << "" << int(mrOk);
    QTest::newRow("OK, click") << info << ok << "OK" << Act::Click << 0 << "OK" << int(mrOk);
    // The close box gives mrCancel whatever buttons there are, unlike Escape, which presses the
    // cancel button and so gives mrOk in the same dialog.
    QTest::newRow("OK, close box") << err << ok << "OK" << Act::Close << 0 << "" << int(mrCancel);
    QTest::newRow("Yes No, Enter") << conf << yesNo << "Yes" << Act::Key << int(Qt::Key_Return) << "" << int(mrYes);
    QTest::newRow("Yes No, Escape") << conf << yesNo << "Yes" << Act::Key << int(Qt::Key_Escape) << "" << int(mrNo);
    QTest::newRow("Yes No, close box") << conf << yesNo << "Yes" << Act::Close << 0 << "" << int(mrCancel);
    QTest::newRow("Yes No, click No") << conf << yesNo << "Yes" << Act::Click << 0 << "No" << int(mrNo);
    // Enter goes to the button with the focus and not to the original default, so after one Tab
    // the answer is No although Yes is the default.
    QTest::newRow("Yes No, Tab to No and Enter") << conf << yesNo << "Yes" << Act::TabThenEnter << 0 << "" << int(mrNo);
    // The caption is "&Нет", and its letter works without Alt because no control in the dialog
    // takes text. The following row shows that Alt with the letter works as well.
    QTest::newRow("Yes No, access key Н") << conf << yesNo << "Yes" << Act::Key << int(u'Н') << "" << int(mrNo);
    QTest::newRow("Yes No, Alt+Д") << conf << yesNo << "Yes" << Act::AltKey << int(u'Д') << "" << int(mrYes);
    // No default and no cancel button: Escape presses nothing, so the next step (Enter on the
    // focused first button) ends it.
    QTest::newRow("Abort Ignore, Escape does nothing")
        << err << abortIgnore << "Abort" << Act::Key << int(Qt::Key_Escape) << "" << int(mrAbort);
    QTest::newRow("Abort Ignore, close box") << err << abortIgnore << "Abort" << Act::Close << 0 << "" << int(mrCancel);
}

void TestRdialogs::answer() {
    QFETCH(TMsgDlgType, type);
    QFETCH(int, buttons);
    QFETCH(QString, focus);
    QFETCH(Act, act);
    QFETCH(int, key);
    QFETCH(QString, button);
    QFETCH(int, expected);

    // The handler must be registered before ShowMessageBox, which does not return until the dialog
    // is answered. The row's values are captured by copy. A failed QVERIFY or QCOMPARE inside
    // leaves just the handler, not the test function.
    auto answered = modal::onNextModal([=](QWidget* dlg) {
        QVERIFY(qobject_cast<TMessageForm*>(dlg));
        // Focus arrives some time after the window is shown, so it is waited for. A key sent
        // earlier might not reach the expected button.
        QTRY_VERIFY(dlg->focusWidget());
        QCOMPARE(dlg->focusWidget()->objectName(), focus);
        switch (act) {
        case Act::Key:
            // One column holds both letters and special keys. Cyrillic capitals lie around 0x0400,
            // whereas Qt's special keys such as Key_Return start at 0x01000000, so the threshold
            // separates them. Letters are sent in lower case, as typed without Shift.
            if (key < 0x1000)
                modal::typeChar(dlg, QChar(key).toLower());
            else
                modal::pressKey(dlg, Qt::Key(key));
            break;
        case Act::AltKey: modal::typeChar(dlg, QChar(key).toLower(), Qt::AltModifier); break;
        case Act::Click: modal::clickButton(dlg, button); break;
        case Act::Close: modal::closeWindow(dlg); break;
        case Act::TabThenEnter:
            modal::pressKey(dlg, Qt::Key_Tab);
            // Confirms that Tab moved the focus before Enter is sent; otherwise a wrong result
            // could come from either of the two keys.
            QCOMPARE(dlg->focusWidget()->objectName(), QStringLiteral("No"));
            modal::pressKey(dlg, Qt::Key_Return);
            break;
        }
        // mrAbort is expected in just one row, the one where Escape must do nothing. The dialog
        // still needs an answer there, or the modal call would never return, so Enter presses the
        // focused Abort button.
        if (expected == mrAbort) {
            // The key above must have left the dialog open.
            QVERIFY(dlg->isVisible());
            modal::pressKey(dlg, Qt::Key_Return);
        }
    });
    const int result = ShowMessageBox(kConnectError, type, TMsgDlgButtons::fromBits(std::uint16_t(buttons)), 0);
    QVERIFY(answered->done);
    QCOMPARE(result, expected);
}

void TestRdialogs::helpLeavesDialogOpen() {
    // -1 differs from the 42 passed below, so a signal that never came cannot look like a correct
    // value.
    int requested = -1;
    auto answered = modal::onNextModal([&requested](QWidget* dlg) {
        auto* form = qobject_cast<TMessageForm*>(dlg);
        QVERIFY(form);
        QSignalSpy spy(form, &TMessageForm::helpRequested);
        modal::clickButton(dlg, QStringLiteral("Help"));
        QCOMPARE(spy.count(), 1);
        requested = spy.at(0).at(0).toInt();
        QVERIFY(dlg->isVisible());
        // Being visible is not enough: the dialog must still be the active modal one after Help,
        // so that the call below keeps waiting. The click on OK then ends it.
        QCOMPARE(QApplication::activeModalWidget(), dlg);
        modal::clickButton(dlg, QStringLiteral("OK"));
    });
    // The last argument comes back through helpRequested, which links the number given by the
    // caller to the signal's parameter. The result is that of OK, so the Help press leaves no
    // trace in it.
    const int result = ShowMessageBox(QStringLiteral("Справка?"), TMsgDlgType::mtInformation, {mbOK, mbHelp}, 42);
    QVERIFY(answered->done);
    QCOMPARE(requested, 42);
    QCOMPARE(result, int(mrOk));
}

void TestRdialogs::centredAndNeverOffTheTopLeft() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QPoint shortPos, tallPos;
    QSize shortSize;
    // The frame's position and size are read inside the handler, while the dialog is on screen; it
    // no longer exists once ShowMessageBox returns. The frame is used, not the client area,
    // because the title bar and borders count in the centring.
    auto a1 = modal::onNextModal([&](QWidget* dlg) {
        shortPos = dlg->frameGeometry().topLeft();
        shortSize = dlg->frameGeometry().size();
        modal::pressKey(dlg, Qt::Key_Return);
    });
    ShowMessageBox(QStringLiteral("Установка успешно завершена!"), TMsgDlgType::mtInformation, {mbOK});
    QVERIFY(a1->done);
    QCOMPARE(shortPos, QPoint(screen.x() + (screen.width() - shortSize.width()) / 2,
                              screen.y() + (screen.height() - shortSize.height()) / 2));

    // Taller than the screen: the top stays at the screen's top edge.
    QStringList lines;
    for (int i = 0; i < 120; ++i) lines << QStringLiteral("строка %1").arg(i);
    auto a2 = modal::onNextModal([&](QWidget* dlg) {
        tallPos = dlg->frameGeometry().topLeft();
        // Checks the premise of this case: if 120 lines fitted on the screen, ordinary centring
        // would place the dialog and the limit would go untested.
        QVERIFY(dlg->height() > screen.height());
        modal::pressKey(dlg, Qt::Key_Return);
    });
    ShowMessageBox(lines.join(QLatin1Char('\r')), TMsgDlgType::mtError, {mbOK});
    QVERIFY(a2->done);
    // Centring alone would give a negative offset, for example (600 - 2000) / 2 = -700 on a screen
    // 600 high, and hide the title bar. The position is held at the screen's edge, and the excess
    // runs off the bottom.
    QCOMPARE(tallPos.y(), screen.y());
    QVERIFY(tallPos.x() >= screen.x());
}

void TestRdialogs::plainMessage() {
    // The text mixes markup, an ampersand and a lone carriage return. In plain text format the
    // first two must come through unchanged, since Qt would otherwise detect the tags and show
    // bold type; just the carriage return is turned into a line feed.
    const QString text = QStringLiteral("<b>INSERT</b> INTO t VALUES ('a&b')\rвторая строка");
    auto answered = modal::onNextModal([&](QWidget* dlg) {
        auto* box = qobject_cast<QMessageBox*>(dlg);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), ApplicationTitle());
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), QStringLiteral("<b>INSERT</b> INTO t VALUES ('a&b')\nвторая строка"));
        QCOMPARE(box->buttons().size(), 1);
        modal::clickButton(dlg, QStringLiteral("OK"));
    });
    ShowPlainMessage(text);
    QVERIFY(answered->done);
}

// Creates the QApplication before the first slot runs, which the fonts, the screen size and the
// dialogs here depend on.
QTEST_MAIN(TestRdialogs)
#include "tst_rdialogs.moc"
