// Answers the next modal dialog from inside a Qt Test: queue the answer before the call that opens
// the dialog; it runs once the dialog's own event loop is running.
//
//     auto answered = modal::onNextModal([](QWidget* dlg) { modal::clickButton(dlg, "Yes"); });
//     const int result = ShowMessageBox(...);
//     QVERIFY(answered->done);
//
// The helper waits with QTRY_* for the dialog to be the active modal widget and to be active. When
// the wait fails, or the action fails a check and leaves the dialog open, the dialog is closed, so a
// broken test fails instead of hanging.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace modal {

struct Answer {
    bool found = false; // a modal dialog appeared
    bool done = false;  // the action ran to its end without a failed check
    QString title;      // window title of the dialog that was answered
};

namespace detail {

inline void waitAndAnswer(const std::shared_ptr<Answer>& answer, const std::function<void(QWidget*)>& action,
                          int timeoutMs, QPointer<QWidget>& dialog)
{
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() != nullptr, timeoutMs);
    dialog = QApplication::activeModalWidget();
    answer->found = true;
    answer->title = dialog->windowTitle();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), timeoutMs);
    action(dialog);
    if (QTest::currentTestFailed()) return;
    answer->done = true;
}

} // namespace detail

// Queues action to run on the next modal dialog. The returned answer tells the outer test what ran.
// An action is expected to end the dialog (directly or by answering nested dialogs): one that is
// still open closeGuardMs after the action returned fails the test and is closed. 0: no guard.
inline std::shared_ptr<Answer> onNextModal(std::function<void(QWidget*)> action, int timeoutMs = 5000,
                                           int closeGuardMs = 30000)
{
    auto answer = std::make_shared<Answer>();
    QTimer::singleShot(0, qApp, [answer, action = std::move(action), timeoutMs, closeGuardMs] {
        QPointer<QWidget> dialog;
        detail::waitAndAnswer(answer, action, timeoutMs, dialog);
        if (!answer->done) {
            // Do not leave a failing test stuck in the dialog's event loop.
            if (dialog && dialog->isVisible())
                dialog->close();
            else if (QWidget* modalWidget = QApplication::activeModalWidget())
                modalWidget->close();
            return;
        }
        if (dialog && closeGuardMs > 0) {
            QTimer::singleShot(closeGuardMs, qApp, [dialog] {
                if (!dialog || !dialog->isVisible()) return;
                QTest::qFail("the answered dialog is still open", __FILE__, __LINE__);
                dialog->close();
            });
        }
    });
    return answer;
}

// The button of a dialog with this objectName (nullptr when there is none).
inline QAbstractButton* findButton(QWidget* dialog, const QString& objectName)
{
    return dialog->findChild<QAbstractButton*>(objectName);
}

// Clicks the named button with the mouse; fails the test when the dialog has no such button.
inline void clickButton(QWidget* dialog, const QString& objectName)
{
    QAbstractButton* button = findButton(dialog, objectName);
    QVERIFY2(button, qPrintable(QStringLiteral("no button named ") + objectName));
    QTest::mouseClick(button, Qt::LeftButton);
}

// Presses a key on the dialog's focus widget (the dialog itself when nothing has the focus).
inline void pressKey(QWidget* dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key, modifiers);
}

// Types one character on the dialog's focus widget, with the key code Qt gives it (its capital's code
// point) and the character as the event's text; works for Cyrillic letters, unlike QTest::keyClick.
inline void typeChar(QWidget* dialog, QChar ch, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    const Qt::Key key = Qt::Key(ch.toUpper().unicode());
    QTest::sendKeyEvent(QTest::Press, target, key, QString(ch), modifiers);
    QTest::sendKeyEvent(QTest::Release, target, key, QString(ch), modifiers);
}

// Closes the dialog through its window frame (what the close box does).
inline void closeWindow(QWidget* dialog)
{
    dialog->close();
}

} // namespace modal
