// The password of a SQL login given to the command-line installation never shows: not in its
// output, its messages, any file it writes (its installation log among them), the server's request
// trace or the server's files, and never in its command line as the system shows it while it runs.
// Checked on success and on every failure path, with and without the detail switch; the log of each
// run also holds what support needs to see of it.
#include "DatabaseConnection.h"
#include "NewDatabase.h"
#include "child_process.h"
#include "install_support.h"
#include "misc_fn.h"
#include "standin_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

using harness::Child;
using harness::ChildOptions;
using harness::HoldsSecret;
using harness::RunResult;

enum class Source { Stdin, Env };

struct Case {
    const char* name;
    // What the run meets.
    enum What {
        Success,
        CreateAndSucceed,
        WrongPassword,
        UnknownDatabase,
        NoServer,
        FailingBatch,
        BadRow,
        CreateExisting,
        Interrupted,
        PasswordOnCommandLine
    } what;
    Source source;
    int exitCode;
    // A text that only the detail switch shows, or null.
    const char* detailText = nullptr;
    // What the run's log holds; empty when the run ends before it starts a log.
    std::vector<std::string> log = {};
};

class Secrets : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(Secrets, PasswordNeverShows) {
    VELM_SKIP_ON_REAL_SERVER("its logins file holds the password the test makes up and looks for");
    const auto [c, detail] = GetParam();
    const std::string dist0 = install_test::DistributionDir();
    ASSERT_TRUE(std::filesystem::exists(dist0 + "base.sql")) << "no base.sql in " << dist0;

    // The password the program is given; the stand-in accepts it except where the case says not.
    const std::string password = "Pw" + harness::RandomPassword(24);
    harness::StandinOptions so;
    so.logins = {{"sa", c.what == Case::WrongPassword ? harness::RandomPassword(24) : password}};
    harness::Standin s(so);
    const std::string dist = install_test::CopyToTemp(dist0);
    const std::string home = harness::MakeTempDir("velm-home");
    const std::string tmp = harness::MakeTempDir("velm-tmp");

    std::string db = install_test::FreshDatabaseName().toStdString();
    if (c.what != Case::CreateAndSucceed && c.what != Case::UnknownDatabase && c.what != Case::WrongPassword &&
        c.what != Case::NoServer) {
        // Created through the harness's own "sa": the login of this stand-in is the program's one.
        DatabaseQuery q(BuildConnectionString(QString::fromStdString(s.server()), QStringLiteral("master"), false,
                                              QStringLiteral("sa"), QString::fromStdString(password), true));
        q.ExecuteStatement(CreateDatabaseStatement(QString::fromStdString(db), LookupDatabaseFolders(q),
                                                   AskNewDatabaseServer(q).defaultDataSizeMb(), 2));
    }
    if (c.what == Case::FailingBatch)
        install_test::WriteFile(dist + "base.sql",
                                "CREATE TABLE [dbo].[a] ([x] [int] NULL)\r\nGO\r\nTHIS IS NOT SQL\r\nGO\r\n");
    if (c.what == Case::Interrupted) {
        // Long enough for the interruption to come while the schema stage runs.
        std::string script;
        for (int i = 0; i < 5000; ++i)
            script += "CREATE TABLE [dbo].[s" + std::to_string(i) + "] ([a] [int] NULL)\r\nGO\r\n";
        install_test::WriteFile(dist + "base.sql", script);
    }
    if (c.what == Case::BadRow)
        install_test::WriteFile(dist + "subj_type.csv",
                                "id,code,name,parent_id,is_person,sort_no\r\nnot-a-number,ORG,x,,0,10\r\n");

    const std::string server =
        c.what == Case::NoServer ? "127.0.0.1," + std::to_string(harness::UnusedPort()) : s.server();
    ChildOptions o;
    o.args = {"--unattended", "--server", server, "--database", db, "--user", "sa", "--distribution", dist};
    if (c.what == Case::CreateAndSucceed || c.what == Case::CreateExisting) o.args.push_back("--create-database");
    if (detail) o.args.push_back("--show-exception-info");
    if (c.what == Case::PasswordOnCommandLine) {
        // A user who puts it on the command line anyway: refused, and the refusal does not repeat it.
        o.args.push_back("--password");
        o.args.push_back(password);
    } else if (c.source == Source::Stdin) {
        o.args.push_back("--password-stdin");
        o.stdinText = password + "\n";
    } else {
        o.args.push_back("--password-env");
        o.args.push_back("VELM_TEST_SECRET");
        o.env.push_back("VELM_TEST_SECRET=" + password);
    }
    o.env.push_back("HOME=" + home);
    o.env.push_back("TMPDIR=" + tmp);
    const std::string state = harness::MakeTempDir("velm-state");
    o.env.push_back("XDG_STATE_HOME=" + state);

    Child child(o);
    bool interrupted = false;
    const RunResult r = child.wait(120, [&] {
        if (c.what == Case::Interrupted && !interrupted && s.readTrace().find("CREATE TABLE") != std::string::npos) {
            child.signal(SIGINT);
            interrupted = true;
        }
    });
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;

    EXPECT_FALSE(HoldsSecret(r.out, password)) << "stdout: " << r.out;
    EXPECT_FALSE(HoldsSecret(r.err, password)) << "stderr: " << r.err;
    if (c.what != Case::PasswordOnCommandLine) {
        for (const std::string& cmd : r.cmdlines) EXPECT_FALSE(HoldsSecret(cmd, password)) << "cmdline: " << cmd;
    }
    // Controls: the command line was seen while the program ran, so a password in it would have
    // been found (as it is when the user puts it there); and the detail switch did show details.
    ASSERT_FALSE(r.cmdlines.empty());
    EXPECT_THAT(r.cmdlines.back(), HasSubstr("--unattended"));
    if (c.what == Case::PasswordOnCommandLine) {
        EXPECT_TRUE(HoldsSecret(r.cmdlines.back(), password));
    }
    if (detail && c.detailText) {
        EXPECT_THAT(r.err, HasSubstr(c.detailText));
    }
    EXPECT_FALSE(HoldsSecret(s.readTrace(), password)) << "trace";
    // The log: one file in the state folder (mode 600, its folder 700) whose path the run printed.
    const std::vector<std::string> logs = harness::FilesUnder(state);
    if (c.log.empty()) {
        EXPECT_TRUE(logs.empty()) << logs.size() << " log files";
    } else {
        ASSERT_EQ(logs.size(), 1u);
        const std::string& path = logs.front();
        EXPECT_THAT(r.err, HasSubstr("Журнал установки: " + path));
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(state) / "velmira-setup");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat((state + "/velmira-setup").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        const std::string text = harness::ReadText(path);
        std::vector<std::string> expected = {
            "started: ",       "program: setup (Вельмира) 3.7",       "server (typed): " + server,
            "database: " + db, "authentication: SQL Server login sa", "ended: "};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        // The database is created before the run connects: a creation that fails ends the run there.
        if (c.what != Case::NoServer && c.what != Case::CreateExisting) {
            expected.push_back("server (connected): host 127.0.0.1, port " + server.substr(server.find(',') + 1));
        }
        for (const std::string& piece : expected) {
            EXPECT_NE(text.find(piece), std::string::npos) << "log lacks \"" << piece << "\"";
        }
    }
    for (const std::string& folder : {dist, home, tmp, state, child.workDir(), s.dataDir()})
        for (const std::string& f : harness::FilesUnder(folder))
            EXPECT_FALSE(HoldsSecret(harness::ReadText(f), password)) << "file " << f;

    harness::RemoveTree(dist);
    harness::RemoveTree(home);
    harness::RemoveTree(tmp);
    harness::RemoveTree(state);
}

// The lines every log of a completed run holds, and those of a failed connection.
const std::vector<std::string> kInstalledLog = {
    "connection: ok", "batch 1 (base.sql 1): ", "table subj_type.csv: ", "table users.csv: ", "outcome: installed"};
std::vector<std::string> NotConnectedLog(std::string record, std::string text) {
    return {"connection: failed", "  record: SQLSTATE " + record, text, "outcome: not connected"};
}

// clang-format off
const Case kCases[] = {
    {"Success", Case::Success, Source::Stdin, 0, nullptr, kInstalledLog},
    {"SuccessFromVariable", Case::Success, Source::Env, 0, nullptr, kInstalledLog},
    {"CreateDatabase", Case::CreateAndSucceed, Source::Env, 0, nullptr, kInstalledLog},
    {"WrongPassword", Case::WrongPassword, Source::Stdin, 1, "Login failed",
     NotConnectedLog("42000, native 18456: ", "[SQL Server]Login failed for user 'sa'.\n")},
    {"WrongPasswordFromVariable", Case::WrongPassword, Source::Env, 1, "Login failed",
     NotConnectedLog("42000, native 18456: ", "[SQL Server]Login failed for user 'sa'.\n")},
    {"UnknownDatabase", Case::UnknownDatabase, Source::Stdin, 1, "Cannot open database",
     NotConnectedLog("42000, native 4060: ", "[SQL Server]Cannot open database")},
    {"NoServer", Case::NoServer, Source::Stdin, 1, nullptr, NotConnectedLog("08001, native 0: ", "Unable to connect")},
    {"FailingBatch", Case::FailingBatch, Source::Stdin, 1, "THIS IS NOT SQL",
     {"batch 1 (base.sql 1): CREATE TABLE [dbo].[a] ([x] [int] NULL) | ", "batch 2 (base.sql 3): THIS IS NOT SQL | ",
      "  statement:\n    THIS IS NOT SQL\n", "  record: SQLSTATE 42000, native 156: ",
      "message: Ошибка при выполнении команды SQL!", "outcome: failed"}},
    {"BadRow", Case::BadRow, Source::Env, 1, "not-a-number",
     {"table subj_type.csv: 0 rows | ", " | failed\n  line 2: [not-a-number] [ORG] [x] [] [0] [10]\n  record: SQLSTATE ",
      "'not-a-number'", "message: Ошибка при загрузке данных!", "outcome: failed"}},
    {"CreateExisting", Case::CreateExisting, Source::Stdin, 1, "already exists",
     {"database creation: failed\n", "  record: SQLSTATE 42000, native 1801: ", "already exists",
      "message: Ошибка при создании базы данных!", "outcome: failed"}},
    {"Interrupted", Case::Interrupted, Source::Stdin, 3, nullptr, {"connection: ok", "outcome: stopped"}},
    {"PasswordOnCommandLine", Case::PasswordOnCommandLine, Source::Stdin, 2},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(CommandLine, Secrets, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Detail" : "_Plain");
                         });

}  // namespace
