// Starts and stops a private SQL Server stand-in for one test: a fresh data folder, a logins file
// with throwaway passwords, port 0, and (optionally) a trace of every request it received.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace harness {

struct StandinOptions {
    // SQL logins the stand-in accepts; when empty, one login "sa" with a random password.
    std::vector<std::pair<std::string, std::string>> logins;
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

class Standin {
public:
    // Starts the stand-in and waits for its "listening on" line; throws std::runtime_error on failure.
    explicit Standin(StandinOptions options = {});
    // Stops the stand-in (SIGTERM, then SIGKILL after a few seconds) and removes a temporary data folder.
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "127.0.0.1,PORT": the server name as a user would type it.
    std::string server() const;
    const std::string& dataDir() const { return dataDir_; }
    const std::string& tracePath() const { return tracePath_; }
    // The whole trace written so far (empty when tracing is off).
    std::string readTrace() const;
    // The password of a login given in the options (or of the default "sa").
    const std::string& password(const std::string& user = "sa") const;
    // An ODBC connection string for the FreeTDS driver, independent of the program's own code.
    std::string odbcConnectionString(const std::string& database = "master",
                                     const std::string& user = "sa") const;

    // Stops cleanly (SIGTERM) and waits; returns the exit status as waitpid reports it.
    int stop();
    // Kills at once (SIGKILL) and waits: for fault tests.
    void kill();
    // Starts again on the same data folder and the same port.
    void start();
    bool running() const { return pid_ > 0; }

private:
    StandinOptions options_;
    std::string dataDir_;
    std::string loginsPath_;
    std::string tracePath_;
    std::string workDir_;
    bool ownDataDir_ = false;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Path of the stand-in executable: $VELM_STANDIN, else the one built with the project.
std::string StandinExecutable();
// A random password of letters and digits, fresh for every call.
std::string RandomPassword(size_t length = 16);
// A new empty folder under $TMPDIR (or /tmp); the caller removes it.
std::string MakeTempDir(const std::string& prefix);
// Removes a folder and everything in it.
void RemoveTree(const std::string& path);
// A TCP port on 127.0.0.1 that nothing listens on right now.
int UnusedPort();

}  // namespace harness
