// The command-line installation as users run it: build/setup as a child process.
#include "DatabaseCodePage.h"
#include "distribution_text.h"
#include "install_support.h"
#include "odbc_util.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

using namespace install_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// For the password checks, whose failure must not print the text searched (it holds the password).
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The trace line that begins with `start` (without its line end); empty when there is none.
std::string TraceLine(const std::string& trace, const std::string& start) {
    size_t at = trace.find("\n" + start);
    if (at == std::string::npos) return trace.rfind(start, 0) == 0 ? trace.substr(0, trace.find('\n')) : "";
    ++at;
    return trace.substr(at, trace.find('\n', at) - at);
}

std::string ReadProcFile(int pid, const char* name) { return ReadText("/proc/" + std::to_string(pid) + "/" + name); }

TEST(CliUsage, ExitCodesWithoutServer) {
    // clang-format off
    struct Case { const char* name; std::vector<std::string> args; int code; const char* stdoutHas; } cases[] = {
        {"help", {"--help"}, 0, "--unattended"},
        {"version", {"--version"}, 0, "3.7"},
        {"unknown option", {"--bogus"}, 2, ""},
        {"no mode", {"--server", "x"}, 2, ""},
        {"password on the command line", {"--unattended", "--server", "x", "--database", "d", "--user", "sa", "--password", "p"}, 2, ""},
        {"no server", {"--unattended", "--database", "d", "--windows-auth"}, 2, ""},
        {"both logins", {"--unattended", "--server", "x", "--database", "d", "--windows-auth", "--user", "sa"}, 2, ""},
        {"no password source, no terminal", {"--unattended", "--server", "x", "--database", "d", "--user", "sa"}, 2, ""},
        {"unset variable", {"--unattended", "--server", "x", "--database", "d", "--user", "sa", "--password-env", "VELM_NOT_SET_ANYWHERE"}, 2, ""},
        {"size out of range", {"--unattended", "--server", "x", "--database", "d", "--windows-auth", "--create-database", "--data-size", "40000"}, 2, ""},
        {"size without creation", {"--unattended", "--server", "x", "--database", "d", "--windows-auth", "--log-size", "3"}, 2, ""},
        {"server name no connection can carry", {"--unattended", "--server", "x;PORT=1", "--database", "d", "--windows-auth"}, 2, ""},
        {"both --log and --no-log", {"--unattended", "--server", "x", "--database", "d", "--windows-auth", "--log", "f", "--no-log"}, 2, ""},
        {"log of a distribution check", {"--check-distribution", "--no-log"}, 2, ""},
        {"login over 128 characters", {"--unattended", "--server", "x", "--database", "d", "--user", std::string(129, 'u'), "--password-env", "VELM_NOT_SET_ANYWHERE"}, 2, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunSetup(c.args);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.stdoutHas));
        if (c.code == 2) {
            EXPECT_FALSE(r.err.empty());
        }
    }
}

// Without a display and without --unattended the program says how to install from a terminal,
// in Russian and English, instead of Qt's abort.
TEST(CliUsage, NoDisplayPointsAtUnattended) {
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
        ::unsetenv(name);
    }
    const RunResult r = RunSetup({});
    const RunResult withSwitch = RunSetup({"/ShowExceptionInfo"});
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, "нет дисплея") && Contains(r.err, "no display")) << r.err;
    EXPECT_THAT(r.err, HasSubstr("setup --unattended"));
    EXPECT_EQ(withSwitch.exitCode, 2) << withSwitch.err;
}

TEST(CliCheck, DistributionCheckReportsWhatWouldFail) {
    const std::string good = CopyToTemp(FixtureDir("mini"));
    RunResult r = RunSetup({"--check-distribution", "--distribution", good});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("base.sql: пакетов: 21"));
    EXPECT_THAT(r.out, HasSubstr("не выполнится"));  // the text after the last separator

    WriteFile(good + "base.sql", "SELECT 1\r\nGO\r\nGO\r\n");
    WriteFile(good + "kopf.csv", "id,name\r\n1,a\r\n2,b,c\r\n3\r\n4,\"x\r\n5,e\r\n");
    std::remove((good + "users.csv").c_str());
    r = RunSetup({"--check-distribution", "--distribution", good});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    for (const char* part :
         {"пакет 2 пуст", "kopf.csv: столбцов: 2, строк: 2, с ошибками: 3", "строка 3: значений 3 больше",
          "строка 4: значений 1 меньше", "строка 5: кавычка не закрыта", "users.csv: ОШИБКА"})
        EXPECT_THAT(r.out, HasSubstr(part));
    harness::RemoveTree(good);
}

// Whatever a real run would refuse and the files alone show is reported, with exit code 1: one
// change to the mini distribution per row.
TEST(CliCheck, DistributionCheckFindsWhatARunWouldRefuse) {
    // clang-format off
    const struct {
        const char* name;
        const char* file;
        std::string bytes;
        std::vector<const char*> parts;
    } cases[] = {
        {"LF line ends", "base.sql", "SELECT 1\nGO\nSELECT 2\nGO\n",
         {"нет ни одного разделителя", "с концом строки LF вместо CR LF", "строк: 2; строки 2, 4",
          "ОШИБКА: текст после последнего разделителя не выполнится (строки 1, 3)"}},
        {"CR line ends", "base.sql", "SELECT 1\r\nGO\r\nSELECT 2\rGO\rSELECT 3\r\nGO\r\n",
         {"с концом строки CR вместо CR LF", "строки 4"}},
        {"statement after the last separator", "base.sql", "SELECT 1\r\nGO\r\n-- note\r\nCREATE TABLE t (x int)\r\n",
         {"ОШИБКА: текст после последнего разделителя не выполнится (строки 4)"}},
        {"NUL", "base.sql", std::string("SELECT 1\r\nGO\r\nSELECT '\0'\r\nGO\r\n", 30), {"строка 3: байт 0x00"}},
        {"byte 0x98 in the script", "base.sql", "SELECT 1\r\nGO\r\n\r\nSELECT '\x98'\r\nGO\r\n", {"строка 4: байт 0x98"}},
        {"byte 0x98 in a value", "kopf.csv", "id,name\r\n1,a\r\n2,b\x98\r\n",
         {"kopf.csv: ОШИБКА: строка 3: байт 0x98"}},
        {"no header", "kopf.csv", "", {"kopf.csv: ОШИБКА: файл пуст"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dist = CopyToTemp(FixtureDir("mini"));
        WriteFile(dist + c.file, c.bytes);
        const RunResult r = RunSetup({"--check-distribution", "--distribution", dist});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        for (const char* part : c.parts) EXPECT_THAT(r.out, HasSubstr(part));
        EXPECT_THAT(r.out, Not(HasSubstr("Ошибок не найдено.")));
        harness::RemoveTree(dist);
    }
    // Upper-case names as on Windows media are found; two names for one file are an error.
    const std::string dist = CopyToTemp(FixtureDir("mini"));
    ASSERT_EQ(std::rename((dist + "base.sql").c_str(), (dist + "BASE.SQL").c_str()), 0);
    ASSERT_EQ(std::rename((dist + "kopf.csv").c_str(), (dist + "KOPF.CSV").c_str()), 0);
    RunResult r = RunSetup({"--check-distribution", "--distribution", dist});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    WriteFile(dist + "Kopf.Csv", "id,name\r\n");
    r = RunSetup({"--check-distribution", "--distribution", dist});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "KOPF.CSV") && Contains(r.out, "Kopf.Csv")) << r.out;
    harness::RemoveTree(dist);
}

// Whether a message names the line (as "строка N" inside a sentence or "Строка N" opening one).
bool NamesLine(const std::string& text, int line) {
    const std::string n = std::to_string(line);
    return Contains(text, "строка " + n + ":") || Contains(text, "Строка " + n + ":");
}

class Cli : public StandinSuite {
protected:
    void SetUp() override {
        database_ = FreshDatabaseName().toStdString();
        folder_ = CopyToTemp(FixtureDir("mini"));
    }
    void TearDown() override { harness::RemoveTree(folder_); }

    std::vector<std::string> Args(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> a = {"--unattended", "--server",       standin_->server(), "--database", database_,
                                      "--user",       standin_->user(), "--distribution",   folder_};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::string Env() const { return "VELM_TEST_PW=" + standin_->password(); }
    // Build/setup with Args(more) on a new pseudo-terminal, whose other end is the Child's terminal().
    ChildOptions OnTerminal(const std::vector<std::string>& more) const {
        ChildOptions o;
        o.args = Args(more);
        o.onTerminal = true;
        return o;
    }

    std::string database_;
    std::string folder_;
};

TEST_F(Cli, CreatesDatabaseAndInstalls) {
    const RunResult r = RunSetup(Args({"--create-database", "--password-env", "VELM_TEST_PW"}), {Env()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Подключение к БД..."));
    EXPECT_THAT(r.err, HasSubstr("Установка успешно завершена!"));
    EXPECT_THAT(r.err, HasSubstr("KOPF: строк 2"));
    EXPECT_EQ(CountRows(*standin_, QString::fromStdString(database_), QStringLiteral("subj_type")), 3);
    EXPECT_FALSE(Contains(r.err, standin_->password()));
    if (!standin_->real()) {
        // The server's default is Cyrillic: the new database's statement names no collation.
        const std::string create = TraceLine(standin_->readTrace(), "BATCH CREATE DATABASE [" + database_ + "]");
        EXPECT_THAT(create, HasSubstr("LOG ON"));
        EXPECT_THAT(create, Not(HasSubstr("COLLATE")));
    }
}

TEST_F(Cli, FailuresGiveExitCodeOne) {
    // Wrong password: the connection message, nothing else.
    RunResult r = RunSetup(Args({"--password-stdin"}), {}, "wrong-" + standin_->password() + "\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("Ошибка при подключении к БД!"));
    EXPECT_THAT(r.err, Not(HasSubstr("Создание объектов БД")));

    // The database exists already: creation fails.
    CreateDatabase(*standin_, QString::fromStdString(database_));
    r = RunSetup(Args({"--create-database", "--password-env", "VELM_TEST_PW"}), {Env()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("Ошибка при создании базы данных!"));

    // A failing batch, with its details.
    WriteFile(folder_ + "base.sql", "SELEC 1\r\nGO\r\n");
    r = RunSetup(Args({"--password-env", "VELM_TEST_PW", "--show-exception-info"}), {Env()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("Ошибка при выполнении команды SQL!"));
    EXPECT_THAT(r.err, HasSubstr("SELEC 1"));
    EXPECT_THAT(r.err, Not(HasSubstr("Установка успешно завершена!")));
}

// The log goes where --log says, or nowhere with --no-log; a log that cannot be written is reported
// once and the installation goes on.
TEST_F(Cli, LogOptions) {
    const std::string state = harness::MakeTempDir("velm-state");
    const std::string stateEnv = "XDG_STATE_HOME=" + state;
    const std::string named = state + "/named.log";
    const auto fresh = [&] { database_ = FreshDatabaseName().toStdString(); };

    fresh();
    RunResult r =
        RunSetup(Args({"--create-database", "--password-env", "VELM_TEST_PW", "--log", named}), {Env(), stateEnv});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Журнал установки: " + named + "\n"));
    struct stat st {};
    ASSERT_EQ(::stat(named.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THAT(ReadText(named), HasSubstr("outcome: installed\n"));
    EXPECT_THAT(ReadText(named), HasSubstr("table kopf.csv: 2 rows | "));
    EXPECT_FALSE(std::filesystem::exists(state + "/velmira-setup"));

    fresh();
    r = RunSetup(Args({"--create-database", "--password-env", "VELM_TEST_PW", "--no-log"}), {Env(), stateEnv});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("Журнал установки")));
    EXPECT_FALSE(std::filesystem::exists(state + "/velmira-setup"));

    // A named file in a folder that does not exist; a device that takes no byte; a state folder that
    // is a file.
    WriteFile(state + "/plain-file", "x");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string env;
    } unwritable[] = {
        {"named", {"--log", state + "/no-such-folder/x.log"}, stateEnv},
        {"full device", {"--log", "/dev/full"}, stateEnv},
        {"default", {}, "XDG_STATE_HOME=" + state + "/plain-file"},
    };
    for (const auto& c : unwritable) {
        SCOPED_TRACE(c.name);
        fresh();
        std::vector<std::string> more = {"--create-database", "--password-env", "VELM_TEST_PW"};
        more.insert(more.end(), c.args.begin(), c.args.end());
        r = RunSetup(Args(more), {Env(), c.env});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("Установка успешно завершена!"));
        const size_t first = r.err.find("журнал установки");
        ASSERT_NE(first, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("журнал установки", first + 1), std::string::npos) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("Журнал установки:")));
        EXPECT_EQ(CountRows(*standin_, QString::fromStdString(database_), QStringLiteral("subj_type")), 3);
    }
    harness::RemoveTree(state);
}

// --log never writes anything but a log: what stands at the named path (or in the way of the default
// names) is left as it was, the run installs, and the log being off is said once.
TEST_F(Cli, LogWritesOnlyALog) {
    const std::string state = harness::MakeTempDir("velm-state");
    const std::string victim = state + "/victim";
    WriteFile(victim, "keep me");
    ::chmod(victim.c_str(), 0644);
    ASSERT_EQ(::symlink(victim.c_str(), (state + "/link.log").c_str()), 0);
    ASSERT_EQ(::symlink((state + "/made-through-link").c_str(), (state + "/dangling.log").c_str()), 0);
    ASSERT_EQ(::mkfifo((state + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(state + "/folder");
    const std::string script = ReadText(folder_ + "base.sql");
    // A state folder whose log folder others may write to, and (as root) one that is another user's.
    const std::string open = harness::MakeTempDir("velm-state");
    std::filesystem::create_directory(open + "/velmira-setup");
    ::chmod((open + "/velmira-setup").c_str(), 0777);
    const std::string foreign = harness::MakeTempDir("velm-state");
    std::filesystem::create_directory(foreign + "/velmira-setup");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((foreign + "/velmira-setup").c_str(), 65534, 65534), 0);
    }
    // clang-format off
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string stateHome;
        const char* reason;
    } cases[] = {
        {"symlink",           {"--log", state + "/link.log"},     state,   "символическая ссылка"},
        {"dangling symlink",  {"--log", state + "/dangling.log"}, state,   "символическая ссылка"},
        {"distribution file", {"--log", folder_ + "base.sql"},    state,   "в папке дистрибутива"},
        {"fifo",              {"--log", state + "/fifo"},         state,   "No such device or address"},
        {"directory",         {"--log", state + "/folder"},       state,   "Is a directory"},
        {"open folder",       {},                                 open,    "могут писать другие"},
        {"foreign folder",    {},                                 foreign, "другому пользователю"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && c.stateHome == foreign) continue;  // only root can give a folder away
        database_ = FreshDatabaseName().toStdString();
        std::vector<std::string> more = {"--create-database", "--password-env", "VELM_TEST_PW"};
        more.insert(more.end(), c.args.begin(), c.args.end());
        const RunResult r = RunSetup(Args(more), {Env(), "XDG_STATE_HOME=" + c.stateHome});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(CountRows(*standin_, QString::fromStdString(database_), QStringLiteral("subj_type")), 3);
        const size_t first = r.err.find("журнал установки");
        ASSERT_NE(first, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("журнал установки", first + 1), std::string::npos) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.reason));
        EXPECT_THAT(r.err, Not(HasSubstr("Журнал установки:")));
    }
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadText(victim), "keep me");
    EXPECT_FALSE(std::filesystem::exists(state + "/made-through-link"));
    EXPECT_EQ(ReadText(folder_ + "base.sql"), script);
    ASSERT_EQ(::lstat((state + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_empty(open + "/velmira-setup"));
    EXPECT_TRUE(std::filesystem::is_empty(foreign + "/velmira-setup"));

    // The default names: whatever already stands at a name of this second or the next ones (here
    // links that lead nowhere) makes the run take the next free name.
    const std::string logs = state + "/velmira-setup";
    std::filesystem::create_directory(logs);
    ::chmod(logs.c_str(), 0700);
    const time_t now = ::time(nullptr);
    for (int second = 0; second < 30; ++second) {
        const time_t t = now + second;
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
        const std::string at = logs + "/install-" + stamp + ".log";
        ASSERT_EQ(::symlink((at + ".target").c_str(), at.c_str()), 0);
    }
    database_ = FreshDatabaseName().toStdString();
    const RunResult r =
        RunSetup(Args({"--create-database", "--password-env", "VELM_TEST_PW"}), {Env(), "XDG_STATE_HOME=" + state});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string shown = "Журнал установки: ";
    const size_t at = r.err.find(shown);
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t from = at + shown.size();
    const std::string path = r.err.substr(from, r.err.find('\n', from) - from);
    EXPECT_THAT(path, HasSubstr("-2.log"));
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_THAT(ReadText(path), HasSubstr("outcome: installed"));
    for (const auto& e : std::filesystem::directory_iterator(logs))
        EXPECT_FALSE(e.path().string().size() > 7 && e.path().extension() == ".target") << e.path();
    if (root) {
        EXPECT_EQ(::chown((foreign + "/velmira-setup").c_str(), 0, 0), 0);
    }
    for (const std::string& d : {state, open, foreign}) harness::RemoveTree(d);
}

// A database or server name is written into the log as it is: markers in it are not read.
TEST_F(Cli, LogKeepsMarkersInNames) {
    const std::string logFile = folder_ + "../" + database_ + "-markers.log";
    const std::string named = "p%1q%2r" + database_;
    database_ = named;
    std::string script = ReadText(folder_ + "base.sql");
    WriteFile(folder_ + "base.sql", "USE [VelmVUS2]\r\n" + script.substr(script.find('\n') + 1));
    const RunResult r =
        RunSetup(Args({"--create-database", "--password-env", "VELM_TEST_PW", "--log", logFile}), {Env()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = ReadText(logFile);
    std::remove(logFile.c_str());
    EXPECT_THAT(log, HasSubstr("database: " + named + "\n"));
    EXPECT_THAT(log, HasSubstr("USE [" + named + "] | "));
    EXPECT_THAT(log, HasSubstr(" ms | ok\n"));
}

// The password is the bytes given, as UTF-8: a leading U+FEFF is part of it, bytes that are not
// UTF-8 are refused with exit code 2 before any login; an argument keeps its U+FEFF as well.
TEST(CliSecrets, PasswordAndArgumentsAreTakenExactly) {
    VELM_SKIP_ON_REAL_SERVER("it needs logins of its own");
    const std::string bom = "\xEF\xBB\xBF";
    const std::string secret = harness::RandomPassword();
    harness::StandinOptions options;
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD, what bytes that are not UTF-8 used to become
    options.logins = {{"sa", secret}, {"marked", bom + secret}, {"replaced", replacement + secret}};
    harness::Standin s(options);
    const std::string folder = CopyToTemp(FixtureDir("mini"));
    // clang-format off
    const struct {
        const char* name;
        const char* user;
        std::string password;  // given on standard input
        int exitCode;
        const char* message;
    } cases[] = {
        {"marked password",  "marked",   bom + secret,         0, "Установка успешно завершена!"},
        {"marker dropped",   "marked",   secret,               1, "Ошибка при создании базы данных!"},
        {"marker added",     "sa",       bom + secret,         1, "Ошибка при создании базы данных!"},
        {"U+FFFD itself",    "replaced", replacement + secret, 0, "Установка успешно завершена!"},
        {"not UTF-8",        "replaced", "\xFF" + secret,      2, "пароль не в кодировке UTF-8"},
    };
    // clang-format on
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = bom + "velm" + std::to_string(++n);
        const size_t before = s.readTrace().size();
        const RunResult r = RunSetup({"--unattended", "--server", s.server(), "--database", database, "--user", c.user,
                                      "--password-stdin", "--create-database", "--distribution", folder},
                                     {}, c.password + "\n");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        const std::string trace = s.readTrace().substr(before);
        if (c.exitCode == 2) {
            EXPECT_EQ(trace, "");
        } else if (c.exitCode == 0) {
            EXPECT_THAT(trace, HasSubstr("CREATE DATABASE [" + database + "]"));
        }
    }
    harness::RemoveTree(folder);
}

// Database names that would change the script, and arguments that are not UTF-8, are refused with
// exit code 2 before anything reaches the server: no login, nothing created.
TEST_F(Cli, RefusedNamesReachNoServer) {
    const struct {
        const char* name;
        std::string database;
        const char* message;
    } cases[] = {
        {"bracket", "Victim];DELETE FROM [dbo].[verchanges];--", "символ ]"},
        {"apostrophe", "O'Neil", "символ '"},
        {"double quote", "a\"b", "символ \""},
        {"control character", "a\tb", "управляющий символ"},
        {"129 characters", std::string(129, 'd'), "длиннее 128 символов"},
        {"125 characters, log file name 129", std::string(125, 'd'), "не длиннее 124 символов"},
        {"not UTF-8", "\xe9\xf0", "не в кодировке UTF-8"},
        {"system database", "master", "системная база данных"},
        {"system database in capitals", "TempDB", "системная база данных"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = standin_->real() ? 0 : standin_->readTrace().size();
        const RunResult r = RunSetup({"--unattended", "--server", standin_->server(), "--database", c.database,
                                      "--user", standin_->user(), "--password-env", "VELM_TEST_PW", "--create-database",
                                      "--distribution", folder_},
                                     {Env()});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        if (!standin_->real()) {
            EXPECT_EQ(standin_->readTrace().substr(before), "");
        }
    }
}

// A new database's names are made from its name: the longest name whose log file's logical name
// fits is created and installed; the physical file names must fit in 260 characters of the server's
// data folder, else nothing is created.
TEST(CliNames, NewDatabaseNamesFit) {
    VELM_SKIP_ON_REAL_SERVER("it sets the stand-in's data folder");
    harness::StandinOptions options;
    const std::string deep = "C:\\" + std::string(190, 'f') + "\\";
    options.masterFile = deep + "master.mdf";
    harness::Standin s(options);
    const std::string folder = CopyToTemp(FixtureDir("mini"));
    const auto run = [&](const std::string& database) {
        return RunSetup({"--unattended", "--server", s.server(), "--database", database, "--user", s.user(),
                         "--password-stdin", "--create-database", "--distribution", folder},
                        {}, s.password() + "\n");
    };
    const std::string fits(260 - deep.size() - 8, 'e');  // <folder><name>_Log.ldf: 260 characters
    RunResult r = run(fits);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(s.readTrace(), HasSubstr("FILENAME = '" + deep + fits + "_Log.ldf'"));
    const std::string tooLong = fits + "e";
    r = run(tooLong);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("длиннее 260 символов"));
    EXPECT_THAT(s.readTrace(), Not(HasSubstr("CREATE DATABASE [" + tooLong + "]")));
    harness::RemoveTree(folder);

    harness::Standin plain;
    const std::string dist = CopyToTemp(FixtureDir("mini"));
    const std::string longest(124, 'g');
    r = RunSetup({"--unattended", "--server", plain.server(), "--database", longest, "--user", plain.user(),
                  "--password-stdin", "--create-database", "--distribution", dist},
                 {}, plain.password() + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(plain.readTrace(), HasSubstr("NAME = [" + longest + "_Log]"));
    harness::RemoveTree(dist);
}

// Careless distribution files: --check-distribution and an installation give the same verdict at
// the same line, and what a run refuses by the text alone reaches the server with no row of the file.
TEST_F(Cli, CarelessFilesAreRefusedAlikeByTheCheckAndTheRun) {
    enum class Made { Bytes, Sparse, DevZero, Fifo };
    const std::string utf8Name = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "Привет" in UTF-8
    const std::string huge(20 << 20, 'x');
    // clang-format off
    const struct {
        const char* name;
        const char* file;
        Made made;
        std::string bytes;
        int line;           // 0: the file as a whole
        const char* check;  // in the check's report and in the run's message alike
        bool noRowSent;     // the run sends no row of the file
    } cases[] = {
        {"UTF-8 text",           "kopf.csv", Made::Bytes,   "id,name\r\n1,a\r\n2," + utf8Name + "\r\n", 3, "кодировке UTF-8",      true},
        {"UTF-8 in the script",  "base.sql", Made::Bytes,   "-- " + utf8Name + "\r\nSELECT 1\r\nGO\r\n",  1, "кодировке UTF-8",      true},
        {"byte order mark",      "kopf.csv", Made::Bytes,   "\xEF\xBB\xBFid,name\r\n1,a\r\n",             1, "метка порядка байтов", true},
        {"value one too long",   "kopf.csv", Made::Bytes,   "id,name\r\n1,a\r\n2," + std::string(61, '\xFF') + "\r\n",
                                                                                                     3, "длиной 61 символов",   false},
        {"huge value",           "kopf.csv", Made::Bytes,   "id,name\r\n1,a\r\n2," + huge + "\r\n",   3, "длиной 20971520",      false},
        {"file over the limit",  "kopf.csv", Made::Sparse,  "",                                         0, "больше 256 МБ",        true},
        {"endless device",       "kopf.csv", Made::DevZero, "",                                         0, "больше 256 МБ",        true},
        {"pipe without writer",  "kopf.csv", Made::Fifo,    "",                                         0, "пуст",                 true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_ + c.file;
        std::remove(path.c_str());
        switch (c.made) {
        case Made::Bytes: WriteFile(path, c.bytes); break;
        case Made::Sparse:
            WriteFile(path, "");
            ASSERT_EQ(::truncate(path.c_str(), (off_t(256) << 20) + 1), 0);
            break;
        case Made::DevZero: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
        case Made::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        }
        const RunResult check = RunSetup({"--check-distribution", "--distribution", folder_});
        EXPECT_EQ(check.exitCode, 1) << check.out.substr(0, 4000);
        EXPECT_THAT(check.out.substr(0, 4000), HasSubstr(c.check));
        EXPECT_TRUE(c.line == 0 || NamesLine(check.out, c.line)) << check.out.substr(0, 4000);

        database_ = FreshDatabaseName().toStdString();
        CreateDatabase(*standin_, QString::fromStdString(database_));
        const size_t before = standin_->real() ? 0 : standin_->readTrace().size();
        const RunResult run = RunSetup(Args({"--password-env", "VELM_TEST_PW", "--show-exception-info"}), {Env()});
        EXPECT_EQ(run.exitCode, 1) << run.err.substr(0, 4000);
        EXPECT_LT(run.err.size(), 20000u) << "a long value is shown whole";
        EXPECT_THAT(run.err, HasSubstr(c.check));
        EXPECT_TRUE(c.line == 0 || NamesLine(run.err, c.line)) << run.err.substr(0, 4000);
        if (!standin_->real() && c.noRowSent) {
            EXPECT_THAT(standin_->readTrace().substr(before), Not(HasSubstr("INSERT INTO kopf")));
        }
        harness::RemoveTree(folder_);
        folder_ = CopyToTemp(FixtureDir("mini"));
    }
}

// With --create-database the whole distribution is checked first: a file a run would refuse
// leaves no database behind.
TEST_F(Cli, CreateDatabaseWaitsForADistributionARunAccepts) {
    WriteFile(folder_ + "verchanges.csv", "id,name\r\n1,\xD0\x9F\xD1\x80\xD0\xB8\r\n");
    const RunResult r = RunSetup(Args({"--create-database", "--password-env", "VELM_TEST_PW"}), {Env()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("база данных не создана"));
    EXPECT_THAT(r.err, HasSubstr("verchanges.csv: ОШИБКА: строка 2: текст в кодировке UTF-8"));
    if (!standin_->real()) {
        EXPECT_THAT(standin_->readTrace(), Not(HasSubstr("CREATE DATABASE [" + database_ + "]")));
    }
}

// The new database's data file starts at model's size (8 MB on the stand-in, as on SQL Server 2016
// and later); a --data-size below it is refused with exit code 2 and the minimum, and nothing is
// created.
TEST_F(Cli, DataSizeStartsAtTheServersMinimum) {
    const int modelPages = QueryValue(*standin_, QStringLiteral("master"),
                                      QStringLiteral("SELECT size FROM sys.master_files WHERE database_id = "
                                                     "DB_ID('model') AND file_id = 1"))
                               .toInt();
    const int minimum = (modelPages * 8 + 1023) / 1024;
    if (!standin_->real()) {
        ASSERT_EQ(minimum, 8);
    }
    if (minimum <= 2) GTEST_SKIP() << "this server's model is " << minimum << " MB: every size is accepted";
    const std::string below = std::to_string(minimum - 1);
    RunResult r =
        RunSetup(Args({"--create-database", "--data-size", below, "--password-env", "VELM_TEST_PW"}), {Env()});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("--data-size: Начальный размер файла данных БД не может быть меньше " +
                                 std::to_string(minimum) + " МБ"));
    EXPECT_EQ(QueryValue(*standin_, QStringLiteral("master"),
                         QStringLiteral("SELECT COUNT(*) FROM sys.databases WHERE name = '%1'")
                             .arg(QString::fromStdString(database_))),
              QStringLiteral("0"));

    r = RunSetup(Args({"--create-database", "--password-env", "VELM_TEST_PW"}), {Env()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(QueryValue(*standin_, QString::fromStdString(database_),
                         QStringLiteral("SELECT size FROM sys.database_files WHERE file_id = 1"))
                  .toInt(),
              minimum * 128);  // pages of 8 KB
    if (!standin_->real()) {
        const std::string create = TraceLine(standin_->readTrace(), "BATCH CREATE DATABASE [" + database_ + "]");
        EXPECT_THAT(create, HasSubstr(".mdf', SIZE = 8) LOG ON"));
        EXPECT_THAT(create, HasSubstr("_Log.ldf', SIZE = 2)"));
    }
}

// --create-database waits until base.sql and every table file can be read: a mistyped or
// incomplete distribution leaves no empty database behind, so the corrected run goes through.
TEST_F(Cli, CreateDatabaseWaitsForAReadableDistribution) {
    const std::string kopf = folder_ + "kopf.csv";
    ASSERT_EQ(std::rename(kopf.c_str(), (kopf + ".away").c_str()), 0);
    RunResult r = RunSetup(Args({"--create-database", "--password-env", "VELM_TEST_PW"}), {Env()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("не найден файл \"kopf.csv\""));
    if (!standin_->real()) {
        EXPECT_EQ(standin_->readTrace().find("CREATE DATABASE [" + database_ + "]"), std::string::npos);
    }

    r = RunSetup({"--unattended", "--server", standin_->server(), "--database", database_, "--user", standin_->user(),
                  "--password-env", "VELM_TEST_PW", "--create-database", "--distribution", folder_ + "nosuch/"},
                 {Env()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("не найден файл \"base.sql\""));

    ASSERT_EQ(std::rename((kopf + ".away").c_str(), kopf.c_str()), 0);
    r = RunSetup(Args({"--create-database", "--password-env", "VELM_TEST_PW"}), {Env()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Reads what the child writes to its terminal until `until` appears (or the terminal closes).
bool ReadTerminal(int fd, std::string& seen, const std::string& until, int seconds) {
    for (int waited = 0; waited < seconds * 10;) {
        if (!until.empty() && Contains(seen, until)) return true;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r == 0) {
            ++waited;
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return until.empty();
        seen.append(buf, size_t(n));
    }
    return false;
}

TEST_F(Cli, OnATerminalThePasswordIsAskedWithoutEchoAndProgressIsOneLivingLine) {
    Child child(OnTerminal({"--create-database"}));
    const int terminal = child.terminal();
    std::string seen;
    ASSERT_TRUE(ReadTerminal(terminal, seen, "Пароль пользователя " + standin_->user() + ": ", 30)) << seen;
    const std::string answer = standin_->password() + "\n";
    ASSERT_EQ(::write(terminal, answer.data(), answer.size()), ssize_t(answer.size()));
    ReadTerminal(terminal, seen, "", 300);
    EXPECT_EQ(child.wait().exitCode, 0) << seen;
    EXPECT_FALSE(Contains(seen, standin_->password()));
    EXPECT_THAT(seen, HasSubstr("\r\033[K"));  // the line is redrawn in place
    EXPECT_THAT(seen, HasSubstr("] 20/20"));   // the bar of the data stage, complete
    EXPECT_THAT(seen, HasSubstr("Установка успешно завершена!"));
}

// Ctrl+C at the password prompt ends the program with the terminal's echo switched on again.
TEST_F(Cli, CtrlCAtThePasswordPromptRestoresEcho) {
    Child child(OnTerminal({}));
    const int terminal = child.terminal();
    std::string seen;
    ASSERT_TRUE(ReadTerminal(terminal, seen, "Пароль пользователя " + standin_->user() + ": ", 30)) << seen;
    // Echo is off by the time the prompt shows, so that nothing typed after it is echoed.
    termios t{};
    ASSERT_EQ(::tcgetattr(terminal, &t), 0);
    ASSERT_FALSE(t.c_lflag & ECHO) << "echo still on at the prompt";
    const char interrupt = char(t.c_cc[VINTR]);
    ASSERT_EQ(::write(terminal, &interrupt, 1), 1);
    EXPECT_TRUE(ReadTerminal(terminal, seen, "Установка прервана.", 30)) << seen;
    const int code = child.wait().exitCode;
    ASSERT_EQ(::tcgetattr(terminal, &t), 0);
    EXPECT_TRUE(t.c_lflag & ECHO) << "echo left off";
    EXPECT_EQ(code, 3);
}

TEST_F(Cli, CtrlCStopsWithExitCodeThreeAndThePasswordStaysOffTheCommandLine) {
    WriteFile(folder_ + "kl_data.csv", LongTable(200000));
    CreateDatabase(*standin_, QString::fromStdString(database_));
    const std::string password = standin_->password();
    Child child = StartSetup(Args({"--password-stdin"}), {}, password + "\n");
    ASSERT_TRUE(WaitFor([&] { return Contains(child.errSoFar(), "KL_DATA"); }, 120)) << child.errSoFar();

    const std::string cmdline = ReadProcFile(child.pid(), "cmdline");
    EXPECT_THAT(cmdline, HasSubstr("--password-stdin"));
    EXPECT_FALSE(Contains(cmdline, password));
    EXPECT_FALSE(Contains(ReadProcFile(child.pid(), "environ"), password));

    // Stop once the table has rows, so that the rows inserted before the stop can be seen to stay.
    ASSERT_TRUE(WaitFor(
        [&] { return CountRows(*standin_, QString::fromStdString(database_), QStringLiteral("kl_data")) > 0; }, 120));
    child.signal(SIGINT);
    const int code = child.wait().exitCode;
    const std::string err = child.errSoFar();
    EXPECT_EQ(code, 3) << err;
    EXPECT_THAT(err, Not(HasSubstr("Ошибка")));
    EXPECT_THAT(err, Not(HasSubstr("Установка успешно завершена!")));
    EXPECT_FALSE(Contains(err, password));
    if (!standin_->real()) {
        EXPECT_FALSE(Contains(standin_->readTrace(), password));
    }
    const int loaded = CountRows(*standin_, QString::fromStdString(database_), QStringLiteral("kl_data"));
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 200000);
    if (!standin_->real()) {
        EXPECT_THAT(standin_->readTrace(), HasSubstr("SET IDENTITY_INSERT kl_data OFF"));
    }
}

TEST_F(Cli, SecondCtrlCEndsAtOnce) {
    VELM_SKIP_ON_REAL_SERVER("it stops a stand-in's process to make a server that never answers");
    // A server that accepts the connection but never answers the login keeps the run blocked, so
    // only the handler of the second Ctrl+C can end it.
    harness::Standin frozen;
    ASSERT_EQ(::kill(frozen.pid(), SIGSTOP), 0);
    Child child = StartSetup({"--unattended", "--server", frozen.server(), "--database", "velm", "--user", "sa",
                              "--password-env", "VELM_TEST_PW", "--distribution", folder_},
                             {"VELM_TEST_PW=" + frozen.password()}, "");
    ASSERT_TRUE(WaitFor([&] { return Contains(child.errSoFar(), "Подключение к БД..."); }, 60)) << child.errSoFar();
    child.signal(SIGINT);
    ASSERT_TRUE(WaitFor([&] { return Contains(child.errSoFar(), "Ctrl+C"); }, 60)) << child.errSoFar();
    child.signal(SIGINT);
    EXPECT_EQ(child.wait().exitCode, 3);
    EXPECT_THAT(child.errSoFar(), HasSubstr("Установка прервана."));
    ::kill(frozen.pid(), SIGCONT);
}

// The real distribution: everything loads, and every table holds as many rows as its file has data rows.
// A run killed outright while the driver is logging in leaves nothing in TMPDIR: the data source
// it wrote for the driver (host, port, database) was never a file there.
TEST_F(Cli, KilledWhileConnectingLeavesNoDataSourceFile) {
    VELM_SKIP_ON_REAL_SERVER("it stops a stand-in's process to make a server that never answers");
    harness::Standin frozen;
    ASSERT_EQ(::kill(frozen.pid(), SIGSTOP), 0);
    const std::string tmp = harness::MakeTempDir("velm-tmp");
    Child child = StartSetup({"--unattended", "--server", frozen.server(), "--database", "Killed", "--user", "sa",
                              "--password-env", "VELM_TEST_PW", "--distribution", folder_, "--no-log"},
                             {"VELM_TEST_PW=" + frozen.password(), "TMPDIR=" + tmp}, "");
    ASSERT_TRUE(WaitFor([&] { return Contains(child.errSoFar(), "Подключение к БД..."); }, 60)) << child.errSoFar();
    // The driver has the login on its way once the stand-in's socket holds a connection from it.
    const std::string port = std::to_string(frozen.port());
    ASSERT_TRUE(WaitFor(
        [&] {
            std::ifstream tcp("/proc/net/tcp");
            std::stringstream ss;
            ss << tcp.rdbuf();
            char hex[8];
            std::snprintf(hex, sizeof hex, ":%04X", frozen.port());
            return Contains(ss.str(), std::string(hex) + " 0100007F");
        },
        60));
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait().exitCode, -SIGKILL);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
    ::kill(frozen.pid(), SIGCONT);
    harness::RemoveTree(tmp);
}

TEST_F(Cli, RealDistributionLoadsCompletely) {
    const std::string dist = DistributionDir();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(dist + "base.sql"))) << "no base.sql in " << dist;
    RunResult r = RunSetup({"--check-distribution", "--distribution", dist});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    r = RunSetup({"--unattended", "--server", standin_->server(), "--database", database_, "--user", standin_->user(),
                  "--password-env", "VELM_TEST_PW", "--create-database", "--distribution", dist,
                  "--show-exception-info"},
                 {Env()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectTablesHoldTheirFiles(*standin_, QString::fromStdString(database_), dist);
}

// A server installed with the usual English default, SQL_Latin1_General_CP1_CI_AS (code page
// 1252), which has no Cyrillic letters.
class CliOnLatinServer : public Cli {
protected:
    static void SetUpTestSuite() {
        if (harness::UsesRealServer()) return;  // the collation is the stand-in's own option
        harness::StandinOptions options;
        options.extraArgs = {"--collation", "SQL_Latin1_General_CP1_CI_AS"};
        standin_ = new harness::Standin(options);
    }
    void SetUp() override {
        VELM_SKIP_ON_REAL_SERVER("its --collation option");
        Cli::SetUp();
    }
    std::string OdbcString() const { return standin_->odbcConnectionString(database_); }
};

// The new database gets a Cyrillic collation, and every value of every table file reads back as the
// file has it (Cyrillic text in varchar and char columns included).
TEST_F(CliOnLatinServer, NewDatabaseHoldsEveryValueOfTheDistribution) {
    const std::string dist = DistributionDir();
    const RunResult r = RunSetup({"--unattended", "--server", standin_->server(), "--database", database_, "--user",
                                  "sa", "--password-env", "VELM_TEST_PW", "--create-database", "--distribution", dist,
                                  "--show-exception-info"},
                                 {Env()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string create = TraceLine(standin_->readTrace(), "BATCH CREATE DATABASE [" + database_ + "]");
    EXPECT_THAT(create, HasSubstr("LOG ON"));
    EXPECT_THAT(create, ::testing::EndsWith(" COLLATE Cyrillic_General_CI_AS"));
    odbc::Connection conn(OdbcString());
    EXPECT_EQ(conn.rows("SELECT DATABASEPROPERTYEX(DB_NAME(), 'Collation')"),
              std::vector<std::string>{"Cyrillic_General_CI_AS"});
    size_t cyrillic = 0;
    for (const auto& t : dist::ReferenceTables()) {
        SCOPED_TRACE(t.name);
        const auto lines = dist::SplitCrlfLines(dist::ReadFile(dist + t.name + ".csv"));
        ASSERT_FALSE(lines.empty());
        std::vector<std::string> want;
        for (size_t i = 1; i < lines.size(); ++i) {
            const auto values = dist::SplitValues(lines[i]).values;
            if (values.empty()) continue;
            std::string row;
            for (size_t k = 0; k < values.size(); ++k) {
                const std::string v = dist::Utf16ToUtf8(dist::DecodeCp1251(values[k]));
                row += (k ? "|" : "") + (v.empty() ? std::string("NULL") : v);
                cyrillic += v.find('\xD0') != std::string::npos || v.find('\xD1') != std::string::npos;
            }
            want.push_back(row);
        }
        std::vector<std::string> got =
            conn.rows("SELECT " + dist::Utf16ToUtf8(dist::DecodeCp1251(lines[0])) + " FROM " + t.name);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0, shown = 0; i < got.size() && shown < 5; ++i)
            if (got[i] != want[i]) {
                ++shown;
                ADD_FAILURE() << "read back: " << got[i] << "\nin file:   " << want[i];
            }
    }
    EXPECT_GT(cyrillic, 0u) << "the distribution's Cyrillic values were compared";
}

// An existing database of code page 1252 is refused right after the connection opens, naming its
// collation: no batch runs, nothing is created in it. A 1251 database on the same server installs.
TEST_F(CliOnLatinServer, ExistingLatinDatabaseIsRefusedAndA1251OneInstalls) {
    CreateDatabase(*standin_, QString::fromStdString(database_));
    const size_t traceBefore = standin_->readTrace().size();
    const std::string logDir = harness::MakeTempDir("velm-state");
    const std::string logFile = logDir + "/refused.log";
    RunResult r = RunSetup(Args({"--password-env", "VELM_TEST_PW", "--log", logFile}), {Env()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const QString message =
        CodePageMessage(QString::fromStdString(database_), QStringLiteral("SQL_Latin1_General_CP1_CI_AS"), 1252);
    EXPECT_THAT(r.err, HasSubstr(QString(message).replace(u'\r', u'\n').toStdString()));
    const std::string log = ReadText(logFile);
    EXPECT_THAT(log, HasSubstr("message: " + QString(message).replace(u'\r', u' ').toStdString() + "\n"));
    EXPECT_THAT(log, HasSubstr("outcome: failed\n"));
    harness::RemoveTree(logDir);
    EXPECT_THAT(r.err, Not(HasSubstr("Создание объектов БД")));
    EXPECT_THAT(r.err, Not(HasSubstr("Установка успешно завершена!")));
    const std::string run = standin_->readTrace().substr(traceBefore);
    EXPECT_THAT(run, HasSubstr("DATABASEPROPERTYEX(DB_NAME(), 'Collation')"));
    EXPECT_THAT(run, Not(HasSubstr("CREATE TABLE")));
    odbc::Connection conn(OdbcString());
    EXPECT_EQ(conn.rows("SELECT COUNT(*) FROM sys.objects"), std::vector<std::string>{"0"});

    odbc::Connection master(standin_->odbcConnectionString());
    master.exec("CREATE DATABASE [" + database_ + "_cs] COLLATE Cyrillic_General_CS_AS");
    r = RunSetup({"--unattended", "--server", standin_->server(), "--database", database_ + "_cs", "--user", "sa",
                  "--distribution", folder_, "--password-env", "VELM_TEST_PW"},
                 {Env()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Установка успешно завершена!"));
    EXPECT_EQ(CountRows(*standin_, QString::fromStdString(database_ + "_cs"), QStringLiteral("subj_type")), 3);
}

}  // namespace

namespace {

// Databases that are no target are refused with exit code 2 and the reason before the installation
// connects: nothing logs into them, nothing is created in them; the log records the refusal.
TEST(CliTargets, SnapshotOfflineAndForeignDatabasesAreRefused) {
    VELM_SKIP_ON_REAL_SERVER("the logins of its logins file, and it takes a database offline");
    harness::StandinOptions options;
    options.logins = {{"sa", harness::RandomPassword()}, {"tester", harness::RandomPassword()}};
    options.roles = {{"tester", "dbcreator"}};
    harness::Standin s(options);
    {
        odbc::Connection master(s.odbcConnectionString("master"));
        for (const char* statement :
             {"CREATE DATABASE [Source]",
              "CREATE DATABASE [Shot] ON (NAME = [Source], FILENAME = 'C:\\Data\\Shot.ss') AS SNAPSHOT OF [Source]",
              "CREATE DATABASE [Away]", "ALTER DATABASE [Away] SET OFFLINE"})
            master.exec(statement);
    }
    // clang-format off
    const struct { const char* database; const char* login; const char* reason; } cases[] = {
        {"Shot",   "sa",     "База данных Shot — моментальный снимок другой базы данных"},
        {"Away",   "sa",     "База данных Away недоступна (состояние OFFLINE)"},
        {"Source", "tester", "У учетной записи нет доступа к базе данных Source"},
    };
    // clang-format on
    const std::string folder = CopyToTemp(FixtureDir("mini"));
    const std::string logFolder = harness::MakeTempDir("velm-log");  // never inside the distribution
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database);
        const size_t before = s.readTrace().size();
        const std::string logFile = logFolder + "/install.log";
        const RunResult r =
            RunSetup({"--unattended", "--server", s.server(), "--database", c.database, "--user", c.login,
                      "--password-env", "VELM_TEST_PW", "--distribution", folder, "--log", logFile},
                     {"VELM_TEST_PW=" + s.password(c.login)});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr(std::string("setup: ") + c.reason));
        const std::string run = s.readTrace().substr(before);
        EXPECT_THAT(run, HasSubstr("database=master"));
        EXPECT_THAT(run, Not(HasSubstr(std::string("database=") + c.database)));
        EXPECT_THAT(run, Not(HasSubstr("CREATE TABLE")));
        const std::string log = ReadText(logFile);
        EXPECT_THAT(log, HasSubstr(std::string("message: ") + c.reason));
        EXPECT_THAT(log, HasSubstr("outcome: failed"));
        EXPECT_THAT(log, Not(HasSubstr("connection: ")));
    }
    harness::RemoveTree(folder);
    harness::RemoveTree(logFolder);
}

// The command line on each edition the stand-in plays and with each server role of the login: what
// CREATE DATABASE it sends (a file list only where the edition takes one), and how the run ends.
TEST(CliOnEditions, CreatesAndInstallsWhereTheServerAllows) {
    VELM_SKIP_ON_REAL_SERVER("its --edition option and the roles of its logins file");
    enum class Create { FileList, NoFileList, None };
    // clang-format off
    const struct {
        const char* edition; const char* role; const char* collation;
        bool createDatabase; int exitCode; Create create; const char* shown; const char* logged;
    } cases[] = {
        {"enterprise",         "sysadmin",  nullptr, true,  0, Create::FileList,   "Установка успешно завершена!", "database created by this run: data file 8 MB, log file 2 MB"},
        {"standard",           "dbcreator", nullptr, true,  0, Create::FileList,   "Установка успешно завершена!", "database created by this run: data file 8 MB, log file 2 MB"},
        {"express",            "dbcreator", nullptr, true,  0, Create::FileList,   "Установка успешно завершена!", "database created by this run: data file 8 MB, log file 2 MB"},
        {"azure-sql-database", "dbcreator", nullptr, true,  0, Create::NoFileList, "Установка успешно завершена!", "database created by this run: files placed by the server"},
        {"azure-sql-database", "dbcreator", "SQL_Latin1_General_CP1_CI_AS", true, 0, Create::NoFileList,
                                                                                   "Установка успешно завершена!", "database created by this run: files placed by the server"},
        {"managed-instance",   "sysadmin",  nullptr, true,  0, Create::NoFileList, "Установка успешно завершена!", "database created by this run: files placed by the server"},
        // A login that may not create databases is told so before anything is sent.
        {"developer",          "public",    nullptr, true,  1, Create::None,       "нет права CREATE ANY DATABASE", "database creation: refused: no right to create databases"},
        {"developer",          "dbcreator", nullptr, false, 2, Create::None,       "нет доступа к базе данных", ""},
        // SQL Database cannot tell from master which databases a login may open: the connection says.
        {"azure-sql-database", "public",    nullptr, false, 1, Create::None,       "Ошибка при подключении к БД!", "native 4060: "},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.edition) + ", " + c.role + (c.collation ? std::string(", ") + c.collation : ""));
        harness::StandinOptions options;
        options.logins = {{"sa", harness::RandomPassword()}, {"tester", harness::RandomPassword()}};
        options.roles = {{"tester", c.role}};
        options.extraArgs = {"--edition", c.edition};
        if (c.collation) options.extraArgs.insert(options.extraArgs.end(), {"--collation", c.collation});
        harness::Standin s(options);
        const std::string database = c.createDatabase ? "Made" : "Others";
        if (!c.createDatabase) {
            // A database of sa's, which a login without sysadmin cannot open.
            odbc::Connection master(s.odbcConnectionString("master"));
            master.exec("CREATE DATABASE [Others]");
        }
        const std::string folder = CopyToTemp(FixtureDir("mini"));
        // Outside the distribution, where the program never writes a log.
        const std::string logFolder = harness::MakeTempDir("velm-log");
        const std::string logFile = logFolder + "/install.log";
        std::vector<std::string> args = {"--unattended", "--server", s.server(),       "--database",   database,
                                         "--user",       "tester",   "--password-env", "VELM_TEST_PW", "--distribution",
                                         folder,         "--log",    logFile};
        if (c.createDatabase) args.push_back("--create-database");
        const RunResult r = RunSetup(args, {"VELM_TEST_PW=" + s.password("tester")});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.shown));
        const std::string create = TraceLine(s.readTrace(), "BATCH CREATE DATABASE [Made]");
        switch (c.create) {
        case Create::FileList: EXPECT_THAT(create, HasSubstr("Made.mdf', SIZE = 8) LOG ON (NAME = [Made_Log]")); break;
        case Create::NoFileList:
            EXPECT_EQ(create, c.collation ? "BATCH CREATE DATABASE [Made] COLLATE Cyrillic_General_CI_AS"
                                          : "BATCH CREATE DATABASE [Made]");
            break;
        case Create::None: EXPECT_EQ(create, ""); break;
        }
        if (c.exitCode == 2) {
            // Refused before the installation connects: no login into the database; the log says why.
            EXPECT_THAT(s.readTrace(), Not(HasSubstr("database=" + database)));
            EXPECT_THAT(ReadText(logFile), HasSubstr(c.shown));
            EXPECT_THAT(ReadText(logFile), HasSubstr("outcome: failed"));
        } else {
            EXPECT_THAT(ReadText(logFile), HasSubstr(c.logged));
            EXPECT_THAT(ReadText(logFile), HasSubstr(c.exitCode == 0    ? "outcome: installed"
                                                     : c.createDatabase ? "outcome: failed"
                                                                        : "outcome: not connected"));
        }
        if (c.exitCode == 0) {
            odbc::Connection made(s.odbcConnectionString("Made"));
            EXPECT_EQ(made.rows("SELECT COUNT(*) FROM subj_type"), std::vector<std::string>{"3"});
            EXPECT_EQ(made.rows("SELECT DATABASEPROPERTYEX(DB_NAME(), 'Collation')"),
                      std::vector<std::string>{"Cyrillic_General_CI_AS"});
        }
        harness::RemoveTree(folder);
        harness::RemoveTree(logFolder);
    }
}

}  // namespace

namespace {

// The whole shipped distribution on Azure SQL Database, from a login without sysadmin on a server
// with the usual English default: the new database gets no file list and a Cyrillic collation, and
// the installation, connected to it directly, runs every batch (the script's own USE of it
// included) and loads every table.
TEST(CliOnEditions, ShippedDistributionInstallsOnSqlDatabase) {
    VELM_SKIP_ON_REAL_SERVER("its --edition option and the roles of its logins file");
    harness::StandinOptions options;
    options.logins = {{"sa", harness::RandomPassword()}, {"tester", harness::RandomPassword()}};
    options.roles = {{"tester", "dbcreator"}};
    options.extraArgs = {"--edition", "azure-sql-database", "--collation", "SQL_Latin1_General_CP1_CI_AS"};
    harness::Standin s(options);
    const std::string dist = DistributionDir();
    const RunResult r = RunSetup({"--unattended", "--server", s.server(), "--database", "VelmCloud", "--user", "tester",
                                  "--password-env", "VELM_TEST_PW", "--create-database", "--distribution", dist,
                                  "--show-exception-info", "--no-log"},
                                 {"VELM_TEST_PW=" + s.password("tester")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TraceLine(s.readTrace(), "BATCH CREATE DATABASE [VelmCloud]"),
              "BATCH CREATE DATABASE [VelmCloud] COLLATE Cyrillic_General_CI_AS");
    EXPECT_THAT(s.readTrace(), HasSubstr("LOGIN user=tester database=VelmCloud"));
    ExpectTablesHoldTheirFiles(s, QStringLiteral("VelmCloud"), dist);
}

}  // namespace
