// The server a test talks to. Normally a private SQL Server stand-in started for the test: a fresh
// data folder, a logins file with throwaway passwords, port 0, and (optionally) a trace of every
// request it received. When the environment names a real server (VELM_TEST_SERVER "HOST,PORT",
// VELM_TEST_USER, VELM_TEST_PASSWORD_FILE), nothing is started: the same object names that server,
// and every database made through TestDatabaseName() is dropped when the last such object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace harness {

struct StandinOptions {
    // SQL logins the stand-in accepts; when empty, one login "sa" with a random password.
    std::vector<std::pair<std::string, std::string>> logins;
    // Server roles of logins given above, by user name: "sysadmin", "dbcreator" or "public"
    // (written as the logins file's third field); a login not named here is sysadmin.
    std::vector<std::pair<std::string, std::string>> roles;
    // Write a request trace (tracePath()).
    bool trace = true;
    // Physical file name reported for master's data file; empty: the stand-in's default.
    std::string masterFile;
    // Data folder to use; empty: a fresh temporary folder, removed when the harness is destroyed.
    std::string dataDir;
    // Further command-line arguments.
    std::vector<std::string> extraArgs;
    // Resource limits (RLIMIT_NOFILE, RLIMIT_AS, ...) set for the stand-in process only.
    std::vector<std::pair<int, unsigned long>> limits;
};

// Whether the tests run against a real server named by the environment. Exits with a message when
// the variables are set but unusable (one missing, a password file others may read).
bool UsesRealServer();

class Standin {
public:
    // Starts the stand-in and waits for its "listening on" line; throws std::runtime_error on failure.
    explicit Standin(StandinOptions options = {});
    // Stops the stand-in (SIGTERM, then SIGKILL after a few seconds) and removes a temporary data folder.
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    // True when this names a real server: the calls that need the stand-in itself (pid, trace, data
    // folder, stop, kill, start) then throw.
    bool real() const { return real_; }
    int port() const { return port_; }
    pid_t pid() const;
    // "127.0.0.1,PORT": the server name as a user would type it.
    std::string server() const;
    const std::string& dataDir() const;
    const std::string& tracePath() const;
    // The whole trace written so far (empty when tracing is off).
    std::string readTrace() const;
    // The login the tests use: "sa" on the stand-in, VELM_TEST_USER on a real server.
    const std::string& user() const { return user_; }
    // The password of a login given in the options (or of the default login; on a real server "sa"
    // stands for that login too).
    const std::string& password(const std::string& user = "sa") const;
    // A database a test may fill with tables of its own: master on its private stand-in, on a real
    // server a fresh one (made on first use, dropped with the others).
    const std::string& workDatabase() const;
    // An ODBC connection string for the FreeTDS driver, independent of the program's own code.
    // An empty database means workDatabase().
    std::string odbcConnectionString(const std::string& database = {}, const std::string& user = "sa") const;

    // Stops cleanly (SIGTERM) and waits; returns the exit status as waitpid reports it.
    int stop();
    // Kills at once (SIGKILL) and waits: for fault tests.
    void kill();
    // Starts again on the same data folder and the same port.
    void start();
    bool running() const { return pid_ > 0; }

private:
    void requireStandin(const char* what) const;
    std::string loginFor(const std::string& user) const;

    bool real_ = false;
    std::string host_ = "127.0.0.1";
    std::string user_ = "sa";
    mutable std::string workDatabase_;
    StandinOptions options_;
    std::string dataDir_;
    std::string loginsPath_;
    std::string tracePath_;
    std::string workDir_;
    bool ownDataDir_ = false;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A name for a new database: `fallback` on the stand-in; on a real server "velm_test_" and a random
// part unique to this process and call, dropped when the last Standin object is destroyed.
std::string TestDatabaseName(const std::string& fallback);

// Path of the stand-in executable: $VELM_STANDIN, else the one built with the project.
std::string StandinExecutable();
// A random password of letters and digits, fresh for every call.
std::string RandomPassword(size_t length = 16);
// A new empty folder under $TMPDIR (or /tmp); the caller removes it.
std::string MakeTempDir(const std::string& prefix);
// Removes a folder and everything in it.
void RemoveTree(const std::string& path);
// A TCP socket listening on a free port of 127.0.0.1; sets *port. Throws when there is none.
int ListenOnLoopback(int* port);
// A TCP port on 127.0.0.1 that nothing listens on right now.
int UnusedPort();

}  // namespace harness

// Skips the current Google Test on a real server, for what only the stand-in has (its trace, its
// process, its options, its logins file), with the reason printed.
#define VELM_SKIP_ON_REAL_SERVER(reason) \
    if (!::harness::UsesRealServer()) {  \
    } else                               \
        GTEST_SKIP() << "needs the stand-in itself: " << reason
// The same for a Qt Test.
#define VELM_QSKIP_ON_REAL_SERVER(reason)                                             \
    do {                                                                              \
        if (::harness::UsesRealServer()) QSKIP("needs the stand-in itself: " reason); \
    } while (false)
