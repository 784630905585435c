// Shared pieces of the installation tests.
#include "install_support.h"

#include "CsvText.h"
#include "DatabaseConnection.h"
#include "InstallStages.h"
#include "NewDatabase.h"
#include "misc_fn.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace install_test {

namespace fs = std::filesystem;

QString ErrorOk(const QString& text) { return QStringLiteral("error|%1|0|").arg(unsigned(MessageButton::OK)) + text; }

std::string FixtureDir(const std::string& name) { return std::string(VELM_FIXTURES_DIR) + "/" + name + "/"; }
std::string SetupPath() { return VELM_SETUP_PATH; }
std::string DistributionDir() { return std::string(VELM_DISTRIBUTION_DIR) + "/"; }

std::string CopyToTemp(const std::string& from) {
    const std::string dir = harness::MakeTempDir("velm-dist");
    for (const auto& entry : fs::directory_iterator(from))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), fs::path(dir) / entry.path().filename());
    return dir + "/";
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

QString ConnectionString(const harness::Standin& s, const QString& database) {
    return BuildConnectionString(QString::fromStdString(s.server()), database, false, QString::fromStdString(s.user()),
                                 QString::fromStdString(s.password()), true);
}

void CreateDatabase(const harness::Standin& s, const QString& name) {
    DatabaseQuery q(ConnectionString(s, QStringLiteral("master")));
    const NewDatabaseServer server = AskNewDatabaseServer(q);
    const DatabaseFolders folders = server.fileLists() ? LookupDatabaseFolders(q) : DatabaseFolders();
    q.ExecuteStatement(CreateDatabaseStatement(name, folders, server.defaultDataSizeMb(), 2));
}

QString FreshDatabaseName() {
    static std::atomic<int> n{0};
    return QString::fromStdString(
        harness::TestDatabaseName(QStringLiteral("t%1_%2").arg(::getpid()).arg(++n).toStdString()));
}

QString QueryValue(const harness::Standin& s, const QString& database, const QString& sql) {
    DatabaseQuery q(ConnectionString(s, database));
    q.OpenRowset(sql);
    if (q.atEnd()) return QStringLiteral("(no row)");
    const QString v = q.fieldIsNull(0) ? QStringLiteral("(null)") : q.fieldText(0);
    q.closeRowset();
    return v;
}

int CountRows(const harness::Standin& s, const QString& database, const QString& table) {
    return QueryValue(s, database, QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
}

void ExpectTablesHoldTheirFiles(const harness::Standin& s, const QString& database, const std::string& folder) {
    for (const TTbl_data& t : ReferenceTables) {
        QFile f(QString::fromStdString(folder) + QString::fromLatin1(t.TableName) + QStringLiteral(".csv"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << t.TableName;
        const CsvLines lines(f.readAll());
        int dataRows = 0;
        for (qsizetype i = 1; i < lines.count(); ++i) dataRows += !SplitCsvValues(lines.bytes(i)).values.isEmpty();
        EXPECT_EQ(CountRows(s, database, QString::fromLatin1(t.TableName)), dataRows) << t.TableName;
    }
}

std::string LongTable(int rows) {
    std::string text = "id,name\r\n";
    for (int i = 1; i <= rows; ++i) text += std::to_string(i) + ",row" + std::to_string(i) + "\r\n";
    return text;
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string Child::readErr() const { return ReadText(errPath); }

Child::Child(Child&& other) noexcept
    : pid(other.pid), dir(std::move(other.dir)), errPath(std::move(other.errPath)), outPath(std::move(other.outPath)) {
    other.pid = -1;
    other.dir.clear();
}

Child::~Child() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    if (!dir.empty()) harness::RemoveTree(dir);
}

int Child::wait() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1000;
}

Child StartSetup(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& stdinText) {
    return StartProgram(VELM_SETUP_PATH, args, env, stdinText);
}

Child StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& stdinText) {
    Child c;
    c.dir = harness::MakeTempDir("velm-run");
    c.errPath = c.dir + "/stderr";
    c.outPath = c.dir + "/stdout";
    const std::string inPath = c.dir + "/stdin";
    WriteFile(inPath, stdinText);

    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    std::vector<std::string> envs;
    // A variable given here replaces the inherited one of the same name (the first one is the one
    // a program reads).
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : env) replaced = replaced || given.compare(0, name.size(), name) == 0;
        if (!replaced) envs.push_back(entry);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> ev;
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, c.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A new session: no controlling terminal, so a missing password cannot be asked for.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, av[0], &fa, &attr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    c.pid = pid;
    return c;
}

RunResult RunSetup(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& stdinText) {
    return RunProgram(VELM_SETUP_PATH, args, env, stdinText);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& stdinText) {
    Child c = StartProgram(program, args, env, stdinText);
    RunResult r;
    r.exitCode = c.wait();
    r.err = ReadText(c.errPath);
    r.out = ReadText(c.outPath);
    return r;
}

bool WaitFor(const std::function<bool()>& pred, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

}  // namespace install_test
