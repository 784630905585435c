// Answering modal dialogs from inside a Qt Test, in two ways:
//
// onNextModal answers the next modal dialog once: queue the answer before the call that opens the
// dialog; it runs once the dialog's own event loop is running.
//
//     auto answered = modal::onNextModal([](QWidget* dlg) { modal::clickButton(dlg, "Yes"); });
//     const int result = ShowMessageBox(...);
//     QVERIFY(answered->done);
//
// An Answerer, while it lives, answers every modal window that appears (recording what the message
// dialogs said), also deep inside nested event loops: for tests of whole forms.
//
// Both close a dialog that an answer left open after a failed check, so a broken test fails
// instead of hanging.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace modal {

struct Answer {
    bool found = false;  // a modal dialog appeared
    bool done = false;   // the action ran to its end without a failed check
    QString title;       // window title of the dialog that was answered
};

namespace detail {

// Closes what a failed answer left open, so that the test does not stay stuck in a modal event
// loop: the dialog when it is still visible, otherwise whatever modal widget is active.
inline void closeLeftOpen(QWidget* dialog) {
    if (dialog && dialog->isVisible())
        dialog->close();
    else if (QWidget* modalWidget = QApplication::activeModalWidget())
        modalWidget->close();
}

inline void waitAndAnswer(const std::shared_ptr<Answer>& answer, const std::function<void(QWidget*)>& action,
                          int timeoutMs, QPointer<QWidget>& dialog) {
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() != nullptr, timeoutMs);
    dialog = QApplication::activeModalWidget();
    answer->found = true;
    answer->title = dialog->windowTitle();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), timeoutMs);
    action(dialog);
    if (QTest::currentTestFailed()) return;
    answer->done = true;
}

}  // namespace detail

// Queues action to run on the next modal dialog. The returned answer tells the outer test what ran.
// An action is expected to end the dialog (directly or by answering nested dialogs): one that is
// still open closeGuardMs after the action returned fails the test and is closed. 0: no guard.
inline std::shared_ptr<Answer> onNextModal(std::function<void(QWidget*)> action, int timeoutMs = 5000,
                                           int closeGuardMs = 30000) {
    auto answer = std::make_shared<Answer>();
    QTimer::singleShot(0, qApp, [answer, action = std::move(action), timeoutMs, closeGuardMs] {
        QPointer<QWidget> dialog;
        detail::waitAndAnswer(answer, action, timeoutMs, dialog);
        if (!answer->done) {
            detail::closeLeftOpen(dialog);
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
inline QAbstractButton* findButton(QWidget* dialog, const QString& objectName) {
    return dialog->findChild<QAbstractButton*>(objectName);
}

// Clicks the named button with the mouse; fails the test when the dialog has no such button.
inline void clickButton(QWidget* dialog, const QString& objectName) {
    QAbstractButton* button = findButton(dialog, objectName);
    QVERIFY2(button, qPrintable(QStringLiteral("no button named ") + objectName));
    QTest::mouseClick(button, Qt::LeftButton);
}

// Presses a key on the dialog's focus widget (the dialog itself when nothing has the focus).
inline void pressKey(QWidget* dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key, modifiers);
}

// Types one character on the dialog's focus widget, with the key code Qt gives it (its capital's code
// point) and the character as the event's text; works for Cyrillic letters, unlike QTest::keyClick.
inline void typeChar(QWidget* dialog, QChar ch, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    const Qt::Key key = Qt::Key(ch.toUpper().unicode());
    QTest::sendKeyEvent(QTest::Press, target, key, QString(ch), modifiers);
    QTest::sendKeyEvent(QTest::Release, target, key, QString(ch), modifiers);
}

// Closes the dialog through its window frame (what the close box does).
inline void closeWindow(QWidget* dialog) { dialog->close(); }

// The text a message dialog shows.
inline QString messageText(QWidget* dialog) {
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("Message"))) return label->text();
    return {};
}

// While it lives, answers each message dialog (and the plain box) that becomes the active modal
// widget: records its text and title, then clicks the button that `choose` names for that text
// ("OK" when no chooser is set; an empty name closes it through its frame). Modal windows of other
// kinds go to `other`, once each. Polls with a short timer, so it also answers dialogs opened deep
// inside nested event loops.
class Answerer : public QObject {
public:
    std::function<QString(const QString& text)> choose;
    std::function<void(QWidget* dialog)> other;
    QStringList texts;
    QStringList titles;

    Answerer() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start();
    }

private:
    void tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("modalAnswerSeen").toBool()) return;
        modal->setProperty("modalAnswerSeen", true);
        // Answered from a timer event of its own: the answer may open further dialogs, which the
        // polling timer (not re-entered while its own handler runs) must still see.
        QTimer::singleShot(0, this, [this, dialog = QPointer<QWidget>(modal)] {
            if (!dialog) return;
            const bool failedBefore = QTest::currentTestFailed();
            answer(dialog);
            if (!failedBefore && QTest::currentTestFailed()) detail::closeLeftOpen(dialog);
        });
    }

    void answer(QWidget* modal) {
        // Told apart by class name: the dialog's header and the stages' header share button names.
        if (modal->inherits("TMessageForm")) {
            const QString text = messageText(modal);
            texts << text;
            titles << modal->windowTitle();
            const QString button = choose ? choose(text) : QStringLiteral("OK");
            if (button.isEmpty()) {
                modal->close();  // through its frame
            } else if (auto* b = findButton(modal, button)) {
                b->click();
            } else {
                texts << QStringLiteral("(no button %1)").arg(button);  // makes the test's comparison fail
                modal->close();
            }
            return;
        }
        if (modal->inherits("QMessageBox")) {  // the plain box
            texts << modal->property("text").toString();
            titles << modal->windowTitle();
            modal->close();
            return;
        }
        if (other)
            other(modal);
        else
            modal->close();
    }
    QTimer timer_;
};

}  // namespace modal
