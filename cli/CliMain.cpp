// The unattended installation: connect, run the two stages, report on standard error.
#include "CliMain.h"

#include "CommandLine.h"
#include "CreatedDatabase.h"
#include "DatabaseCodePage.h"
#include "DatabaseConnection.h"
#include "DistributionCheck.h"
#include "DistributionFiles.h"
#include "InstallLog.h"
#include "InstallRun.h"
#include "InstallTexts.h"
#include "NewDatabase.h"
#include "OdbcConnectionString.h"
#include "Preflight.h"
#include "ServerCheck.h"
#include "TargetDatabase.h"
#include "TerminalFrontEnd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

void PrintErr(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Wipes a byte buffer that held a password.
void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Reads one line (without its line end) from a file descriptor; false at end of input before any byte.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c;
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// The terminal's settings while the password prompt has switched echo off, for the Ctrl+C handler.
int g_promptFd = -1;
termios g_promptSettings{};

// Ctrl+C at the password prompt: the terminal gets its echo back before the program ends.
void OnInterruptAtPrompt(int) {
    ::tcsetattr(g_promptFd, TCSANOW, &g_promptSettings);
    EndStoppedNow();
}

// Asks for the password on the controlling terminal with echo switched off.
bool PromptPassword(const QString& user, std::string& password) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    termios old{};
    const bool isTerm = ::tcgetattr(fd, &old) == 0;
    if (!isTerm) {
        ::close(fd);
        return false;
    }
    g_promptFd = fd;
    g_promptSettings = old;
    struct sigaction sa {};
    struct sigaction previous {};
    sa.sa_handler = OnInterruptAtPrompt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &previous);
    // Echo goes off (and earlier type-ahead is dropped) before the prompt appears: what is typed
    // once the prompt shows is neither echoed nor flushed away.
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    const QByteArray prompt = QStringLiteral("Пароль пользователя %1: ").arg(user).toLocal8Bit();
    (void)!::write(fd, prompt.constData(), size_t(prompt.size()));
    const bool got = ReadLine(fd, password);
    ::tcsetattr(fd, TCSAFLUSH, &old);
    ::sigaction(SIGINT, &previous, nullptr);
    g_promptFd = -1;
    ::close(fd);
    return got;
}

// Gets the password of a SQL login: from standard input, from the named variable, or from the
// terminal. False (with the reason) when none of these gives one.
bool ObtainPassword(const CliOptions& o, QString& password, QString& error) {
    std::string bytes;
    if (o.passwordStdin) {
        if (!ReadLine(STDIN_FILENO, bytes)) {
            error = QStringLiteral("--password-stdin: стандартный ввод пуст");
            return false;
        }
    } else if (!o.passwordEnv.isEmpty()) {
        const char* value = std::getenv(o.passwordEnv.toLocal8Bit().constData());
        if (!value) {
            error = QStringLiteral("--password-env: переменная %1 не задана").arg(o.passwordEnv);
            return false;
        }
        bytes = value;
    } else if (!PromptPassword(o.user, bytes)) {
        error = QStringLiteral("нет терминала для ввода пароля: используйте --password-stdin или --password-env");
        return false;
    }
    // Taken byte for byte as UTF-8: a leading U+FEFF stays a character of it, and bytes that are
    // not UTF-8 are refused rather than turned into U+FFFD, which would make two passwords one.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    password = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    Wipe(bytes);
    if (utf8.hasError()) {
        password.fill(u'\0');
        password.clear();
        error = QStringLiteral("пароль не в кодировке UTF-8");
        return false;
    }
    return true;
}

QString ProgramFolder(const CliOptions& o) {
    QString dir =
        o.distribution.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(o.distribution).absolutePath();
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir;
}

// Whether base.sql and the twenty table files are there, can be opened and hold nothing a run would
// refuse; otherwise says which one is not or what it holds.
bool DistributionReadable(TerminalFrontEnd& fe, const QString& folder) {
    QStringList names = {SchemaScriptName};
    for (const TTbl_data& t : ReferenceTables) names << QString::fromLatin1(t.TableName) + QStringLiteral(".csv");
    for (const QString& name : names) {
        const DistributionFile found = FindDistributionFile(folder, name);
        QFile file(found.path);
        if (found.error.isEmpty() && file.open(QIODevice::ReadOnly)) continue;
        fe.ShowMessageBox(found.error.isEmpty() ? MissingFileMessage(name) : found.error, MessageKind::Error,
                          MessageButton::OK, 0);
        return false;
    }
    // Then the whole distribution by the rules a run applies: what it would refuse is said now.
    QStringList problems;
    if (CheckDistribution(folder, [&](const QString& text) {
            for (const QString& line : text.split(u'\n'))
                if (line.contains(QStringLiteral("ОШИБКА"))) problems << line.trimmed();
        }))
        return true;
    fe.ShowMessageBox(QStringLiteral("Ошибка в дистрибутиве программы установки, база данных не создана "
                                     "(подробнее: %1 --check-distribution):\r")
                              .arg(CommandName()) +
                          problems.join(u'\r'),
                      MessageKind::Error, MessageButton::OK, 0);
    return false;
}

// What the server's master says before the installation connects: a database that is not a target
// and a data size below the server's minimum are refused (the reason in `refusal`). When master
// cannot be asked, nothing is refused here: the run connects next and reports what fails. The
// connection to master stays for the creation of the database and its drop.
struct ServerCheck {
    QString refusal;
    QString setupFault;  // this machine prevents any connection (ClientSetupError): what to change
    QList<DiagnosticRecord> setupRecords;  // and all its records, for the log
    std::optional<NewDatabaseServer> server;
    // Why master did not open: the creation of a database reports it rather than log in once more.
    std::exception_ptr notConnected;
};

// What to change on this machine, with the driver's whole text under --show-exception-info.
QString SetupFault(const CliOptions& o, const ClientSetupError& e) {
    return o.showExceptionInfo ? e.message() : e.records().first().text;
}

ServerCheck CheckOnServer(const CliOptions& o, DatabaseConnection& master) {
    ServerCheck check;
    try {
        master.open();
    } catch (const ClientSetupError& e) {
        check.setupFault = SetupFault(o, e);
        check.setupRecords = e.records();
        return check;
    } catch (const std::exception&) {
        check.notConnected = std::current_exception();
        return check;
    }
    try {
        DatabaseQuery query(master);
        if (o.createDatabase) {
            check.server = AskNewDatabaseServer(query);
            if (o.dataSizeMb > 0 && check.server->dataSizeTooSmall(o.dataSizeMb))
                check.refusal = QStringLiteral("--data-size: ") +
                                DataSizeTooSmallMessage(check.server->minDataSizeMb).replace(u'\r', u' ');
        } else {
            check.refusal = TargetDatabaseProblem(query, o.database);
        }
    } catch (const ClientSetupError& e) {
        check.setupFault = SetupFault(o, e);
        check.setupRecords = e.records();
    } catch (const std::exception&) {
        check.server.reset();
    }
    return check;
}

// Creates the database on master, as the new-database dialog does; says what failed, with the
// server's reason told to the listeners (the log) and, with --show-exception-info, on the terminal.
bool CreateDatabase(const CliOptions& o, DatabaseConnection& master, const ServerCheck& check,
                    const InstallContext& run) {
    run.BeginStage(InstallStage::CreateDatabase, QStringLiteral("Создание базы данных %1...").arg(o.database));
    run.display.repaint();
    DatabaseCreation creation;
    try {
        if (check.notConnected) std::rethrow_exception(check.notConnected);
        std::optional<NewDatabaseServer> server = check.server;
        DatabaseQuery query(master);
        if (!server) server = AskNewDatabaseServer(query);
        // A login that may not create databases is told so before anything is sent.
        QString why;
        const int mayCreate = MayCreateDatabase(query, &why);
        if (mayCreate < 0) creation.rightNotChecked = why;
        if (mayCreate == 0) {
            creation.noRight = true;
            creation.refusal = NoCreateDatabaseRightMessage(o.database);
            run.events.send(&InstallEvents::databaseCreated, creation);
            run.ShowError(creation.refusal);
            return false;
        }
        const int dataSizeMb = o.dataSizeMb > 0 ? o.dataSizeMb : server->defaultDataSizeMb();
        creation.refusal = CreateNewDatabaseOn(query, *server, o.database, dataSizeMb, o.logSizeMb, &creation.sent);
        creation.dataSizeMb = dataSizeMb;
        creation.logSizeMb = o.logSizeMb;
        creation.filesPlacedByServer = !server->fileLists();
        run.events.send(&InstallEvents::databaseCreated, creation);
        if (creation.refusal.isEmpty()) return true;
        run.ShowError(creation.refusal);
        return false;
    } catch (const std::exception& e) {
        creation.error = &e;
        run.events.send(&InstallEvents::databaseCreated, creation);
        run.ShowFailure(InstallText::CreateDatabaseError, e);
        return false;
    }
}

int RunUnattended(const CliOptions& o) {
    SetProcessTimeouts(o.loginTimeoutGiven ? o.loginTimeout : 0, o.queryTimeoutGiven ? o.queryTimeout : 0);
    InstallJob job{{o.server, o.database, o.windowsAuth, o.user, QString()}, ProgramFolder(o), o.showExceptionInfo,
                   o.encryption};
    InstallTarget& target = job.target;
    if (!o.windowsAuth) {
        QString error;
        if (!ObtainPassword(o, target.password, error)) {
            PrintErr(CommandProblem(error));
            return ExitUsage;
        }
        try {
            (void)ParseConnectionTarget(target.ConnectionString());
        } catch (const DatabaseError& e) {
            PrintErr(CommandProblem(e.message()));
            return ExitUsage;
        }
    }
    if (o.mode == CliOptions::Mode::CheckServer) return RunServerCheck(o, target, ProgramFolder(o));
    InstallInterruptHandler();
    TerminalFrontEnd fe(stderr, ::isatty(STDERR_FILENO) == 1);
    fe.setProgressMax(ProgressBar::Main, 2);
    fe.setProgressPosition(ProgressBar::Main, 0);

    // A database is created only for a distribution that can be read: otherwise an empty database
    // would stay behind, and the run after the mistake would be refused because it exists.
    if (o.createDatabase && !DistributionReadable(fe, job.programFolder)) return ExitFailed;
    fe.stageStarted(InstallStage::Connect, InstallText::Connecting);
    fe.repaint();

    // The log is open before anything is asked of the server: a run the check below ends has one too.
    std::optional<InstallLog> log;
    if (!o.noLog)
        log.emplace(
            o.logFile,
            [&fe](const QString& problem) {
                fe.finishLine();
                PrintErr(CommandProblem(problem));
            },
            job.programFolder);
    const auto printLogPath = [&log] {
        if (log && log->ok()) PrintErr(QStringLiteral("Журнал установки: %1\n").arg(log->path()));
    };
    DatabaseConnection master(target.ConnectionString(QStringLiteral("master")));
    master.setEncryption(o.encryption);
    const ServerCheck check = CheckOnServer(o, master);
    if (!o.createDatabase) master.close();  // only a new database needs master again
    if (!check.setupFault.isEmpty() || !check.refusal.isEmpty()) {
        fe.finishLine();
        const QString& problem = check.setupFault.isEmpty() ? check.refusal : check.setupFault;
        PrintErr(CommandProblem(problem));
        if (log) {
            log->runStarted(RunStart{target.server, target.database, target.windowsAuth, target.user});
            // A fault of this machine: the records of the connection that could not start, its message.
            if (!check.setupRecords.isEmpty()) {
                const ClientSetupError fault(check.setupRecords);
                log->connected(ConnectResult{0, &fault});
            }
            log->messageShown(check.setupRecords.isEmpty() ? check.refusal : check.setupRecords.first().text);
            log->runEnded(RunEnd{check.setupFault.isEmpty() ? InstallOutcome::Failed : InstallOutcome::NotConnected});
        }
        printLogPath();
        return check.setupFault.isEmpty() ? ExitUsage : ExitFailed;
    }
    DatabaseConnection dbMain;
    DatabaseQuery qry(dbMain);
    CreatedDatabase created(o.database, o.dropOnFailure, o.showExceptionInfo, master);
    InstallPrepareStep prepare;
    InstallFinishStep finish;
    if (o.createDatabase) {
        prepare = [&](const InstallContext& run) {
            if (!CreateDatabase(o, master, check, run)) return false;
            created.Created();
            return true;
        };
        finish = [&](const InstallContext& run, InstallOutcome end) { created.RunEnded(end, run, dbMain); };
    }
    const InstallEventStream events{log ? &*log : nullptr, &fe};
    const InstallOutcome outcome = InstallRun(job, fe, events, dbMain, qry, prepare, finish);
    if (outcome == InstallOutcome::Failed || outcome == InstallOutcome::Stopped) fe.finishLine();
    printLogPath();
    switch (outcome) {
    case InstallOutcome::Installed: return ExitInstalled;
    case InstallOutcome::Stopped: return ExitStopped;
    case InstallOutcome::NotConnected:
    case InstallOutcome::Failed: break;
    }
    return ExitFailed;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        // Bytes that are not UTF-8 would all become U+FFFD: two different names would be one.
        // A leading U+FEFF is a character of the argument like any other: it is kept.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        args.append(utf8(QByteArrayView(argv[i])));
        if (utf8.hasError()) {
            PrintErr(CommandLineProblem(QStringLiteral("параметр %1 командной строки не в кодировке UTF-8").arg(i)));
            return ExitUsage;
        }
    }
    const CliParseResult parsed = ParseCommandLine(args);
    if (!parsed.error.isEmpty()) {
        PrintErr(CommandLineProblem(parsed.error));
        return ExitUsage;
    }
    const CliOptions& o = parsed.options;
    switch (o.mode) {
    case CliOptions::Mode::Help: {
        const QByteArray text = UsageText().toLocal8Bit();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    case CliOptions::Mode::Version: {
        const QByteArray text = VersionText().toLocal8Bit();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    case CliOptions::Mode::CheckDistribution: return CheckDistribution(ProgramFolder(o), stdout) ? 0 : 1;
    case CliOptions::Mode::Unattended:
    case CliOptions::Mode::CheckServer: return RunUnattended(o);
    }
    return ExitUsage;
}
