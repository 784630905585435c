// Runs the whole wizard program as setup does and closes the wizard through its close box as soon
// as it is shown: the program must then end by itself (the background closes) with exit code 0.
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "fBG.h"
#include "fMain.h"
#include "wizard_main.h"

namespace {

// Runs once the program's application object exists: waits for the wizard to be the modal window,
// then closes it.
void CloseWizardWhenShown() {
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        auto* wizard = qobject_cast<TfmMain*>(QApplication::activeModalWidget());
        if (!wizard || !wizard->isVisible()) return;
        bool backgroundBehind = false;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<TfmBG*>(top) && top->isVisible()) backgroundBehind = true;
        if (!backgroundBehind) {
            std::fprintf(stderr, "the wizard was shown without the background screen\n");
            std::fflush(stderr);
            std::_Exit(3);
        }
        poll->stop();
        wizard->close();
    });
    poll->start();
}

}  // namespace

int main(int argc, char** argv) {
    qAddPreRoutine(CloseWizardWhenShown);
    return RunWizardProgram(argc, argv);
}
