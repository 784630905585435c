// sqlserver-standin: a SQL Server stand-in for tests and trials. It speaks TDS on 127.0.0.1 and
// keeps each database in a SQLite file under --data-dir.
#include "sql/engine.h"
#include "tds_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

const char kUsage[] =
    "usage: sqlserver-standin --data-dir DIR [--port N] [--logins FILE] [--master-file PATH] [--no-master-files]\n"
    "                         [--trace FILE] [--login-timeout SECONDS] [--statement-memory MB] [--latency MS]\n"
    "                         [--collation NAME] [--user-options N] [--deadlock-row TABLE.COLUMN=VALUE]\n"
    "  --data-dir DIR      folder of the databases (created when missing)\n"
    "  --port N            TCP port on 127.0.0.1 (default 1433, 0: any free port)\n"
    "  --logins FILE       accepted SQL logins, one 'user:password' a line\n"
    "  --master-file PATH  file name reported for master's data file\n"
    "  --no-master-files   sp_helpfile in master lists no files (to try clients' fallbacks)\n"
    "  --trace FILE        append one line per request received\n"
    "  --login-timeout SECONDS  close a connection that has not logged in by then (default 60, 0: never)\n"
    "  --statement-memory MB    memory one statement may hold in rows (default 512, 0: no limit)\n"
    "  --latency MS        hold every reply MS milliseconds before sending it (a distant server, for benchmarks)\n"
    "  --collation NAME    the server's default collation (default Cyrillic_General_CI_AS)\n"
    "  --user-options N    the server's 'user options' (0..32767): SET options every session starts with\n"
    "                      (16384 XACT_ABORT, 512 NOCOUNT, 8 ANSI_WARNINGS, 2 IMPLICIT_TRANSACTIONS, ...)\n"
    "  --deadlock-row TABLE.COLUMN=VALUE  for tests: writing such a row makes the session a deadlock victim\n";

const char kDefaultMasterFile[] =
    "C:\\Program Files\\Microsoft SQL Server\\MSSQL16.MSSQLSERVER\\MSSQL\\DATA\\master.mdf";

int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    char c = 1;
    ssize_t ignored = ::write(g_stopPipe[1], &c, 1);
    (void)ignored;
}

[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "sqlserver-standin: " << problem << "\n" << kUsage;
    std::exit(2);
}

// Reads "user:password" lines; blank lines and lines starting with '#' are skipped.
bool ReadLogins(const std::string& path, std::vector<std::pair<std::string, std::string>>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        out.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    return !in.bad();
}

// Holds an exclusive lock on the data folder for the life of the process, so that a second
// stand-in on the same folder stops before it reads or writes anything there. Locks the folder
// itself: nothing is created in it. False when another process holds the lock.
bool LockDataFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;                               // opening the engine reports why the folder cannot be used
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // kept until the process ends
    int error = errno;
    ::close(fd);
    return error != EWOULDBLOCK;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dataDir, loginsPath, tracePath, masterFile = kDefaultMasterFile, collation = "Cyrillic_General_CI_AS";
    bool hideMasterFiles = false;
    int port = 1433;
    int loginTimeout = 60;
    int latencyMs = 0;
    size_t statementMemoryMB = 512;
    int userOptions = 0;
    std::string deadlockTable, deadlockColumn, deadlockValue;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k], value;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--no-master-files") {
            hideMasterFiles = true;
            continue;
        }
        auto eq = arg.find('=');
        bool inlineValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inlineValue) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        if (arg != "--data-dir" && arg != "--port" && arg != "--logins" && arg != "--master-file" && arg != "--trace" &&
            arg != "--login-timeout" && arg != "--statement-memory" && arg != "--latency" && arg != "--collation" &&
            arg != "--user-options" && arg != "--deadlock-row")
            Usage("unknown option '" + arg + "'");
        if (!inlineValue) {
            if (k + 1 >= argc) Usage("option " + arg + " needs a value");
            value = argv[++k];
        }
        if (arg == "--data-dir")
            dataDir = value;
        else if (arg == "--logins")
            loginsPath = value;
        else if (arg == "--trace")
            tracePath = value;
        else if (arg == "--master-file")
            masterFile = value;
        else if (arg == "--collation")
            collation = value;
        else if (arg == "--deadlock-row") {
            auto dot = value.find('.'), is = value.find('=');
            if (dot == std::string::npos || is == std::string::npos || dot == 0 || dot + 1 >= is)
                Usage("bad deadlock row '" + value + "' (TABLE.COLUMN=VALUE)");
            deadlockTable = value.substr(0, dot);
            deadlockColumn = value.substr(dot + 1, is - dot - 1);
            deadlockValue = value.substr(is + 1);
        } else {
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            bool bad = value.empty() || *end || n < 0;
            if (arg == "--port") {
                if (bad || n > 65535) Usage("bad port '" + value + "'");
                port = int(n);
            } else if (arg == "--login-timeout") {
                if (bad || n > 86400) Usage("bad login time-out '" + value + "'");
                loginTimeout = int(n);
            } else if (arg == "--latency") {
                if (bad || n > 60000) Usage("bad latency '" + value + "'");
                latencyMs = int(n);
            } else if (arg == "--user-options") {
                if (bad || n > 32767) Usage("bad user options '" + value + "' (0..32767)");
                userOptions = int(n);
            } else {
                if (bad || n > (1L << 30)) Usage("bad statement memory '" + value + "'");
                statementMemoryMB = size_t(n);
            }
        }
    }
    if (dataDir.empty()) Usage("--data-dir is required");
    if (!LockDataFolder(dataDir)) Usage("the data folder " + dataDir + " is already served by another stand-in");

    ::signal(SIGPIPE, SIG_IGN);

    standin::tds::ServerContext ctx;
    if (!loginsPath.empty() && !ReadLogins(loginsPath, ctx.logins)) Usage("cannot read the logins file " + loginsPath);

    std::unique_ptr<standin::tds::Trace> trace;
    std::unique_ptr<standin::Engine> engine;
    try {
        if (!tracePath.empty()) trace = std::make_unique<standin::tds::Trace>(tracePath);
        engine = standin::Engine::open(dataDir, masterFile);
        if (!engine->setServerCollation(collation)) Usage("unknown collation '" + collation + "'");
        engine->setMasterFilesHidden(hideMasterFiles);
        engine->setStatementMemoryLimit(statementMemoryMB << 20);
        engine->setUserOptions(userOptions);
        if (!deadlockTable.empty()) engine->setDeadlockRow(deadlockTable, deadlockColumn, deadlockValue);
    } catch (const std::exception& e) {
        Usage(e.what());
    }
    ctx.engine = engine.get();
    ctx.trace = trace.get();
    ctx.loginTimeoutSeconds = loginTimeout;
    ctx.latencyMs = latencyMs;
    char host[256] = {};
    ctx.serverName = ::gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "localhost";

    if (::pipe2(g_stopPipe, O_CLOEXEC) != 0) {
        std::perror("sqlserver-standin: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    standin::tds::Server server(ctx);
    try {
        server.listen(port);
    } catch (const std::exception& e) {
        Usage(e.what());
    }
    std::printf("listening on 127.0.0.1:%d\n", server.port());
    std::fflush(stdout);
    server.serve(g_stopPipe[0]);
    engine.reset();  // closes the databases before exit
    return 0;
}
