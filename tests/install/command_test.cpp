// What an administrator meets first: the help requests, the name the program calls itself, the
// time-out options, and the messages for a machine whose ODBC driver or temporary folder is not
// usable. The program runs as a child process, as users run it.
#include "install_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace install_test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The variables that give Qt a display; a run "without a display" has none of them.
const char* const kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// Removes the display variables from this process for the scope's lifetime (children inherit it).
class NoDisplay {
public:
    NoDisplay() {
        for (const char* name : kDisplayVariables) {
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
            ::unsetenv(name);
        }
    }
    ~NoDisplay() {
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Runs another executable (a link to the program) with the arguments, and waits for its end.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
    ChildOptions o;
    o.program = program;
    o.args = args;
    return Child(o).wait(60);
}

// ASAN_OPTIONS for a child that gets a preloaded library: the sanitizer build's runtime would
// otherwise refuse to start because it is not the first library loaded.
std::string AsanOptionsWithPreload() {
    const char* current = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (current ? std::string(current) + ":" : "") + "verify_asan_link_order=0";
}

// The help requests print the usage on standard output and end with 0, whether or not there is a
// display: none of them opens the wizard or says that there is no display.
TEST(CommandHelp, EveryHelpRequestPrintsTheUsage) {
    for (const bool display : {false, true}) {
        std::optional<NoDisplay> none;
        if (!display) none.emplace();
        const std::vector<std::string> env =
            display ? std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"} : std::vector<std::string>{};
        for (const char* request : {"--help", "-h", "-?", "/?"}) {
            SCOPED_TRACE(std::string(request) + (display ? " with a display" : " without a display"));
            const RunResult r = StartSetup({request}, env, "").wait(60);
            ASSERT_TRUE(r.ended) << "still running after 60 s: " << r.err;
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_THAT(r.out, StartsWith("Программа установки серверной части «Вельмира» 3.7\n"));
            EXPECT_THAT(r.out, HasSubstr("--unattended --server"));
            EXPECT_EQ(r.err, "");
        }
    }
}

// Started through a link of another name (as the installed command velmira-setup is), the program
// gives that name in its usage, its version and every message, the no-display one included.
TEST(CommandName, MessagesNameTheCommandAsCalled) {
    const std::string dir = harness::MakeTempDir("velm-name");
    const std::string command = dir + "/velmira-setup";
    ASSERT_EQ(::symlink(SetupPath().c_str(), command.c_str()), 0);
    // clang-format off
    struct Case { const char* what; std::vector<std::string> args; int code; std::string out, err; } cases[] = {
        {"usage", {"--help"}, 0, "\n  velmira-setup --unattended --server", ""},
        {"version", {"--version"}, 0, "velmira-setup (Вельмира) " VELM_TEST_VERSION "\n", ""},
        {"unknown option", {"--bogus"}, 2, "",
         "velmira-setup: неизвестный параметр --bogus\nПодробнее: velmira-setup --help\n"},
        {"password variable not set", {"--unattended", "--server", "x", "--database", "d", "--user", "sa", "--password-env", "VELM_NOT_SET_ANYWHERE"}, 2, "",
         "velmira-setup: --password-env: переменная VELM_NOT_SET_ANYWHERE не задана\n"},
        {"no display", {}, 2, "", "velmira-setup: нет дисплея для мастера установки; для установки из терминала используйте "
         "velmira-setup --unattended (подробнее: velmira-setup --help).\n"},
    };
    // clang-format on
    NoDisplay none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = RunProgram(command, c.args);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out));
        EXPECT_THAT(r.err, StartsWith(c.err));
        // Nowhere the name of the build's file.
        EXPECT_THAT(r.out + r.err, Not(HasSubstr(" setup --")));
        EXPECT_THAT("\n" + r.out + r.err, Not(HasSubstr("\nsetup")));
    }
    harness::RemoveTree(dir);
}

// The time-outs take whole seconds from 1 to 86400; anything else is refused as a bad command line
// before any connection, and only an installation takes them.
TEST(CommandTimeouts, BadValuesAreRefused) {
    const std::vector<std::string> run = {"--unattended", "--server", "x", "--database", "d", "--windows-auth"};
    for (const char* option : {"--login-timeout", "--query-timeout"}) {
        for (const char* value : {"0", "-5", "abc", "86401", "", "1.5", " 5", "+5", "99999999999"}) {
            SCOPED_TRACE(std::string(option) + " '" + value + "'");
            std::vector<std::string> args = run;
            args.insert(args.end(), {option, value});
            const RunResult r = RunSetup(args);
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_THAT(r.err, HasSubstr(std::string(option) + ": нужно целое число секунд от 1 до 86400"));
        }
        const RunResult r = RunSetup({"--check-distribution", option, "5"});
        EXPECT_EQ(r.exitCode, 2) << r.err;
    }
}

// Against a server that accepts the connection and never answers, --login-timeout ends the run by
// the driver's time-out, as a failed connection (exit code 1), long before the 60 s it would wait
// by default. The log shows that the time-out ended it.
TEST(CommandTimeouts, LoginTimeoutEndsTheWaitForAFrozenServer) {
    VELM_SKIP_ON_REAL_SERVER("it stops a stand-in's process to make a server that never answers");
    harness::Standin frozen;
    ASSERT_EQ(::kill(frozen.pid(), SIGSTOP), 0);
    const std::string dir = harness::MakeTempDir("velm-timeout");
    const std::string log = dir + "/install.log";
    Child child = StartSetup({"--unattended", "--server", frozen.server(), "--database", "Frozen", "--user", "sa",
                              "--password-env", "VELM_TEST_PW", "--login-timeout", "2", "--log", log},
                             {"VELM_TEST_PW=" + frozen.password()}, "");
    const RunResult r = child.wait(30);
    ::kill(frozen.pid(), SIGCONT);
    ASSERT_TRUE(r.ended) << "still running after 30 s: " << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Ошибка при подключении к БД!"));
    const std::string text = ReadText(log);
    EXPECT_THAT(text, HasSubstr("connection: failed"));
    EXPECT_THAT(text, HasSubstr("record: SQLSTATE HYT00"));
    harness::RemoveTree(dir);
}

// A machine that cannot connect at all gets a message saying what to change on it, instead of one
// that blames the database name, the login or its rights; the run ends as failed (1) and nothing
// reaches the server. Cases: the ODBC driver is not registered (an odbcinst.ini without it), and a
// system without memfd whose TMPDIR does not exist.
TEST(CommandSetupFaults, DriverAndTemporaryFolderFaultsAreNamed) {
    VELM_SKIP_ON_REAL_SERVER("the faults are on this machine; the stand-in's trace shows nothing arrived");
    harness::Standin standin;
    const std::string dir = harness::MakeTempDir("velm-faults");
    const std::string ini = dir + "/odbcinst";
    std::filesystem::create_directory(ini);
    WriteFile(ini + "/odbcinst.ini", "[SomeOtherDriver]\nDriver = /nonexistent/libother.so\n");
    struct Case {
        const char* what;
        std::vector<std::string> env;
        const char* message;
    } cases[] = {
        {"driver not registered",
         {"ODBCSYSINI=" + ini, "ODBCINSTINI=odbcinst.ini"},
         "setup: Драйвер ODBC «FreeTDS» не зарегистрирован в unixODBC (команда odbcinst -q -d его не показывает)."},
        {"no memfd, TMPDIR missing",
         {"LD_PRELOAD=" VELM_NO_MEMFD, AsanOptionsWithPreload(), "TMPDIR=" + dir + "/missing"},
         "setup: Не удалось создать временный файл для драйвера ODBC в папке "},
    };
    for (const Case& c : cases) {
        for (const bool create : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (create ? ", creating the database" : ""));
            std::vector<std::string> args = {"--unattended", "--server", standin.server(), "--database", "Fault",
                                             "--user", "sa", "--password-env", "VELM_TEST_PW", "--no-log"};
            if (create) args.push_back("--create-database");
            std::vector<std::string> env = c.env;
            env.push_back("VELM_TEST_PW=" + standin.password());
            const RunResult r = RunSetup(args, env);
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_THAT(r.err, HasSubstr(c.message));
            EXPECT_THAT(r.err, HasSubstr("соединение с сервером не выполнялось."));
            EXPECT_THAT(r.err, Not(HasSubstr("прав доступа")));
            EXPECT_THAT(r.err, Not(HasSubstr("неверно указаны параметры")));
        }
    }
    EXPECT_EQ(standin.readTrace().find("LOGIN"), std::string::npos) << "a login reached the server";
    // The same machine with the driver and memfd connects: the faults above were the only ones.
    const RunResult r = RunSetup({"--unattended", "--server", standin.server(), "--database", "Fault", "--user", "sa",
                                  "--password-env", "VELM_TEST_PW", "--no-log", "--create-database"},
                                 {"VELM_TEST_PW=" + standin.password()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    harness::RemoveTree(dir);
}

}  // namespace
