// An error that escapes an event handler is shown in a plain box titled with the application title,
// and the program goes on: a handler throws, the box must show the error's text, and a later timer
// must still run. Exit code 0 only when both happened.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

#include "wizard_main.h"

int main(int argc, char** argv) {
    TSetupApplication app(argc, argv);
    // The box is the only window here: closing it must not end the program.
    app.setQuitOnLastWindowClosed(false);
    bool boxRight = false;
    bool wentOn = false;

    // Answers the plain box once it shows, checking what it says.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll.stop();
        boxRight = box->text() == QStringLiteral("Нет связи с сервером (проверка)") &&
                   box->windowTitle() == QStringLiteral("Программа установки") && box->icon() == QMessageBox::NoIcon &&
                   box->buttons().size() == 1;
        box->buttons().first()->click();
    });
    poll.start();

    QTimer::singleShot(0, [] { throw std::runtime_error("Нет связи с сервером (проверка)"); });
    QTimer::singleShot(50, [&] {
        wentOn = true;
        QApplication::quit();
    });
    // Ends a run that hangs, with a failure.
    QTimer::singleShot(60000, [] { QApplication::exit(2); });

    const int code = app.exec();
    if (code != 0 || !boxRight || !wentOn) {
        std::fprintf(stderr, "exec %d, box as expected %d, program went on %d\n", code, boxRight, wentOn);
        return 1;
    }
    return 0;
}
