// Running build/setup as a child process for the fault and secret tests: chosen arguments,
// environment, standard input and working folder, optionally as another user; a bounded wait that
// reports a hang instead of blocking the test; and a look at the child's command line while it runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace runsupport {

struct Options {
    std::vector<std::string> args;  // after the program name
    std::vector<std::string> env;   // "NAME=VALUE" entries added to (or replacing in) ours
    std::string stdinText;          // given on standard input (from a file, so never blocks)
    std::string workDir;            // empty: a fresh temporary folder
    bool asNobody = false;          // run under the unprivileged user "nobody" (setpriv), with its
                                    // folders and TMPDIR under /tmp, where it can reach them
};

struct Result {
    bool ended = false;  // false: still running at the bound, then killed
    int exitCode = -1;   // exit status; -signal when a signal ended it
    double seconds = 0;  // from start to end
    std::string out, err;
    std::vector<std::string> cmdlines;  // every distinct /proc/<pid>/cmdline seen while it ran
};

class Child {
public:
    explicit Child(const Options& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Sends a signal to the child.
    void signal(int sig);
    // Waits for the end, up to `bound` seconds (then SIGKILL), sampling the command line; onTick is
    // called every few milliseconds while it runs.
    Result wait(double bound, const std::function<void()>& onTick = {});
    // What the child wrote to stderr so far.
    std::string errSoFar() const;
    const std::string& workDir() const { return workDir_; }

private:
    pid_t pid_ = -1;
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
std::string ReadFile(const std::string& path);
// Whether `haystack` holds the text in UTF-8, UTF-16LE or code page 1251 (ASCII secrets: the same bytes).
bool HoldsSecret(const std::string& haystack, const std::string& secret);

}  // namespace runsupport
