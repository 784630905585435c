#include "run_support.h"

#include "standin_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace runsupport {

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string Cmdline(pid_t pid) {
    std::string s = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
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
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const auto& e : fs::recursive_directory_iterator(path)) {
        if (e.is_directory())
            fs::permissions(e.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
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

std::string ReadFile(const std::string& path) {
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

Child::Child(const Options& o) {
    dir_ = o.asNobody ? PublicTempDir("velm-run") : harness::MakeTempDir("velm-run");
    outPath_ = dir_ + "/stdout";
    errPath_ = dir_ + "/stderr";
    const std::string inPath = dir_ + "/stdin";
    WriteText(inPath, o.stdinText);
    workDir_ = o.workDir;
    if (workDir_.empty()) {
        workDir_ = o.asNobody ? PublicTempDir("velm-cwd") : harness::MakeTempDir("velm-cwd");
        ownWorkDir_ = true;
    }
    if (o.asNobody) {
        OpenToAll(dir_);
        OpenToAll(workDir_);
        ::chmod(dir_.c_str(), 0777);
        ::chmod(workDir_.c_str(), 0777);
    }

    std::vector<std::string> argv;
    if (o.asNobody) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    argv.push_back(SetupPath());
    argv.insert(argv.end(), o.args.begin(), o.args.end());

    std::vector<std::string> given = o.env;
    // The program's own temporary files go where "nobody" can write them.
    if (o.asNobody) given.push_back("TMPDIR=" + dir_);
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

    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(e.data());
    ev.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setsid();  // no controlling terminal: a missing password is never asked for
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(workDir_.c_str()) != 0) _exit(126);
        // Traced, the child stops at each successful exec, so the parent can read the program's
        // command line before the program runs, however soon it ends.
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execvpe(av[0], av.data(), ev.data());
        _exit(127);
    }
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
        if (cmd.rfind(SetupPath(), 0) == 0 || execs == 3) {
            startCmdline_ = cmd;
            ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
            return;
        }
        ::ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
    }
    ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
}

Child::~Child() {
    if (!done_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    harness::RemoveTree(dir_);
    if (ownWorkDir_) harness::RemoveTree(workDir_);
}

void Child::signal(int sig) {
    if (!done_) ::kill(pid_, sig);
}

std::string Child::errSoFar() const { return ReadFile(errPath_); }

Result Child::wait(double bound, const std::function<void()>& onTick) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Result r;
    int status = 0;
    if (!startCmdline_.empty()) r.cmdlines.push_back(startCmdline_);
    if (reaped_) {
        status = reapedStatus_;
        r.ended = true;
    }
    while (!r.ended) {
        const std::string cmd = Cmdline(pid_);
        if (!cmd.empty() && (r.cmdlines.empty() || r.cmdlines.back() != cmd)) r.cmdlines.push_back(cmd);
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            r.ended = true;
            break;
        }
        if (std::chrono::duration<double>(Clock::now() - start).count() > bound) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        if (onTick) onTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done_ = true;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.ended) r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.out = ReadFile(outPath_);
    r.err = ReadFile(errPath_);
    return r;
}

}  // namespace runsupport
