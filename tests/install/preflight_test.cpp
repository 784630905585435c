// The pre-flight of the command line: each target state the stand-in can make, asked by an
// installation and by --check-server, and --drop-on-failure after a failed and after a stopped run.
#include "CreatedDatabase.h"
#include "DatabaseConnection.h"
#include "DatabaseError.h"
#include "InstallRun.h"
#include "Preflight.h"
#include "install_support.h"
#include "odbc_util.h"
#include "tds_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using namespace install_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Replaced(std::string text, const std::string& marker, const std::string& value) {
    for (size_t at; (at = text.find(marker)) != std::string::npos;) text.replace(at, marker.size(), value);
    return text;
}

// Whether a line of the stand-in's trace starts with one of the prefixes.
bool HasLine(const std::string& trace, std::initializer_list<std::string> prefixes) {
    size_t at = 0;
    while (at < trace.size()) {
        const size_t end = std::min(trace.find('\n', at), trace.size());
        const std::string line = trace.substr(at, end - at);
        for (const std::string& p : prefixes)
            if (line.rfind(p, 0) == 0) return true;
        at = end + 1;
    }
    return false;
}
// Whether a part of the trace holds a batch of the schema script (the mini script's first batch is
// its USE, the others its CREATE TABLEs) or a row of the data stage.
bool ScriptRan(const std::string& trace) {
    return HasLine(trace, {"BATCH USE ", "BATCH CREATE TABLE", "RPC sp_executesql sql=INSERT", "BATCH INSERT"});
}
// Whether it holds anything that changes the server.
bool ChangedServer(const std::string& trace) {
    return ScriptRan(trace) || HasLine(trace, {"BATCH CREATE ", "BATCH DROP ", "BATCH ALTER ", "BATCH SET IDENTITY"});
}

bool DatabaseExists(const harness::Standin& s, const std::string& name) {
    odbc::Connection c(s.odbcConnectionString("master"));
    return c.rows("SELECT COUNT(*) FROM sys.databases WHERE name = N'" + name + "'") == std::vector<std::string>{"1"};
}

class Preflight : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        harness::StandinOptions options;
        options.logins = {{"sa", harness::RandomPassword()}, {"clerk", harness::RandomPassword()}};
        options.roles = {{"clerk", "public"}};
        standin_ = new harness::Standin(options);
    }
    static void TearDownTestSuite() {
        delete standin_;
        standin_ = nullptr;
    }
    void SetUp() override {
        folder_ = CopyToTemp(FixtureDir("mini"));
        logFolder_ = harness::MakeTempDir("velm-log");  // never inside the distribution
    }
    void TearDown() override {
        harness::RemoveTree(folder_);
        harness::RemoveTree(logFolder_);
    }

    // build/setup in `mode` (--unattended or --check-server) on `database` as `login`.
    RunResult Setup(const std::string& mode, const std::string& database, const std::string& login,
                    const std::vector<std::string>& more = {}, const std::string& folder = {}) const {
        std::vector<std::string> args = {mode,
                                         "--server",
                                         standin_->server(),
                                         "--database",
                                         database,
                                         "--user",
                                         login,
                                         "--password-env",
                                         "VELM_TEST_PW",
                                         "--distribution",
                                         folder.empty() ? folder_ : folder};
        args.insert(args.end(), more.begin(), more.end());
        return RunSetup(args, {"VELM_TEST_PW=" + standin_->password(login)});
    }
    void Master(const std::string& statement) const {
        odbc::Connection c(standin_->odbcConnectionString("master"));
        c.exec(statement);
    }

    static inline harness::Standin* standin_ = nullptr;
    std::string folder_, logFolder_;
};

// Every target state, first asked with --check-server and then installed into: the verdict, what
// each says, and that nothing of the script ran where the answer is no (%DB% is the database).
TEST_F(Preflight, TargetStatesAskedAndInstalled) {
    VELM_SKIP_ON_REAL_SERVER("the logins of its logins file and its trace");
    const std::string objectsOfTheScript = "Объектов сценария base.sql в базе данных нет (проверено: 20).";
    const std::string installed =
        "В базе данных уже есть объекты, которые создаёт сценарий base.sql (всего 20): таблица subj_type, таблица "
        "subj_param_type, таблица subj_info_type, таблица subj_agg_type, таблица kl_data и ещё 15.";
    const std::string halfBuilt =
        "В базе данных уже есть объекты, которые создаёт сценарий base.sql (всего 5): таблица subj_type, таблица "
        "subj_param_type, таблица subj_info_type, таблица subj_agg_type, таблица kl_data.";
    const std::string readOnly = "База данных доступна только для чтения (READ_ONLY).";
    const std::string noCreateRight = NoCreateDatabaseRightMessage(QStringLiteral("%DB%")).toStdString();
    const auto missing = [](const QStringList& rights) { return MissingRightsText(rights).toStdString(); };
    const std::string noRights =
        missing({"CREATE TABLE", "ALTER на схему dbo", "SELECT на схему dbo", "INSERT на схему dbo"});
    const std::string noRows = missing({"SELECT на схему dbo", "INSERT на схему dbo"});
    const std::string possible = "Итог: установка в базу данных %DB% возможна.";

    // The first five batches of the mini script and then one the server refuses: five tables stay.
    const std::string script = ReadText(folder_ + "base.sql");
    size_t cut = 0;
    for (int i = 0; i < 6; ++i) cut = script.find("GO\r\n", cut) + 4;
    const std::string broken = CopyToTemp(folder_);
    WriteFile(broken + "base.sql", script.substr(0, cut) + "SELEC 1\r\nGO\r\n");

    const std::string singleUser =
        OpenRefusalMessage(DatabaseError(QString(), QString(), 924), QStringLiteral("%DB%")).toStdString();
    const std::vector<std::string> preflightLog = {"pre-flight: refused\n", "outcome: failed\n"};

    // User: a fresh database where clerk (a login of the role public) has a user with `grants`.
    enum class Target { Fresh, Installed, HalfBuilt, ReadOnly, Offline, SingleUserTaken, User, Absent };
    // clang-format off
    const struct {
        const char* name; Target target; const char* login; bool create;
        int checkExit; std::vector<std::string> checkSays;
        int runExit; std::vector<std::string> runSays; bool runSendsTheScript; std::vector<std::string> logSays;
        std::vector<std::string> grants;
    } cases[] = {
        {"fresh", Target::Fresh, "sa", false,
         0, {objectsOfTheScript, "Права учетной записи: все нужные есть (CREATE TABLE, ALTER на схему dbo, SELECT на "
             "схему dbo, INSERT на схему dbo).", "Состояние базы данных: ONLINE, запись разрешена.", possible},
         0, {"Установка успешно завершена!"}, true, {"pre-flight: ok\n", "outcome: installed\n"}, {}},
        {"already installed", Target::Installed, "sa", false,
         1, {installed, "Итог: установка в базу данных %DB% невозможна."},
         1, {installed, "Программа уже установлена в эту базу данных"}, false, preflightLog, {}},
        {"half-built by a failed run", Target::HalfBuilt, "sa", false,
         1, {halfBuilt}, 1, {halfBuilt}, false, preflightLog, {}},
        {"read-only", Target::ReadOnly, "sa", false, 1, {readOnly}, 1, {readOnly}, false, preflightLog, {}},
        {"single-user, held by another session", Target::SingleUserTaken, "sa", false,
         1, {singleUser}, 1, {singleUser}, false,
         {"connection: failed", "native 924", "outcome: not connected\n"}, {}},
        {"offline", Target::Offline, "sa", false,
         1, {"База данных %DB% недоступна (состояние OFFLINE): установка в неё невозможна."},
         2, {"setup: База данных %DB% недоступна (состояние OFFLINE)"}, false, {}, {}},
        {"new database, name free", Target::Absent, "sa", true,
         0, {"Новая база данных %DB%: имя свободно, файл данных 8 МБ, файл журнала 2 МБ", possible},
         0, {"Установка успешно завершена!"}, true, {"pre-flight: ok\n", "outcome: installed\n"}, {}},
        {"new database, name taken", Target::Fresh, "sa", true,
         1, {"База данных %DB% уже есть на сервере."}, 1, {"Ошибка при создании базы данных!"}, false,
         {"database creation: failed", "outcome: failed\n"}, {}},
        {"login without CREATE ANY DATABASE", Target::Absent, "clerk", true,
         1, {noCreateRight}, 1, {noCreateRight}, false,
         {"database creation: refused: no right to create databases", "outcome: failed\n"}, {}},
        {"a user without rights", Target::User, "clerk", false,
         1, {noRights}, 1, {noRights}, false, preflightLog, {}},
        // Without SELECT and INSERT the script would run and the data stage fail at its first table.
        {"a user that may create tables but not fill them", Target::User, "clerk", false,
         1, {noRows}, 1, {noRows}, false, preflightLog,
         {"GRANT CREATE TABLE TO clerk", "GRANT ALTER ON SCHEMA::dbo TO clerk"}},
        {"a user with every right the script needs", Target::User, "clerk", false,
         0, {objectsOfTheScript, possible}, 0, {"Установка успешно завершена!"}, true,
         {"pre-flight: ok\n", "outcome: installed\n"},
         {"GRANT CREATE TABLE TO clerk", "GRANT ALTER ON SCHEMA::dbo TO clerk", "GRANT SELECT ON SCHEMA::dbo TO clerk",
          "GRANT INSERT ON SCHEMA::dbo TO clerk"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = FreshDatabaseName().toStdString();
        const auto fill = [&](std::vector<std::string> parts) {
            for (std::string& p : parts) p = Replaced(p, "%DB%", db);
            return parts;
        };
        if (c.target != Target::Absent) CreateDatabase(*standin_, QString::fromStdString(db));
        if (c.target == Target::Installed) {
            ASSERT_EQ(Setup("--unattended", db, "sa", {"--no-log"}).exitCode, 0);
        }
        if (c.target == Target::HalfBuilt) {
            ASSERT_EQ(Setup("--unattended", db, "sa", {"--no-log"}, broken).exitCode, 1);
        }
        if (c.target == Target::ReadOnly) Master("ALTER DATABASE [" + db + "] SET READ_ONLY");
        if (c.target == Target::Offline) Master("ALTER DATABASE [" + db + "] SET OFFLINE");
        // A session of someone else's in a single-user database, for as long as the case runs.
        std::optional<odbc::Connection> holder;
        if (c.target == Target::SingleUserTaken) {
            Master("ALTER DATABASE [" + db + "] SET SINGLE_USER");
            holder.emplace(standin_->odbcConnectionString(db));
        }
        if (c.target == Target::User) {
            odbc::Connection asOwner(standin_->odbcConnectionString(db));
            asOwner.exec("CREATE USER clerk FOR LOGIN clerk");
            for (const std::string& grant : c.grants) asOwner.exec(grant);
        }
        const std::vector<std::string> create =
            c.create ? std::vector<std::string>{"--create-database"} : std::vector<std::string>{};

        size_t before = standin_->readTrace().size();
        const RunResult check = Setup("--check-server", db, c.login, create);
        EXPECT_EQ(check.exitCode, c.checkExit) << check.out << check.err;
        for (const std::string& part : fill(c.checkSays)) EXPECT_THAT(check.out, HasSubstr(part));
        EXPECT_FALSE(ChangedServer(standin_->readTrace().substr(before)));
        EXPECT_EQ(DatabaseExists(*standin_, db), c.target != Target::Absent);

        const std::string logFile = logFolder_ + "/" + db + ".log";
        std::vector<std::string> more = create;
        more.insert(more.end(), {"--log", logFile});
        before = standin_->readTrace().size();
        const RunResult run = Setup("--unattended", db, c.login, more);
        const std::string trace = standin_->readTrace().substr(before);
        EXPECT_EQ(run.exitCode, c.runExit) << run.err;
        for (const std::string& part : fill(c.runSays)) EXPECT_THAT(run.err, HasSubstr(part));
        EXPECT_EQ(ScriptRan(trace), c.runSendsTheScript) << trace;
        if (!c.logSays.empty()) {
            // The log records what was found and the message shown (on one line).
            const std::string log = ReadText(logFile);
            for (const std::string& part : c.logSays) EXPECT_THAT(log, HasSubstr(part));
            const size_t message = log.find("\nmessage: ");
            ASSERT_NE(message, std::string::npos) << log;
            EXPECT_THAT(log.substr(message), HasSubstr(fill(c.runSays).front()));
        }
        if (c.target == Target::Absent && c.runExit != 0) {
            EXPECT_FALSE(DatabaseExists(*standin_, db));
            EXPECT_FALSE(HasLine(trace, {"BATCH CREATE DATABASE"})) << trace;
        }
    }
    harness::RemoveTree(broken);
}

// A database this run created is dropped when the run fails, with --drop-on-failure; without it, it
// stays and the run says so. A data file the server refuses a value of makes the run fail after
// its script has run.
TEST_F(Preflight, DropOnFailureAfterAFailingDataFile) {
    VELM_SKIP_ON_REAL_SERVER("its trace");
    WriteFile(folder_ + "kopf.csv", "id,name\r\nnot-a-number,a\r\n");
    for (const bool drop : {true, false}) {
        SCOPED_TRACE(drop ? "--drop-on-failure" : "without --drop-on-failure");
        const std::string db = FreshDatabaseName().toStdString();
        const std::string logFile = logFolder_ + "/" + db + ".log";
        std::vector<std::string> more = {"--create-database", "--log", logFile};
        if (drop) more.push_back("--drop-on-failure");
        const size_t before = standin_->readTrace().size();
        const RunResult r = Setup("--unattended", db, "sa", more);
        const std::string trace = standin_->readTrace().substr(before);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr("Ошибка при загрузке данных!"));
        EXPECT_THAT(trace, HasSubstr("INSERT INTO kterr"));  // the run got as far as the tables
        EXPECT_EQ(DatabaseExists(*standin_, db), !drop);
        const std::string log = ReadText(logFile);
        if (drop) {
            EXPECT_THAT(r.err, HasSubstr("База данных " + db + ", созданная этим запуском, удалена"));
            EXPECT_THAT(trace, HasSubstr("BATCH DROP DATABASE [" + db + "]"));
            EXPECT_THAT(log, HasSubstr("database " + db + ": dropped"));
        } else {
            const QString said = IncompleteDatabaseMessage(QString::fromStdString(db));
            EXPECT_THAT(r.err, HasSubstr(QString(said).replace(u'\r', u'\n').toStdString()));
            EXPECT_THAT(log, HasSubstr("message: " + QString(said).replace(u'\r', u' ').toStdString()));
            EXPECT_THAT(log, HasSubstr("created by this run, which did not complete: it stays incomplete"));
            EXPECT_THAT(trace, Not(HasSubstr("DROP DATABASE")));
        }
        EXPECT_THAT(log, HasSubstr("outcome: failed\n"));
    }
}

// Ctrl+C in the middle of the data stage: the run ends as stopped at the next boundary, then drops
// the database it created, and exits with 3. When a session of someone else's stays in the
// database, the run waits a little, then ends it (single-user mode WITH ROLLBACK IMMEDIATE) and
// drops the database.
TEST_F(Preflight, DropOnFailureAfterCtrlC) {
    VELM_SKIP_ON_REAL_SERVER("its trace");
    WriteFile(folder_ + "kl_data.csv", LongTable(200000));
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "another session in the database" : "no other session");
        const std::string db = FreshDatabaseName().toStdString();
        const std::string logFile = logFolder_ + "/" + db + ".log";
        const size_t before = standin_->readTrace().size();
        Child child = StartSetup({"--unattended", "--server", standin_->server(), "--database", db, "--user", "sa",
                                  "--password-env", "VELM_TEST_PW", "--distribution", folder_, "--log", logFile,
                                  "--create-database", "--drop-on-failure", "--show-exception-info"},
                                 {"VELM_TEST_PW=" + standin_->password()}, "");
        ASSERT_TRUE(WaitFor(
            [&] {
                return Contains(child.errSoFar(), "KL_DATA") &&
                       CountRows(*standin_, QString::fromStdString(db), QStringLiteral("kl_data")) > 0;
            },
            120))
            << child.errSoFar();
        std::optional<odbc::Connection> holder;
        if (held) holder.emplace(standin_->odbcConnectionString(db));
        child.signal(SIGINT);
        const RunResult r = child.wait(300);
        ASSERT_TRUE(r.ended) << r.err;
        EXPECT_EQ(r.exitCode, 3) << r.err;
        const std::string& err = r.err;
        const std::string trace = standin_->readTrace().substr(before);
        const std::string log = ReadText(logFile);
        EXPECT_THAT(trace, HasSubstr("BATCH DROP DATABASE [" + db + "]"));
        EXPECT_THAT(log, HasSubstr("outcome: stopped\n"));
        EXPECT_FALSE(DatabaseExists(*standin_, db));
        EXPECT_THAT(err, HasSubstr("База данных " + db + ", созданная этим запуском, удалена"));
        EXPECT_THAT(err, Not(HasSubstr("Ошибка")));
        EXPECT_THAT(log, HasSubstr("database " + db + ": dropped"));
        if (held) {
            // The other session was ended, and the drop tried again.
            EXPECT_TRUE(HasLine(trace, {"BATCH ALTER DATABASE [" + db + "] SET SINGLE_USER WITH ROLLBACK IMMEDIATE"}));
            EXPECT_THAT(log, HasSubstr("database " + db + ": in use by another session, set to SINGLE_USER"));
            EXPECT_THROW(holder->rows("SELECT 1"), std::exception);  // its session was ended
        }
    }
}

// A second Ctrl+C while the server does not answer ends the program at once, without waiting for
// the drop: it says that the database this run created may have stayed, incomplete.
TEST_F(Preflight, SecondCtrlCSaysTheCreatedDatabaseMayStay) {
    VELM_SKIP_ON_REAL_SERVER("it stops the stand-in's process to make a server that does not answer");
    WriteFile(folder_ + "kl_data.csv", LongTable(200000));
    const std::string db = FreshDatabaseName().toStdString();
    Child child =
        StartSetup({"--unattended", "--server", standin_->server(), "--database", db, "--user", "sa", "--password-env",
                    "VELM_TEST_PW", "--distribution", folder_, "--no-log", "--create-database", "--drop-on-failure"},
                   {"VELM_TEST_PW=" + standin_->password()}, "");
    ASSERT_TRUE(WaitFor([&] { return Contains(child.errSoFar(), "KL_DATA"); }, 120)) << child.errSoFar();
    ASSERT_EQ(::kill(standin_->pid(), SIGSTOP), 0);
    child.signal(SIGINT);
    ASSERT_TRUE(WaitFor([&] { return Contains(child.errSoFar(), "Ctrl+C"); }, 60)) << child.errSoFar();
    child.signal(SIGINT);
    const RunResult r = child.wait(120);
    ::kill(standin_->pid(), SIGCONT);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_THAT(r.err, HasSubstr("Установка прервана.\nБаза данных " + db +
                                 ", созданная этим запуском, могла остаться неполной"));
    // The drop may have been on its way when the program ended: the server then carries it out.
    EXPECT_TRUE(DatabaseExists(*standin_, db) || Contains(standin_->readTrace(), "BATCH DROP DATABASE [" + db + "]"));
}

// A wrong password is tried once by --check-server, and once by an installation that creates its
// database (its look at master and the creation share one session): a proxy counts the requests
// that reach the server, one failed login's worth each time.
TEST_F(Preflight, AWrongPasswordIsTriedOnce) {
    VELM_SKIP_ON_REAL_SERVER("a proxy in front of the stand-in");
    harness::TdsProxy proxy(standin_->port());
    const auto requestsOf = [&](const std::string& mode, const std::vector<std::string>& more) {
        const long before = proxy.requests();
        std::vector<std::string> args = {mode, "--server",         proxy.server(),   "--database", "Wrong",   "--user",
                                         "sa", "--password-stdin", "--distribution", folder_,      "--no-log"};
        if (mode == "--check-server") args.pop_back();
        args.insert(args.end(), more.begin(), more.end());
        const RunResult r = RunSetup(args, {}, "wrong-" + standin_->password() + "\n");
        EXPECT_EQ(r.exitCode, 1) << mode << r.out << r.err;
        return proxy.requests() - before;
    };
    const long check = requestsOf("--check-server", {});
    EXPECT_GT(check, 0);
    EXPECT_EQ(requestsOf("--check-server", {"--create-database"}), check);
    EXPECT_EQ(requestsOf("--unattended", {"--create-database"}), check);
    EXPECT_FALSE(DatabaseExists(*standin_, "Wrong"));
}

TEST(PreflightUsage, OptionsThatDoNotGoTogether) {
    // clang-format off
    const struct { const char* name; std::vector<std::string> args; const char* says; } cases[] = {
        {"--drop-on-failure without --create-database",
         {"--unattended", "--server", "x", "--database", "d", "--windows-auth", "--drop-on-failure"}, "--drop-on-failure"},
        {"two modes", {"--unattended", "--check-server", "--server", "x", "--database", "d", "--windows-auth"}, "--check-server"},
        {"a log of the check", {"--check-server", "--server", "x", "--database", "d", "--windows-auth", "--log", "f"}, "--log"},
        {"no database to check", {"--check-server", "--server", "x", "--windows-auth"}, "--database"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunSetup(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.says));
    }
}

}  // namespace
