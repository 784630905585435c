// The command line of the unattended installation and of the distribution check.
#pragma once

#include "ConnectionEncryption.h"

#include <QString>
#include <QStringList>

struct CliOptions {
    enum class Mode { Unattended, CheckServer, CheckDistribution, Help, Version };
    Mode mode = Mode::Help;
    QString server;
    QString database;
    bool windowsAuth = false;
    QString user;
    bool passwordStdin = false;
    QString passwordEnv;  // name of the environment variable holding the password
    bool createDatabase = false;
    bool dropOnFailure = false;  // drop the database this run created when the run does not complete
    int dataSizeMb = 0;  // 0: the server's default (2 MB, or its minimum when larger)
    int logSizeMb = 2;
    QString distribution;  // empty: the program's folder
    bool showExceptionInfo = false;
    QString logFile;  // empty: a new file in the default log folder
    bool noLog = false;
    ConnectionEncryption encryption;  // --encrypt, --server-certificate, --trust-server-certificate
    // --login-timeout and --query-timeout in seconds; without them each session keeps its own
    // (60 and 600 for the installation's session).
    int loginTimeout = 60;
    int queryTimeout = 600;
    bool loginTimeoutGiven = false;
    bool queryTimeoutGiven = false;
};

struct CliParseResult {
    CliOptions options;
    QString error;  // empty when the command line is valid
};

// Parses the arguments after the program name. Options take their value as the next argument or
// after "=" (--server=NAME). Never accepts a password on the command line.
CliParseResult ParseCommandLine(const QStringList& args);

// True when the arguments ask for the command-line front end: the first one starts with "--" or is
// one of the help requests -h, -? and /?.
bool IsCommandLineInvocation(int argc, char** argv);

// The name the program was started by (the last part of argv[0], "velmira-setup" when installed),
// which the usage and every message of the command line give; "velmira-setup" until set.
void SetCommandName(const char* argv0);
QString CommandName();
// "NAME: problem\n", a message of the command line.
QString CommandProblem(const QString& problem);
// "NAME: problem\nПодробнее: NAME --help\n", for a command line that cannot be used.
QString CommandLineProblem(const QString& problem);

// The text of --help and of --version.
QString UsageText();
QString VersionText();
