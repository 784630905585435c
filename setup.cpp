// The program: the command-line options go to the terminal front end; everything else starts the
// wizard (when this build has one).
#include "CliMain.h"
#include "CommandLine.h"

#include <QtGlobal>

#include <cstdio>

#ifdef VELM_HAVE_WIZARD
#include "wizard_main.h"
#endif

int main(int argc, char** argv) {
    if (IsCommandLineInvocation(argc, argv)) return RunCommandLine(argc, argv);
#ifdef VELM_HAVE_WIZARD
    // Without a display Qt would end the program with an abort; say what to do instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("setup: нет дисплея для мастера установки; для установки из терминала используйте "
                   "setup --unattended (подробнее: setup --help).\n"
                   "setup: no display for the setup wizard; to install from a terminal use "
                   "setup --unattended (see setup --help).\n",
                   stderr);
        return ExitUsage;
    }
    return RunWizardProgram(argc, argv);
#else
    const QByteArray usage = UsageText().toLocal8Bit();
    std::fputs("setup: в этой сборке нет мастера установки, доступна установка из командной строки.\n\n", stderr);
    std::fwrite(usage.constData(), 1, size_t(usage.size()), stderr);
    return ExitUsage;
#endif
}
