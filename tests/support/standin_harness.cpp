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

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace harness {

namespace {

// The real server named by the environment.
struct RealServer {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
};

[[noreturn]] void Refuse(const std::string& why) {
    std::cerr << "velm tests: " << why << std::endl;
    std::exit(2);
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Reads the password file, refusing one that is not a regular file of ours closed to everyone else.
std::string ReadPasswordFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) Refuse("cannot open VELM_TEST_PASSWORD_FILE " + path + ": " + strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Refuse("VELM_TEST_PASSWORD_FILE " + path + " is not a regular file");
    }
    if (st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        Refuse("VELM_TEST_PASSWORD_FILE " + path + " must be owned by you and readable only by you (chmod 600 " + path +
               "); refused");
    }
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) Refuse("VELM_TEST_PASSWORD_FILE " + path + " is empty");
    return text;
}

// The real server from the environment, read once; null when none is named.
const RealServer* TheRealServer() {
    static const RealServer* server = []() -> const RealServer* {
        const std::string name = Env("VELM_TEST_SERVER"), user = Env("VELM_TEST_USER"),
                          file = Env("VELM_TEST_PASSWORD_FILE");
        if (name.empty() && user.empty() && file.empty()) return nullptr;
        if (name.empty() || user.empty() || file.empty())
            Refuse("VELM_TEST_SERVER, VELM_TEST_USER and VELM_TEST_PASSWORD_FILE go together; set all three or none");
        auto* s = new RealServer;
        const auto comma = name.rfind(',');
        s->host = name.substr(0, comma);
        s->port = comma == std::string::npos ? 1433 : std::atoi(name.c_str() + comma + 1);
        if (s->host.empty() || s->port <= 0 || s->port > 65535)
            Refuse("VELM_TEST_SERVER must be HOST,PORT; got '" + name + "'");
        s->user = user;
        s->password = ReadPasswordFile(file);
        std::cerr << "velm tests: test server " << s->host << ',' << s->port << " (VELM_TEST_SERVER), login " << s->user
                  << "; no stand-in is started" << std::endl;
        return s;
    }();
    return server;
}

// "{...}" with '}' doubled: an ODBC connection-string value that may hold any character.
std::string Braced(const std::string& v) {
    std::string out = "{";
    for (char c : v) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

std::string OdbcConnection(const std::string& host, int port, const std::string& user, const std::string& password,
                           const std::string& database) {
    const std::string driver = Env("VELM_ODBC_DRIVER");
    return "DRIVER={" + (driver.empty() ? std::string("FreeTDS") : driver) + "};SERVER=" + host +
           ";PORT=" + std::to_string(port) + ";TDS_Version=7.4;UID=" + Braced(user) + ";PWD=" + Braced(password) +
           ";DATABASE=" + Braced(database) + ";ClientCharset=UTF-8";
}

// Runs statements on the real server's master; returns the first column of every row of the last
// one. Throws with the server's text on failure.
std::vector<std::string> OnMaster(const std::vector<std::string>& statements, bool ignoreErrors = false) {
    const RealServer& r = *TheRealServer();
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    std::vector<std::string> rows;
    std::string error;
    auto fail = [&](SQLSMALLINT type, SQLHANDLE h, const std::string& what) {
        SQLCHAR state[6] = {}, text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLGetDiagRecA(type, h, 1, state, &native, text, sizeof text, &len);
        error = what + ": " + reinterpret_cast<char*>(text);
    };
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string cs = OdbcConnection(r.host, r.port, r.user, r.password, "master");
    if (!SQL_SUCCEEDED(SQLDriverConnectA(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0,
                                         nullptr, SQL_DRIVER_NOPROMPT))) {
        fail(SQL_HANDLE_DBC, dbc, "cannot connect to the test server");
    } else {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        for (const std::string& sql : statements) {
            rows.clear();
            SQLFreeStmt(st, SQL_CLOSE);
            std::string text = sql;
            const SQLRETURN rc = SQLExecDirectA(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
            if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {  // a statement without rows may answer SQL_NO_DATA
                if (ignoreErrors) continue;
                fail(SQL_HANDLE_STMT, st, sql);
                break;
            }
            SQLSMALLINT columns = 0;
            SQLNumResultCols(st, &columns);
            while (columns > 0 && SQL_SUCCEEDED(SQLFetch(st))) {
                char value[512] = {};
                SQLLEN got = 0;
                SQLGetData(st, 1, SQL_C_CHAR, value, sizeof value, &got);
                rows.emplace_back(got == SQL_NULL_DATA ? "" : value);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (!error.empty()) throw std::runtime_error(error);
    return rows;
}

// "velm_test_" and a random part fixed for this process: every test database of the process
// starts with it, so that the cleanup drops those and nothing else. With a number of up to three
// digits after it, a name fits the 20 characters the new-database dialog takes.
const std::string& DatabasePrefix() {
    static const std::string prefix = [] {
        std::string p = RandomPassword(6);
        for (char& c : p) c = char(std::tolower(static_cast<unsigned char>(c)));
        return "velm_test_" + p + "_";
    }();
    return prefix;
}

std::mutex liveMutex;
int liveObjects = 0;

// Drops every database of this process on the real server; reports, never throws.
void DropTestDatabases() {
    try {
        for (const std::string& name : OnMaster({"SELECT name FROM sys.databases ORDER BY name"})) {
            if (name.rfind(DatabasePrefix(), 0) != 0) continue;
            const std::string quoted = "[" + name + "]";  // the name is ours: letters, digits, '_'
            OnMaster({"ALTER DATABASE " + quoted + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE"}, true);
            OnMaster({"DROP DATABASE " + quoted});
        }
    } catch (const std::exception& e) {
        std::cerr << "velm tests: could not drop the test databases " << DatabasePrefix() << "*: " << e.what()
                  << std::endl;
    }
}

}  // namespace

bool UsesRealServer() { return TheRealServer() != nullptr; }

std::string TestDatabaseName(const std::string& fallback) {
    if (!UsesRealServer()) return fallback;
    static std::atomic<int> n{0};
    return DatabasePrefix() + std::to_string(++n);
}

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

int ListenOnLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

int UnusedPort() {
    int port = 0;
    close(ListenOnLoopback(&port));
    return port;
}

Standin::Standin(StandinOptions options) : options_(std::move(options)) {
    if (const RealServer* r = TheRealServer()) {
        if (!options_.logins.empty() || !options_.roles.empty() || !options_.masterFile.empty() ||
            !options_.dataDir.empty() || !options_.extraArgs.empty() || !options_.limits.empty())
            throw std::runtime_error("this test sets the stand-in's own options; it must skip on a real server");
        real_ = true;
        host_ = r->host;
        port_ = r->port;
        user_ = r->user;
        std::lock_guard<std::mutex> lock(liveMutex);
        ++liveObjects;
        return;
    }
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
        for (const auto& [user, password] : options_.logins) {
            out << user << ':' << password;
            for (const auto& [named, role] : options_.roles)
                if (named == user) out << ':' << role;
            out << '\n';
        }
    }
    ::chmod(loginsPath_.c_str(), 0600);
    if (options_.trace) tracePath_ = workDir_ + "/trace.log";
    start();
}

Standin::~Standin() {
    if (real_) {
        std::lock_guard<std::mutex> lock(liveMutex);
        if (--liveObjects == 0) DropTestDatabases();
        return;
    }
    if (running()) stop();
    RemoveTree(workDir_);  // holds the default data folder too
}

std::string Standin::server() const { return host_ + "," + std::to_string(port_); }

void Standin::requireStandin(const char* what) const {
    if (real_) throw std::runtime_error(std::string("the test server is a real server: it has no ") + what);
}

pid_t Standin::pid() const {
    requireStandin("stand-in process");
    return pid_;
}

const std::string& Standin::dataDir() const {
    requireStandin("stand-in data folder");
    return dataDir_;
}

const std::string& Standin::tracePath() const {
    requireStandin("request trace");
    return tracePath_;
}

const std::string& Standin::workDatabase() const {
    if (workDatabase_.empty()) {
        if (real_) {
            const std::string name = TestDatabaseName("master");
            OnMaster({"CREATE DATABASE [" + name + "]"});
            workDatabase_ = name;
        } else {
            workDatabase_ = "master";
        }
    }
    return workDatabase_;
}

std::string Standin::loginFor(const std::string& user) const { return real_ && user == "sa" ? user_ : user; }

std::string Standin::readTrace() const {
    requireStandin("request trace");
    if (tracePath_.empty()) return {};
    std::ifstream in(tracePath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string& Standin::password(const std::string& user) const {
    if (real_) {
        if (loginFor(user) != user_) throw std::runtime_error("a real test server has one login: " + user_);
        return TheRealServer()->password;
    }
    for (const auto& [u, p] : options_.logins)
        if (u == user) return p;
    throw std::runtime_error("no such login in the harness: " + user);
}

std::string Standin::odbcConnectionString(const std::string& database, const std::string& user) const {
    return OdbcConnection(host_, port_, loginFor(user), password(user), database.empty() ? workDatabase() : database);
}

void Standin::start() {
    requireStandin("stand-in process to start");
    if (running()) throw std::runtime_error("the stand-in is already running");
    std::vector<std::string> args = {
        StandinExecutable(), "--data-dir", dataDir_, "--port", std::to_string(port_ ? port_ : 0),
        "--logins",          loginsPath_};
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
        // A process group of its own, tied to the rest of the session only through this test.
        // Tests stop the stand-in (SIGSTOP) to make a silent server, and the kernel ends a stopped
        // process with SIGHUP when its group loses its last parent outside the group: in the test's
        // own group that happens when the shell that started the suite ends first (a suite run in
        // the background), and the stand-in died in the middle of the test.
        setpgid(0, 0);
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
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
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
    requireStandin("stand-in process to stop");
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
    requireStandin("stand-in process to kill");
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace harness
