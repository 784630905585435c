#include "standin_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace harness {

std::string StandinExecutable() {
    if (const char* env = std::getenv("VELM_STANDIN"); env && *env) return env;
#ifdef VELM_STANDIN_PATH
    return VELM_STANDIN_PATH;
#else
    return "sqlserver-standin";
#endif
}

std::string RandomPassword(size_t length) {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    std::string s;
    for (size_t i = 0; i < length; ++i) s += alphabet[pick(rd)];
    return s;
}

std::string MakeTempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
    return buf.data();
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

namespace {

// The installation logs of the program under test go to a folder of this test process, removed at
// its end, never into the user's own state folder, also when the test is started without ctest.
struct TestStateHome {
    std::string path = MakeTempDir("velm-state");
    TestStateHome() { ::setenv("XDG_STATE_HOME", path.c_str(), 1); }
    ~TestStateHome() { RemoveTree(path); }
} testStateHome;

}  // namespace

int UnusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    int port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

Standin::Standin(StandinOptions options) : options_(std::move(options)) {
    workDir_ = MakeTempDir("velm-standin");
    if (options_.dataDir.empty()) {
        dataDir_ = workDir_ + "/data";
        ownDataDir_ = true;
    } else {
        dataDir_ = options_.dataDir;
    }
    if (options_.logins.empty()) options_.logins.emplace_back("sa", RandomPassword());
    loginsPath_ = workDir_ + "/logins";
    {
        std::ofstream out(loginsPath_);
        for (const auto& [user, password] : options_.logins) out << user << ':' << password << '\n';
    }
    ::chmod(loginsPath_.c_str(), 0600);
    if (options_.trace) tracePath_ = workDir_ + "/trace.log";
    start();
}

Standin::~Standin() {
    if (running()) stop();
    RemoveTree(workDir_);  // holds the default data folder too
}

std::string Standin::server() const { return "127.0.0.1," + std::to_string(port_); }

std::string Standin::readTrace() const {
    if (tracePath_.empty()) return {};
    std::ifstream in(tracePath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string& Standin::password(const std::string& user) const {
    for (const auto& [u, p] : options_.logins)
        if (u == user) return p;
    throw std::runtime_error("no such login in the harness: " + user);
}

std::string Standin::odbcConnectionString(const std::string& database, const std::string& user) const {
    const char* driver = std::getenv("VELM_ODBC_DRIVER");
    return "DRIVER={" + std::string(driver && *driver ? driver : "FreeTDS") +
           "};SERVER=127.0.0.1;PORT=" + std::to_string(port_) + ";TDS_Version=7.4;UID={" + user +
           "};PWD={" + password(user) + "};DATABASE={" + database + "};ClientCharset=UTF-8";
}

void Standin::start() {
    if (running()) throw std::runtime_error("the stand-in is already running");
    std::vector<std::string> args = {StandinExecutable(), "--data-dir", dataDir_,
                                     "--port", std::to_string(port_ ? port_ : 0),
                                     "--logins", loginsPath_};
    if (!tracePath_.empty()) args.insert(args.end(), {"--trace", tracePath_});
    if (!options_.masterFile.empty()) args.insert(args.end(), {"--master-file", options_.masterFile});
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A test that crashes must not leave its stand-in behind: an orphan would keep the test's
        // output pipe open and make ctest wait for it until the time-out.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(out[1], STDOUT_FILENO);
        for (auto [resource, value] : options_.limits) {
            rlimit limit{rlim_t(value), rlim_t(value)};
            if (setrlimit(resource, &limit) != 0) _exit(127);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    pid_ = pid;

    // Wait for "listening on 127.0.0.1:PORT" (at most 10 s).
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    close(out[0]);  // later output goes nowhere; the stand-in prints only this line
    const std::string prefix = "listening on 127.0.0.1:";
    auto at = line.find(prefix);
    if (at == std::string::npos) {
        kill();
        throw std::runtime_error("the stand-in did not start: " + args[0] + " printed '" + line + "'");
    }
    port_ = std::atoi(line.c_str() + at + prefix.size());
}

int Standin::stop() {
    if (!running()) return 0;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {  // up to 5 s
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        usleep(50 * 1000);
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

void Standin::kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace harness
