// A child process for the tests: fork, then exec traced, so that the parent reads the program's
// command line at its exec before it runs; a polling wait with a bound.
#include "child_process.h"

#include "standin_harness.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace harness {

namespace {

std::string Cmdline(pid_t pid) {
    std::string s = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
}

// Our environment with the given entries added; an entry given replaces the inherited one of the
// same name (the first one is the one a program reads).
std::vector<std::string> Environment(const std::vector<std::string>& given) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& add : given)
            if (add.substr(0, add.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), given.begin(), given.end());
    return env;
}

}  // namespace

std::string SetupPath() { return VELM_SETUP_PATH; }

bool IsRoot() { return ::geteuid() == 0; }

bool CanRunAsNobody() {
    if (!IsRoot()) return false;
    return std::system("setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/true >/dev/null 2>&1") == 0;
}

std::string PublicTempDir(const std::string& prefix) {
    std::string templ = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return templ;
}

void OpenToAll(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::perms folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(path, folder);
    for (const auto& e : fs::recursive_directory_iterator(path)) {
        if (e.is_directory())
            fs::permissions(e.path(), folder);
        else
            fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    }
}

std::vector<std::string> FilesUnder(const std::string& path) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path().string());
    return files;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool HoldsSecret(const std::string& haystack, const std::string& secret) {
    if (haystack.find(secret) != std::string::npos) return true;
    std::string utf16;
    for (char c : secret) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    return haystack.find(utf16) != std::string::npos;
}

Child::Child(const ChildOptions& o) {
    dir_ = o.asNobody ? PublicTempDir("velm-run") : MakeTempDir("velm-run");
    outPath_ = dir_ + "/stdout";
    errPath_ = dir_ + "/stderr";
    const std::string inPath = dir_ + "/stdin";
    WriteFile(inPath, o.stdinText);
    workDir_ = o.workDir;
    if (workDir_.empty()) {
        workDir_ = o.asNobody ? PublicTempDir("velm-cwd") : MakeTempDir("velm-cwd");
        ownWorkDir_ = true;
    }
    if (o.asNobody) {
        OpenToAll(dir_);
        OpenToAll(workDir_);
        ::chmod(dir_.c_str(), 0777);
        ::chmod(workDir_.c_str(), 0777);
    }

    const std::string program = o.program.empty() ? SetupPath() : o.program;
    std::vector<std::string> argv;
    if (o.asNobody) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    argv.push_back(program);
    argv.insert(argv.end(), o.args.begin(), o.args.end());

    std::vector<std::string> given = o.env;
    // The program's own temporary files go where "nobody" can write them.
    if (o.asNobody) given.push_back("TMPDIR=" + dir_);
    std::vector<std::string> env = Environment(given);

    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(e.data());
    ev.push_back(nullptr);

    int slave = -1;
    if (o.onTerminal && ::openpty(&terminal_, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed: " + std::string(std::strerror(errno)));

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setsid();  // a session of its own: no controlling terminal but the one given below
        if (o.onTerminal) {
            ::ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
            ::close(slave);
            ::close(terminal_);
        } else {
            const int in = ::open(inPath.c_str(), O_RDONLY);
            const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
        }
        if (::chdir(workDir_.c_str()) != 0) _exit(126);
        // Traced, the child stops at each successful exec, so the parent can read the program's
        // command line before the program runs, however soon it ends.
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execvpe(av[0], av.data(), ev.data());
        _exit(127);
    }
    if (slave >= 0) ::close(slave);  // the terminal ends (reads fail) once the child's side is closed
    // Held at each exec (setpriv's, then the program's) until the program itself has started.
    for (int execs = 0; execs < 4; ++execs) {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) break;
        if (!WIFSTOPPED(status)) {
            reaped_ = true;
            reapedStatus_ = status;
            return;
        }
        if (WSTOPSIG(status) != SIGTRAP) {
            // Some other signal arrived before the program started: deliver it and go on waiting.
            ::ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(intptr_t(WSTOPSIG(status))));
            continue;
        }
        const std::string cmd = Cmdline(pid_);
        if (cmd.rfind(program, 0) == 0 || execs == 3) {
            startCmdline_ = cmd;
            ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
            return;
        }
        ::ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
    }
    ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
}

Child::~Child() {
    if (!done_ && !reaped_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    if (terminal_ >= 0) ::close(terminal_);
    RemoveTree(dir_);
    if (ownWorkDir_) RemoveTree(workDir_);
}

void Child::signal(int sig) {
    if (!done_ && !reaped_) ::kill(pid_, sig);
}

std::string Child::errSoFar() const { return ReadText(errPath_); }

RunResult Child::wait(double bound, const std::function<void()>& onTick) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    RunResult r;
    int status = 0;
    if (!startCmdline_.empty()) r.cmdlines.push_back(startCmdline_);
    if (reaped_) {
        status = reapedStatus_;
        r.ended = true;
    }
    while (!r.ended && !done_) {
        const std::string cmd = Cmdline(pid_);
        if (!cmd.empty() && (r.cmdlines.empty() || r.cmdlines.back() != cmd)) r.cmdlines.push_back(cmd);
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            r.ended = true;
            break;
        }
        if (std::chrono::duration<double>(Clock::now() - start).count() > bound) {
            ::kill(-pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
        if (onTick) onTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done_ = true;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.ended) r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.out = ReadText(outPath_);
    r.err = ReadText(errPath_);
    return r;
}

Child StartSetup(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& stdinText) {
    ChildOptions o;
    o.args = args;
    o.env = env;
    o.stdinText = stdinText;
    return Child(o);
}

RunResult RunSetup(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& stdinText) {
    return StartSetup(args, env, stdinText).wait();
}

}  // namespace harness
