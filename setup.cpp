// The program: the command-line options go to the terminal front end; everything else starts the
// wizard (when this build has one).
#include "CliMain.h"
#include "CommandLine.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>

#ifdef VELM_HAVE_WIZARD
#include "wizard_main.h"
#endif

int main(int argc, char** argv) {
    SetCommandName(argc > 0 ? argv[0] : nullptr);
    if (IsCommandLineInvocation(argc, argv)) return RunCommandLine(argc, argv);
#ifdef VELM_HAVE_WIZARD
    // Without a display Qt would end the program with an abort; say what to do instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QByteArray text =
            QStringLiteral("%1: нет дисплея для мастера установки; для установки из терминала используйте "
                           "%1 --unattended (подробнее: %1 --help).\n"
                           "%1: no display for the setup wizard; to install from a terminal use "
                           "%1 --unattended (see %1 --help).\n")
                .arg(CommandName())
                .toLocal8Bit();
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        return ExitUsage;
    }
    return RunWizardProgram(argc, argv);
#else
    const QByteArray text =
        (CommandProblem(QStringLiteral("в этой сборке нет мастера установки, доступна установка из командной строки.")) +
         u'\n' + UsageText())
            .toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    return ExitUsage;
#endif
}
