// Running build/setup (or another program) as a child process, for every test that runs the
// program as users do: chosen arguments, environment, standard input and working folder, standard
// output and error kept in files, or a pseudo-terminal instead; optionally as the user "nobody";
// signals; a bounded wait that reports a hang instead of blocking the test; the exit code; and the
// child's command line as the system showed it while it ran.
#pragma once

#include <sys/types.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace harness {

struct ChildOptions {
    std::vector<std::string> args;  // after the program name
    std::vector<std::string> env;   // "NAME=VALUE" entries added to (or replacing in) ours
    std::string stdinText;          // given on standard input (from a file, so never blocks)
    std::string workDir;            // empty: a fresh temporary folder
    std::string program;            // empty: build/setup
    bool asNobody = false;          // run under the unprivileged user "nobody" (setpriv), with its
                                    // folders and TMPDIR under /tmp, where it can reach them
    bool onTerminal = false;        // standard input, output and error on a new pseudo-terminal,
                                    // the child's controlling terminal (stdinText is not used)
};

struct RunResult {
    bool ended = false;                 // false: still running at the bound, then killed
    int exitCode = -1;                  // exit status; -signal when a signal ended it
    double seconds = 0;                 // from the start of the wait to the end
    std::string out, err;               // empty on a terminal: what it showed is read from terminal()
    std::vector<std::string> cmdlines;  // every distinct /proc/<pid>/cmdline seen while it ran
};

// A started child. It runs in a session of its own (no controlling terminal unless onTerminal, so a
// missing password is never asked for); it is held at its start until its command line has been
// read, however soon it ends. Destroying a Child kills one still running (with its process group)
// and removes its folders.
class Child {
public:
    explicit Child(const ChildOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Sends a signal to the child while it runs.
    void signal(int sig);
    // Waits for the end, up to `bound` seconds (then SIGKILL), sampling the command line; onTick is
    // called every few milliseconds while it runs.
    RunResult wait(double bound = std::numeric_limits<double>::infinity(), const std::function<void()>& onTick = {});
    // What the child wrote to stderr so far.
    std::string errSoFar() const;
    const std::string& workDir() const { return workDir_; }
    // The pseudo-terminal's master side with onTerminal (kept open until the Child goes), else -1.
    int terminal() const { return terminal_; }

private:
    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string dir_, workDir_, outPath_, errPath_;
    bool ownWorkDir_ = false;
    bool done_ = false;
    // The program's command line, read while it was held at its start; and its exit status when
    // it ended before it could be released (an exec that failed).
    std::string startCmdline_;
    bool reaped_ = false;
    int reapedStatus_ = 0;
};

// Path of build/setup.
std::string SetupPath();
// Starts build/setup with the arguments, extra environment entries and the text on stdin.
Child StartSetup(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 const std::string& stdinText = "");
// The same, waiting for the end.
RunResult RunSetup(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::string& stdinText = "");

// Whether this process runs as root (where file permissions do not stop reading).
bool IsRoot();
// Whether setpriv can run a program as "nobody" here.
bool CanRunAsNobody();
// A new empty folder that the user "nobody" can reach: under /tmp, since $TMPDIR may be a private
// folder of this user. The caller removes it.
std::string PublicTempDir(const std::string& prefix);
// Makes a folder and everything in it readable (and the folders enterable) by every user.
void OpenToAll(const std::string& path);
// Every regular file under a folder, recursively.
std::vector<std::string> FilesUnder(const std::string& path);
// Writes the bytes as the whole content of a file; throws when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole content of a file as bytes; empty when it cannot be read.
std::string ReadText(const std::string& path);
// Whether `haystack` holds the text in UTF-8 or UTF-16LE (an ASCII secret: the same bytes as code
// page 1251).
bool HoldsSecret(const std::string& haystack, const std::string& secret);

}  // namespace harness
