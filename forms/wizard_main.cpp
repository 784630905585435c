#include "wizard_main.h"

#include "Artwork.h"
#include "Messages.h"
#include "fBG.h"
#include "fMain.h"

#include <exception>

TSetupApplication::TSetupApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TSetupApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        WizardMessages::Plain(QString::fromUtf8(error.what()));
    } catch (...) {
        WizardMessages::Plain(QStringLiteral("Неизвестная ошибка"));
    }
    return false;
}

int RunWizardProgram(int argc, char** argv) {
    TSetupApplication app(argc, argv);
    // No application display name: on Linux, Qt appends it to every window title ("Ошибка —
    // Программа установки"), while each of our windows carries its own exact title.
    QCoreApplication::setApplicationName(QStringLiteral("velmira-setup"));
    QApplication::setWindowIcon(VelmIcon());
    // Ties the windows to velmira-setup.desktop (its name and icon in task bars and docks).
    QGuiApplication::setDesktopFileName(QStringLiteral("velmira-setup"));

    TfmBG fmBG;
    // A window of its own rather than one that belongs to the background: the desktop's task list
    // shows it (the background is left out), titled "Программа установки". As a dialog without an
    // owner it is transient for the program's window group, which window managers keep it above.
    TfmMain fmMain;
    fmBG.fmMain = &fmMain;
    fmBG.showMaximized();
    app.exec();
    return 0;
}
