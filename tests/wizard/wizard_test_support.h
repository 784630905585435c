// Test support for the wizard's forms: answering every message dialog that appears while an
// action runs (recording what it said), and a few helpers to put the wizard in a given state.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace wiztest {

// The text a message dialog shows.
inline QString MessageText(QWidget* dialog) {
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("Message"))) return label->text();
    return {};
}

// While it lives, answers each message dialog (and the plain box) that becomes the active modal
// widget: records its text and title, then clicks the button that `choose` names for that text
// ("OK" when no chooser is set; an empty name closes it through its frame). Modal windows of other kinds go to `other`, once each. Polls with a
// short timer, so it also answers dialogs opened deep inside nested event loops.
class ModalAnswerer : public QObject {
public:
    std::function<QString(const QString& text)> choose;
    std::function<void(QWidget* dialog)> other;
    QStringList texts;
    QStringList titles;

    ModalAnswerer() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start();
    }

private:
    void tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("wiztestSeen").toBool()) return;
        modal->setProperty("wiztestSeen", true);
        // Answered from a timer event of its own: the answer may open further dialogs, which the
        // polling timer (not re-entered while its own handler runs) must still see.
        QTimer::singleShot(0, this, [this, dialog = QPointer<QWidget>(modal)] {
            if (dialog) answer(dialog);
        });
    }

    void answer(QWidget* modal) {
        // Told apart by class name: the dialog's header and the stages' header share button names.
        if (modal->inherits("TMessageForm")) {
            const QString text = MessageText(modal);
            texts << text;
            titles << modal->windowTitle();
            const QString button = choose ? choose(text) : QStringLiteral("OK");
            if (button.isEmpty()) {
                modal->close();  // through its frame
            } else if (auto* b = modal->findChild<QAbstractButton*>(button)) {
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
        if (other) other(modal);
        else modal->close();
    }
    QTimer timer_;
};

}  // namespace wiztest
