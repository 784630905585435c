// The wizard program: the application object, the background screen, the wizard and the loop.
#pragma once

#include <QApplication>

// An application object that shows an error escaping any event handler in a plain message box
// titled with the application title, and goes on.
class TSetupApplication : public QApplication {
public:
    TSetupApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs the wizard over the background screen until it closes. Always returns 0: the outcome of
// the installation is not reported through the exit code.
int RunWizardProgram(int argc, char** argv);
