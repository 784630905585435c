// The command-line front end of the program: unattended installation, distribution check, help.
#pragma once

// Exit codes of the command line.
enum CliExitCode { ExitInstalled = 0, ExitFailed = 1, ExitUsage = 2, ExitStopped = 3 };

// Runs the command line (the arguments after argv[0]) and returns the exit code.
int RunCommandLine(int argc, char** argv);
