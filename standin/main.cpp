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
#include <vector>

namespace {

const char kUsage[] =
    "usage: sqlserver-standin --data-dir DIR [--port N] [--logins FILE] [--master-file PATH] [--no-master-files]\n"
    "                         [--trace FILE] [--login-timeout SECONDS] [--statement-memory MB] [--latency MS]\n"
    "                         [--collation NAME] [--user-options N] [--deadlock-row TABLE.COLUMN=VALUE]\n"
    "                         [--tls-cert FILE --tls-key FILE [--force-encryption]]\n"
    "                         [--model-size MB[,LOGMB]] [--default-data-path PATH]\n"
    "                         [--default-log-path PATH] [--edition NAME]\n"
    "                         [--keytab FILE] [--windows-login PRINCIPAL[:ROLE]]...\n"
    "  --data-dir DIR      folder of the databases (created when missing)\n"
    "  --port N            TCP port on 127.0.0.1 (default 1433, 0: any free port)\n"
    "  --logins FILE       accepted SQL logins, one 'user:password[:sysadmin|dbcreator|public]' a line\n"
    "  --master-file PATH  file name reported for master's data file\n"
    "  --no-master-files   sp_helpfile in master lists no files (to try clients' fallbacks)\n"
    "  --trace FILE        append one line per request received\n"
    "  --login-timeout SECONDS  close a connection that has not logged in by then (default 60, 0: never)\n"
    "  --statement-memory MB    memory one statement may hold in rows (default 512, 0: no limit)\n"
    "  --latency MS        hold every reply MS milliseconds before sending it (a distant server, for benchmarks)\n"
    "  --collation NAME    the server's default collation (default Cyrillic_General_CI_AS)\n"
    "  --user-options N    the server's 'user options' (0..32767): SET options every session starts with\n"
    "                      (16384 XACT_ABORT, 512 NOCOUNT, 8 ANSI_WARNINGS, 2 IMPLICIT_TRANSACTIONS, ...)\n"
    "  --deadlock-row TABLE.COLUMN=VALUE  for tests: writing such a row makes the session a deadlock victim\n"
    "  --tls-cert FILE     PEM certificate (chain) of the server: encryption is offered\n"
    "  --tls-key FILE      PEM private key of that certificate\n"
    "  --force-encryption  refuse clients that do not encrypt (needs --tls-cert)\n"
    // the shape of the server being played: model's sizes, default folders
    "  --model-size MB[,LOGMB]  sizes of model's data and log files (default 8,8)\n"
    "  --default-data-path PATH  folder of new databases' data files (default: master's folder)\n"
    "  --default-log-path PATH   folder of new databases' log files (default: master's folder)\n"
    "  --edition NAME      developer (default), enterprise, standard, express, azure-sql-database,\n"
    "                      managed-instance\n"
    // integrated (Windows) logins, checked by GSSAPI
    "  --keytab FILE       keytab of the server's service principals (MSSQLSvc/HOST:PORT): integrated logins\n"
    "                      are accepted\n"
    "  --windows-login PRINCIPAL[:ROLE]  a Windows login (user@REALM) the server knows; ROLE sysadmin (default),\n"
    "                      dbcreator or public; repeatable\n";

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

// Reads "user:password[:role]" lines; blank lines and lines starting with '#' are skipped. The
// role is the text after the last ':' when it names one (sysadmin, dbcreator, public), so that a
// password may hold ':' itself; without one the login is sysadmin.
bool ReadLogins(const std::string& path, std::vector<std::pair<std::string, std::string>>& out,
                std::vector<std::pair<std::string, standin::ServerRole>>& roles) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        std::string user = line.substr(0, colon), password = line.substr(colon + 1);
        standin::ServerRole role = standin::ServerRole::SysAdmin;
        auto last = password.rfind(':');
        if (last != std::string::npos) {
            std::string named = password.substr(last + 1);
            bool isRole = true;
            if (named == "sysadmin")
                role = standin::ServerRole::SysAdmin;
            else if (named == "dbcreator")
                role = standin::ServerRole::DbCreator;
            else if (named == "public")
                role = standin::ServerRole::Public;
            else
                isRole = false;
            if (isRole) password.resize(last);
        }
        out.emplace_back(user, password);
        roles.emplace_back(user, role);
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

// What the stand-in plays beyond its defaults: model's file sizes, the default folders, the edition.
struct ServerShape {
    int64_t modelDataKB = 8192, modelLogKB = 8192;
    std::string dataPath, logPath;
    standin::Edition edition = standin::Edition::Developer;
};

// A folder as SERVERPROPERTY reports it: ending in its separator.
std::string FolderWithSeparator(std::string path) {
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += path.find('\\') != std::string::npos ? '\\' : '/';
    return path;
}

// Takes one option of the server's shape; false when arg is not one of them.
bool ShapeOption(const std::string& arg, const std::string& value, ServerShape& shape) {
    if (arg == "--model-size") {
        auto mb = [&](const std::string& text) {
            char* end = nullptr;
            long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end || n < 1 || n > 1048576) Usage("bad model size '" + value + "'");
            return int64_t(n) * 1024;
        };
        size_t comma = value.find(',');
        shape.modelDataKB = mb(value.substr(0, comma));
        shape.modelLogKB = comma == std::string::npos ? shape.modelDataKB : mb(value.substr(comma + 1));
    } else if (arg == "--edition") {
        static const std::pair<const char*, standin::Edition> kNames[] = {
            {"developer", standin::Edition::Developer},
            {"enterprise", standin::Edition::Enterprise},
            {"standard", standin::Edition::Standard},
            {"express", standin::Edition::Express},
            {"azure-sql-database", standin::Edition::SqlDatabase},
            {"managed-instance", standin::Edition::ManagedInstance}};
        bool found = false;
        for (auto& [name, edition] : kNames)
            if (value == name) {
                shape.edition = edition;
                found = true;
            }
        if (!found) Usage("unknown edition '" + value + "'");
    } else if (arg == "--default-data-path" || arg == "--default-log-path") {
        if (value.empty()) Usage("option " + arg + " needs a folder");
        (arg == "--default-data-path" ? shape.dataPath : shape.logPath) = FolderWithSeparator(value);
    } else {
        return false;
    }
    return true;
}

bool IsShapeOption(const std::string& arg) {
    return arg == "--model-size" || arg == "--default-data-path" || arg == "--default-log-path" || arg == "--edition";
}

}  // namespace

int main(int argc, char** argv) {
    std::string dataDir, loginsPath, tracePath, masterFile = kDefaultMasterFile, collation = "Cyrillic_General_CI_AS";
    bool hideMasterFiles = false;
    std::string tlsCert, tlsKey;
    bool forceEncryption = false;
    int port = 1433;
    int loginTimeout = 60;
    int latencyMs = 0;
    size_t statementMemoryMB = 512;
    int userOptions = 0;
    std::string deadlockTable, deadlockColumn, deadlockValue;
    ServerShape shape;
    std::string keytab;
    std::vector<standin::tds::WindowsLogin> windowsLogins;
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
        if (arg == "--force-encryption") {
            forceEncryption = true;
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
            arg != "--user-options" && arg != "--deadlock-row" && arg != "--tls-cert" && arg != "--tls-key" &&
            arg != "--keytab" && arg != "--windows-login" && !IsShapeOption(arg))
            Usage("unknown option '" + arg + "'");
        if (!inlineValue) {
            if (k + 1 >= argc) Usage("option " + arg + " needs a value");
            value = argv[++k];
        }
        if (ShapeOption(arg, value, shape)) continue;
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
        else if (arg == "--tls-cert")
            tlsCert = value;
        else if (arg == "--tls-key")
            tlsKey = value;
        else if (arg == "--keytab")
            keytab = value;
        else if (arg == "--windows-login") {
            standin::tds::WindowsLogin login;
            auto colon = value.rfind(':');
            login.principal = value.substr(0, colon);
            const std::string role = colon == std::string::npos ? "sysadmin" : value.substr(colon + 1);
            if (login.principal.empty() || login.principal.find('@') == std::string::npos)
                Usage("bad Windows login '" + value + "' (user@REALM[:ROLE])");
            if (role == "sysadmin")
                login.role = standin::ServerRole::SysAdmin;
            else if (role == "dbcreator")
                login.role = standin::ServerRole::DbCreator;
            else if (role == "public")
                login.role = standin::ServerRole::Public;
            else
                Usage("unknown server role '" + role + "' (sysadmin, dbcreator, public)");
            windowsLogins.push_back(login);
        } else if (arg == "--deadlock-row") {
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
    if (tlsCert.empty() != tlsKey.empty()) Usage("--tls-cert and --tls-key go together");
    if (forceEncryption && tlsCert.empty()) Usage("--force-encryption needs --tls-cert and --tls-key");
    if (!windowsLogins.empty() && keytab.empty()) Usage("--windows-login needs --keytab");
    if (!LockDataFolder(dataDir)) Usage("the data folder " + dataDir + " is already served by another stand-in");

    ::signal(SIGPIPE, SIG_IGN);

    standin::tds::ServerContext ctx;
    if (!loginsPath.empty() && !ReadLogins(loginsPath, ctx.logins, ctx.roles))
        Usage("cannot read the logins file " + loginsPath);

    std::unique_ptr<standin::tds::Trace> trace;
    std::unique_ptr<standin::Engine> engine;
    std::unique_ptr<standin::tds::TlsServerContext> tls;
    try {
        if (!tlsCert.empty()) tls = std::make_unique<standin::tds::TlsServerContext>(tlsCert, tlsKey);
        if (!tracePath.empty()) trace = std::make_unique<standin::tds::Trace>(tracePath);
        engine = standin::Engine::open(dataDir, masterFile);
        if (!engine->setServerCollation(collation)) Usage("unknown collation '" + collation + "'");
        engine->setMasterFilesHidden(hideMasterFiles);
        engine->setStatementMemoryLimit(statementMemoryMB << 20);
        engine->setUserOptions(userOptions);
        if (!deadlockTable.empty()) engine->setDeadlockRow(deadlockTable, deadlockColumn, deadlockValue);
        engine->setModelSize(shape.modelDataKB, shape.modelLogKB);
        engine->setDefaultPaths(shape.dataPath, shape.logPath);
        engine->setEdition(shape.edition);
        // the server roles of SQL and Windows logins alike (IS_SRVROLEMEMBER, sys.server_principals)
        std::vector<std::pair<std::string, standin::ServerRole>> roles = ctx.roles;
        for (const auto& login : windowsLogins) roles.emplace_back(login.principal, login.role);
        engine->setLoginRoles(roles);
    } catch (const std::exception& e) {
        Usage(e.what());
    }
    ctx.engine = engine.get();
    ctx.trace = trace.get();
    ctx.loginTimeoutSeconds = loginTimeout;
    ctx.latencyMs = latencyMs;
    ctx.tls = tls.get();
    ctx.forceEncryption = forceEncryption;
    if (!keytab.empty()) {
        std::string problem;
        if (!standin::tds::UseServiceKeytab(keytab, &problem)) Usage(problem);
        ctx.integratedLogins = true;
        ctx.windowsLogins = windowsLogins;
    }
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
