// What the command line prints and what the log holds, line for line, for whole runs of build/setup:
// an installation, a table and a batch that fail, a refused login, a database that exists already,
// a stop, and the live line on a terminal; and the terminal's lines driven by the run's events alone.
#include "TerminalFrontEnd.h"
#include "install_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <poll.h>
#include <regex>
#include <sstream>

using namespace install_test;

namespace {

// Replaces every occurrence of `what` in `text` by `by`.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& by) {
    // An empty `what` would be found at every position, so the loop below would never end.
    if (what.empty()) return text;
    // The search goes on behind the inserted text, so a `by` that contains `what` is not replaced
    // again.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
    return text;
}

// What stays on the screen of what was written to a terminal: the last drawing of each line (a line
// is drawn again after "\r\033[K"; a terminal turns each line end into CR LF).
std::string Screen(const std::string& written) {
    std::string screen;
    // The terminal's CR LF becomes LF first; otherwise a stray "\r" would stay at the end of each
    // line that getline returns.
    std::stringstream lines(ReplaceAll(written, "\r\n", "\n"));
    for (std::string line; std::getline(lines, line);) {
        // The last redraw mark wins: "a\r\033[Kb\r\033[Kc" leaves "c". The mark is four characters
        // long (CR, ESC, "[", "K"), hence the + 4 below. A line without a mark is kept whole, and
        // a last line without a line end gets one.
        const size_t redrawn = line.rfind("\r\033[K");
        screen += (redrawn == std::string::npos ? line : line.substr(redrawn + 4)) + "\n";
    }
    return screen;
}

// Gives each test its own database name, a private copy of the mini distribution that it may
// overwrite, and a separate folder for the log. Args builds the command line from these, and
// Steady turns them back into fixed names, so that the expected texts can be written as constants.
class TerminalRun : public StandinSuite {
protected:
    void SetUp() override {
        // Only a name is chosen here. The database itself is made either by the program
        // (--create-database) or by the test before the run.
        database_ = FreshDatabaseName().toStdString();
        folder_ = CopyToTemp(FixtureDir("mini"));
        state_ = harness::MakeTempDir("velm-state");
    }
    void TearDown() override {
        harness::RemoveTree(folder_);
        harness::RemoveTree(state_);
    }

    // `more` comes after the common arguments. The password is not among the common ones: each
    // test has to say how it is handed over, by --password-env or --password-stdin, since an
    // --unattended run is given nobody to ask.
    std::vector<std::string> Args(const std::vector<std::string>& more) const {
        std::vector<std::string> a = {"--unattended", "--server",       standin_->server(), "--database",
                                      database_,      "--user",         standin_->user(),   "--distribution",
                                      folder_,        "--log",          LogPath()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // The log lies outside the distribution's folder, so writing it adds nothing to the files
    // being installed.
    std::string LogPath() const { return state_ + "/run.log"; }
    // The text with what changes from run to run written as names: the database, the server's port,
    // the folders, the durations and the time stamps.
    std::string Steady(std::string text) const {
        // The order matters: whole paths go first, then the database's name, then the bare port
        // digits. If the port were replaced earlier, digits that happen to occur in a path or in
        // the database's name would be changed too, and the longer text would no longer be found.
        text = ReplaceAll(text, LogPath(), "LOG");
        text = ReplaceAll(text, folder_, "DIST/");
        text = ReplaceAll(text, database_, "DB");
        const std::string server = standin_->server();
        text = ReplaceAll(text, server.substr(server.find(',') + 1), "PORT");
        // Only durations in milliseconds vary; the fixed time-outs "60 s" and "600 s" do not match
        // and are compared as they are.
        text = std::regex_replace(text, std::regex("[0-9]+ ms"), "# ms");
        // The match stops at the line end, so only the stamp goes and the lines after it stay
        // under comparison.
        text = std::regex_replace(text, std::regex("(started|ended): [^\n]*"), "$1: STAMP");
        // The tables declare their primary key without naming the constraint, so SQL Server makes
        // up a name that begins with PK__ and differs from one database to the next.
        text = std::regex_replace(text, std::regex("'PK__[^']*'"), "'PK'");
        // The match ends at the comma behind the version, so the TDS version that follows is still
        // compared.
        text = std::regex_replace(text, std::regex("(driver: libtdsodbc.so) [0-9.]+"), "$1 VERSION");
        return text;
    }

    // File names are appended to folder_ directly, so it has to end with a slash; Steady puts
    // "DIST/" in its place for the same reason. state_ gets its slash in LogPath.
    std::string database_, folder_, state_;
};

// One run: what it is given, and what it prints and logs.
struct RunCase {
    // It also becomes part of the test's name, with every character other than a letter or digit
    // turned into "_", so two cases must still differ after that.
    const char* name;
    std::vector<std::string> args;
    // The file name is relative to the distribution's folder; the bytes are written as given, so
    // line ends and encoding are the case's own business.
    std::vector<std::pair<std::string, std::string>> files;  // written into the distribution first
    // The program then gets the right password with "wrong-" in front.
    bool wrongPassword;
    // True makes the test create the database before the run. It is false where the program is to
    // create it, except in the case that expects creation to fail because the name is taken.
    bool databaseExists;
    std::vector<std::string> env;  // for the program, beside the password's variable
    // In these cases 0 stands for a finished installation and 1 for every kind of failure; a stop
    // by signal ends with 3 and has its own test below.
    int exitCode;
    // The expected standard error, in the form Steady leaves it: DB, PORT, LOG, "# ms" and so on
    // instead of the real values. The same goes for the log.
    std::string err;
    std::string log;
};

// The mini distribution's tables in load order: the name, whether the key is an identity column,
// and the data rows of the file.
struct MiniTable {
    const char* name;
    bool identity;
    int rows;
};
// The order carries meaning: the position gives both the batch number in base.sql and the number
// of tables loaded before a failure. kopf is the eleventh, so a run that fails there shows
// TerminalTables(10); kl_data is the fifth, so the stopped run shows four. A table added or moved
// here means changing those counts, and the 20 and 21 in the expected texts.
const MiniTable kMiniTables[] = {
    {"subj_type", false, 3}, {"subj_param_type", false, 3}, {"subj_info_type", false, 3}, {"subj_agg_type", false, 3},
    {"kl_data", true, 2},    {"kl_fld", true, 2},           {"vv5", false, 3},            {"vv4", false, 3},
    {"vv3", false, 3},       {"kterr", true, 2},            {"kopf", true, 2},            {"kfs", true, 2},
    {"kcprof", false, 3},    {"kokved", false, 3},          {"kregpl", true, 2},          {"form6brief", true, 2},
    {"formokbv", true, 2},   {"verinfo", true, 2},          {"verchanges", true, 2},      {"users", true, 2},
};

// The log's lines of the 21 batches of the mini distribution, all run: each a line of base.sql,
// with its separator on the next.
std::string MiniBatches() {
    std::string s = "batch 1 (base.sql 1): USE DB | # ms | ok\n";
    // Batch 1 is the USE statement above, so the first table is batch 2.
    int number = 1;
    for (const MiniTable& t : kMiniTables) {
        ++number;
        s += "batch " + std::to_string(number) + " (base.sql " + std::to_string(2 * number - 1) + "): CREATE TABLE " +
             t.name +
             (t.identity ? " (id int IDENTITY(1,1) NOT NULL PRIMARY KEY" : " (code int NOT NULL PRIMARY KEY") +
             ", name varchar(60) NULL) | # ms | ok\n";
    }
    return s;
}

// The log's lines of the first `upTo` tables, loaded.
std::string MiniTables(int upTo) {
    std::string s;
    // `upTo` is not checked against the table's size; it must lie between 0 and 20. With 0 the
    // result is empty.
    for (int i = 0; i < upTo; ++i)
        s += std::string("table ") + kMiniTables[i].name + ".csv: " + std::to_string(kMiniTables[i].rows) +
             " rows | # ms | ok\n";
    return s;
}

// The terminal's lines of the first `upTo` tables, loaded.
std::string TerminalTables(int upTo) {
    std::string s;
    for (int i = 0; i < upTo; ++i) {
        // The terminal shows a table in capitals and without ".csv", while the log keeps the
        // file's name as it is: "KOPF" here, "kopf.csv" there.
        std::string upper = kMiniTables[i].name;
        // std::toupper is undefined for negative values, which a plain char may hold, hence the
        // cast to unsigned char.
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        s += "  " + upper + ": строк " + std::to_string(kMiniTables[i].rows) + "\n";
    }
    return s;
}

// Builds the cases from shared pieces. googletest calls this when it registers the tests, before a
// fixture exists, so no real database name, port or path can appear in it; the placeholders that
// Steady writes stand in their place. A change of wording in the program is usually a change of
// one piece here, which then applies to every case using it.
std::vector<RunCase> RunCases() {
    // Every expected log begins with these lines, even when no connection comes about, because
    // they state only what the run was given.
    const std::string head = "started: STAMP\n"
                             "program: setup (Вельмира) 3.7\n"
                             "server (typed): 127.0.0.1,PORT\n"
                             "database: DB\n"
                             "authentication: SQL Server login sa\n";
    // Kept apart from `connected` because a refused login logs the route too, but none of the
    // server's properties. With an unregistered driver or a failed creation of the database not
    // even the route is logged.
    const std::string route = "server (connected): host 127.0.0.1, port PORT\n"
                              "time-outs: login 60 s, statement 600 s\n";
    // What the server says of itself and the database; the driver's version is that of the package.
    const std::string connected = route +
                                  "connection: ok after # ms\n"
                                  "server version: 16.0.1000.6\n"
                                  "server edition: Developer Edition (64-bit)\n"
                                  "server collation: Cyrillic_General_CI_AS\n"
                                  "database collation: Cyrillic_General_CI_AS\n"
                                  "driver: libtdsodbc.so VERSION, TDS 7.4\n"
                                  "encryption: requested, session not encrypted\n"
                                  "certificate: not encrypted\n";
    // The pre-flight's lines, before the first batch: the mini distribution's 20 tables, none there yet;
    // a script that creates nothing is asked every right the script could need.
    const std::string preflight = "pre-flight: objects of the script: 20 looked for, 0 found\n"
                                  "pre-flight: rights checked: CREATE TABLE, ALTER на схему dbo, SELECT на схему dbo, "
                                  "INSERT на схему dbo; missing: none\n"
                                  "pre-flight: ok\n";
    const std::string preflightNoObjects =
        "pre-flight: objects of the script: 0 looked for, 0 found\n"
        "pre-flight: rights checked: CREATE TABLE, CREATE VIEW, CREATE PROCEDURE, CREATE FUNCTION, ALTER на схему dbo, "
        "SELECT на схему dbo, INSERT на схему dbo; missing: none\n"
        "pre-flight: ok\n";
    // For runs into a database that exists already, so there is no line about creating one. The 21
    // batches are the USE and the 20 CREATE TABLE statements.
    const std::string dataStage = "Подключение к БД...\n"
                                  "Создание объектов БД...\n"
                                  "  выполнено пакетов: 21\n"
                                  "Наполнение базовых справочников:\n";
    const std::string duplicate = "[FreeTDS][SQL Server]Violation of PRIMARY KEY constraint 'PK'. Cannot insert "
                                  "duplicate key in object 'dbo.kopf'. The duplicate key value is (1).";
    // The server's second record for the same failure. The log lists it as a record of its own;
    // the terminal shows it in the details that --show-exception-info asks for.
    const std::string terminated = "[FreeTDS][SQL Server]The statement has been terminated.";
    const std::string refused = "Значение 'x' столбца id нельзя преобразовать в тип int.";
    // The CREATE DATABASE as it went out, in the stand-in's default data folder.
    const std::string folder = "C:\\Program Files\\Microsoft SQL Server\\MSSQL16.MSSQLSERVER\\MSSQL\\DATA\\";
    // Logged when the creation succeeds and also when the server rejects the name as taken. With a
    // wrong password it is absent, because the login fails before there is a statement to send.
    // SIZE = 8 and SIZE = 2 agree with the "8 MB" and "2 MB" of the success line.
    const std::string creation =
        "  statement: CREATE DATABASE [DB] ON (NAME = [DB], FILENAME = '" + folder +
        "DB.mdf', SIZE = 8) LOG ON (NAME = [DB_Log], FILENAME = '" + folder + "DB_Log.ldf', SIZE = 2)\n"
        "  files: " + folder + "DB.mdf, " + folder + "DB_Log.ldf\n"
        "  collation: the server's default\n";
    // A refused login on the terminal: the message and the server's first record.
    const std::string loginRefusedShown = "Подключение к БД...\n"
                                          "Ошибка при подключении к БД!\n"
                                          "Возможно неверно указаны параметры БД или аутентификации...\n"
                                          "SQLSTATE 42000, native 18456: [FreeTDS][SQL Server]Login failed for "
                                          "user 'sa'.\n";
    // The server's records of a refused login, as the log writes them.
    const std::string refusedLogin =
        "  record: SQLSTATE 42000, native 18456: [FreeTDS][SQL Server]Login failed for user 'sa'.\n"
        "  record: SQLSTATE 08001, native 0: [FreeTDS][SQL Server]Unable to connect to data source\n";
    // The same text is expected three times: on the terminal behind "setup: ", as the first record
    // in the log, and as the log's message.
    const std::string noDriver =
        "Драйвер ODBC «VelmNoSuchDriver» не зарегистрирован в unixODBC (команда odbcinst -q -d его не показывает). "
        "Установите пакет tdsodbc или укажите в переменной окружения VELM_ODBC_DRIVER зарегистрированный драйвер "
        "FreeTDS; соединение с сервером не выполнялось.";
    // Used by both refused logins, with and without --show-exception-info: the option changes what
    // the terminal shows, not what is logged. A message of several lines is logged as one, each
    // line break becoming a space; that is why the creation message, whose line already ends in a
    // space, has two spaces in the log.
    const std::string loginRefusedLog =
        head + route + "connection: failed after # ms\n" + refusedLogin +
        "message: Ошибка при подключении к БД! Возможно неверно указаны параметры БД или аутентификации...\n"
        "outcome: not connected\n"
        "ended: STAMP\n";
    const std::string exists =
        "[FreeTDS][SQL Server]Database 'DB' already exists. Choose a different database name.";
    // The cases follow the run's stages. Whatever a failure prevents is missing from both texts: a
    // failed table is followed by no later table, a failed batch by no data stage. Each case still
    // ends with the log's path on the terminal and with an outcome and an end stamp in the log.
    return {
        {"installs with a new database", {"--create-database"}, {}, false, false, {}, 0,
         "Подключение к БД...\n"
         "Создание базы данных DB...\n"
         "Подключение к БД...\n"
         "Создание объектов БД...\n"
         "  выполнено пакетов: 21\n"
         "Наполнение базовых справочников:\n" +
             TerminalTables(20) +
             "  загружено таблиц: 20\n"
             "Установка успешно завершена!\n"
             "Журнал установки: LOG\n",
         head + "database created by this run: data file 8 MB, log file 2 MB\n" + creation + connected + preflight +
             MiniBatches() +
             MiniTables(20) +
             "message: Установка успешно завершена!\n"
             "outcome: installed\n"
             "ended: STAMP\n"},
        {"a row fails, with details", {"--show-exception-info"},
         {{"kopf.csv", "id,name\r\n1,\xcf\xe5\xf0\xe2\xfb\xe9\r\n1,dup\r\n"}}, false, true, {}, 1,
         dataStage + TerminalTables(10) + "  KOPF: \n"
             "kopf\n" +
             duplicate + "\n" + terminated +
             "\n"
             "1\n"
             "dup\n"
             "Ошибка при загрузке данных!\n"
             "SQLSTATE 23000, native 2627: " + duplicate + "\n"
             "Журнал установки: LOG\n",
         head + connected + preflight + MiniBatches() + MiniTables(10) +
             "table kopf.csv: 1 rows | # ms | failed\n"
             "  line 3: [1] [dup]\n"
             "  record: SQLSTATE 23000, native 2627: " + duplicate + "\n"
             "  record: SQLSTATE 01000, native 3621: " + terminated + "\n"
             "message: Ошибка при загрузке данных!\n"
             "outcome: failed\n"
             "ended: STAMP\n"},
        {"a value the client refuses", {}, {{"kopf.csv", "id,name\r\n1,x\r\nx,y\r\n"}}, false, true, {}, 1,
         dataStage + TerminalTables(10) + "  KOPF: \n"
             "Ошибка при загрузке данных!\n"
             "SQLSTATE 22018, native 0: " + refused + "\n"
             "Журнал установки: LOG\n",
         head + connected + preflight + MiniBatches() + MiniTables(10) +
             "table kopf.csv: 1 rows | # ms | failed\n"
             "  line 3: [x] [y]\n"
             "  record: SQLSTATE 22018, native 0: " + refused + "\n"
             "message: Ошибка при загрузке данных!\n"
             "outcome: failed\n"
             "ended: STAMP\n"},
        {"a batch fails, with details", {"--show-exception-info"},
         {{"base.sql", "SELECT 1\r\nGO\r\n-- the second\r\nSELEC 2\r\nGO\r\n"}}, false, true, {}, 1,
         "Подключение к БД...\n"
         "Создание объектов БД...\n"
         "Ошибка при выполнении команды SQL!\n"
         "SQLSTATE 42000, native 2812: [FreeTDS][SQL Server]Could not find stored procedure 'SELEC'.\n"
         "-- the second\n"
         "SELEC 2\n"
         "Журнал установки: LOG\n",
         head + connected + preflightNoObjects +
             "batch 1 (base.sql 1): SELECT 1 | # ms | ok\n"
             "batch 2 (base.sql 3–4): -- the second | # ms | failed\n"
             "  statement:\n"
             "    -- the second\n"
             "    SELEC 2\n"
             "  record: SQLSTATE 42000, native 2812: [FreeTDS][SQL Server]Could not find stored procedure 'SELEC'.\n"
             "message: Ошибка при выполнении команды SQL!\n"
             "outcome: failed\n"
             "ended: STAMP\n"},
        {"a refused login, with details", {"--show-exception-info"}, {}, true, true, {}, 1,
         loginRefusedShown +
             "[FreeTDS][SQL Server]Unable to connect to data source\n"
         "Журнал установки: LOG\n",
         loginRefusedLog},
        {"a refused login", {}, {}, true, true, {}, 1,
         loginRefusedShown +
         "Журнал установки: LOG\n",
         loginRefusedLog},
        {"a new database with a wrong password", {"--create-database"}, {}, true, false, {}, 1,
         "Подключение к БД...\n"
         "Создание базы данных DB...\n"
         "Ошибка при создании базы данных!\n"
         "Возможно неверно указано имя БД или используемая \n"
         "учетная запись не имеет необходимых прав доступа...\n"
         "SQLSTATE 42000, native 18456: [FreeTDS][SQL Server]Login failed for user 'sa'.\n"
         "Журнал установки: LOG\n",
         head +
             "database creation: failed\n" + refusedLogin +
             "message: Ошибка при создании базы данных! Возможно неверно указано имя БД или используемая  учетная "
             "запись не имеет необходимых прав доступа...\n"
             "outcome: failed\n"
             "ended: STAMP\n"},
        {"an unregistered driver", {"--create-database"}, {}, false, false, {"VELM_ODBC_DRIVER=VelmNoSuchDriver"}, 1,
         "Подключение к БД...\n"
         "setup: " + noDriver + "\n"
         "Журнал установки: LOG\n",
         head +
             "connection: failed after # ms\n"
             "  record: SQLSTATE IM002, native 0: " + noDriver + "\n"
             "  record: SQLSTATE IM002, native 0: [unixODBC][Driver Manager]Data source name not found and no "
             "default driver specified\n"
             "message: " + noDriver + "\n"
             "outcome: not connected\n"
             "ended: STAMP\n"},
        {"a new database that exists, with details", {"--create-database", "--show-exception-info"}, {}, false, true,
         {}, 1,
         "Подключение к БД...\n"
         "Создание базы данных DB...\n"
         "Ошибка при создании базы данных!\n"
         "Возможно неверно указано имя БД или используемая \n"
         "учетная запись не имеет необходимых прав доступа...\n"
         "SQLSTATE 42000, native 1801: " +
             exists +
             "\n"
             "Журнал установки: LOG\n",
         head +
             "database creation: failed\n" + creation +
             "  record: SQLSTATE 42000, native 1801: " + exists + "\n"
             "message: Ошибка при создании базы данных! Возможно неверно указано имя БД или используемая  учетная "
             "запись не имеет необходимых прав доступа...\n"
             "outcome: failed\n"
             "ended: STAMP\n"},
    };
}

// TEST_P needs the parameter interface; a class of its own keeps it out of the TEST_F tests, which
// use TerminalRun directly.
class TerminalRunCases : public TerminalRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(TerminalRunCases, PrintsAndLogsLineForLine) {
    // The expected texts contain fixed answers, such as the server's version and collation, which
    // a real server need not give.
    if (standin_->real()) GTEST_SKIP() << "the texts are the stand-in's and the driver's";
    const RunCase& c = GetParam();
    // This overwrites files in the temporary copy only, and has to happen before the program
    // starts reading them.
    for (const auto& [file, bytes] : c.files) WriteFile(folder_ + file, bytes);
    if (c.databaseExists) CreateDatabase(*standin_, QString::fromStdString(database_));
    const std::string password = c.wrongPassword ? "wrong-" + standin_->password() : standin_->password();
    // The arguments name only the variable; the password itself travels in the environment added
    // below.
    std::vector<std::string> more = {"--password-env", "VELM_TEST_PW"};
    more.insert(more.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = c.env;
    env.push_back("VELM_TEST_PW=" + password);
    const RunResult r = RunSetup(Args(more), env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const std::string log = ReadText(LogPath());
    // Both texts are compared whole, so an extra, missing or reordered line fails the test as
    // surely as a changed one.
    EXPECT_EQ(Steady(r.err), c.err);
    EXPECT_EQ(Steady(log), c.log);
    // The right password is part of the wrong one: neither is anywhere.
    EXPECT_EQ(log.find(standin_->password()), std::string::npos);
    EXPECT_EQ(r.err.find(standin_->password()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runs, TerminalRunCases, ::testing::ValuesIn(RunCases()),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             std::string n;
                             // googletest accepts only letters, digits and underscores here: "a
                             // row fails, with details" becomes "a_row_fails__with_details".
                             for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                             return n;
                         });

// Ctrl+C during a table: the stop notice, the table's line left open, its rows so far in the log.
TEST_F(TerminalRun, AStopEndsTheTablesLineAndTheLog) {
    if (standin_->real()) GTEST_SKIP() << "the texts are the stand-in's and the driver's";
    std::string rows = "id,name\r\n";
    // Enough rows that the load is still going on when the signal arrives. The ids count upwards
    // without repeats, so the key cannot fail first.
    for (int i = 1; i <= 200000; ++i) rows += std::to_string(i) + ",row" + std::to_string(i) + "\r\n";
    WriteFile(folder_ + "kl_data.csv", rows);
    CreateDatabase(*standin_, QString::fromStdString(database_));
    Child child = StartSetup(Args({"--password-stdin"}), {}, standin_->password() + "\n");
    // Two waits are needed: the table's name on the terminal shows that its load has begun, the
    // count below that rows have reached the server. A signal sent earlier could stop the run
    // before the table had any rows to report.
    ASSERT_TRUE(WaitFor([&] { return child.errSoFar().find("KL_DATA") != std::string::npos; }, 120))
        << child.errSoFar();
    ASSERT_TRUE(WaitFor(
        [&] { return CountRows(*standin_, QString::fromStdString(database_), QStringLiteral("kl_data")) > 0; }, 120))
        << child.errSoFar();
    // One signal only: as the notice says, the first lets the current operation finish, while a
    // second would break off at once.
    child.signal(SIGINT);
    const RunResult r = child.wait(300);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(Steady(r.err),
              "Подключение к БД...\n"
              "Создание объектов БД...\n"
              "  выполнено пакетов: 21\n"
              "Наполнение базовых справочников:\n" +
                  TerminalTables(4) +
                  "  KL_DATA: \n"
                  "Остановка: установка прервётся после текущей операции (ещё раз Ctrl+C — немедленно).\n"
                  "\n"
                  "Журнал установки: LOG\n");
    // How many rows were stored depends on when the signal came, so the number is masked. Steady
    // has already turned the duration into "# ms", which is why the pattern looks for that.
    const std::string log = std::regex_replace(Steady(ReadText(LogPath())), std::regex("[0-9]+ rows \\| # ms \\| stopped"),
                                               "N rows | # ms | stopped");
    // Only the end is compared. There is no "message:" line between the stopped table and the
    // outcome, unlike after a failure.
    EXPECT_THAT(log, ::testing::EndsWith(MiniTables(4) +
                                         "table kl_data.csv: N rows | # ms | stopped\n"
                                         "outcome: stopped\n"
                                         "ended: STAMP\n"));
}

// On a terminal each stage keeps one line, drawn again in place: what stays on the screen is the
// last drawing of each line.
TEST_F(TerminalRun, OnATerminalEachStageEndsAsOneLine) {
    if (standin_->real()) GTEST_SKIP() << "the texts are the stand-in's and the driver's";
    ChildOptions options;
    options.args = Args({"--create-database", "--password-env", "VELM_TEST_PW"});
    options.env = {"VELM_TEST_PW=" + standin_->password()};
    options.onTerminal = true;
    Child child(options);
    std::string seen;
    char buf[4096];
    // Only polls without output are counted, and the count is never reset: 3000 of them at 100 ms
    // allow 300 s of silence in all, however long the output itself takes.
    for (int waited = 0; waited < 3000;) {
        pollfd p{child.terminal(), POLLIN, 0};
        // Zero means that the 100 ms passed with nothing to read; any other result goes on to
        // read, which reports an end or an error itself.
        if (::poll(&p, 1, 100) == 0) {
            ++waited;
            continue;
        }
        const ssize_t n = ::read(child.terminal(), buf, sizeof buf);
        // On Linux, reading a terminal whose other side is closed fails with EIO rather than
        // returning 0, so both count as the end.
        if (n <= 0) break;  // the program ended: its side of the terminal is closed
        seen.append(buf, size_t(n));
    }
    const RunResult r = child.wait(60);
    EXPECT_EQ(r.exitCode, 0) << seen;
    // Where plain output has one line per table, the live line keeps only the last: USERS with its
    // own 2 rows, not a total. The line with the number of batches is replaced by the 21/21 of the
    // bar.
    EXPECT_EQ(Steady(Screen(seen)), "Подключение к БД...\n"
                              "Создание базы данных DB...\n"
                              "Подключение к БД...\n"
                              "Создание объектов БД... [########################] 21/21\n"
                              "Наполнение базовых справочников: USERS [########################] 20/20, строк 2\n"
                              "Установка успешно завершена!\n"
                              "Журнал установки: LOG\n");
}

// --- The terminal from the run's events ----------------------------------------------------------

// What a TerminalFrontEnd prints for one run as the stages drive it, the status line set to the
// stages' texts or to `status(n)` instead (n counts the texts set).
std::string PrintedRun(bool live, const std::function<QString(const QString&)>& status) {
    // A temporary file serves as the terminal; `live` alone decides whether lines are redrawn,
    // since a file is no terminal to detect.
    std::FILE* out = std::tmpfile();
    TerminalFrontEnd fe(out, live);
    const QString connecting = QStringLiteral("Подключение к БД...");
    const QString schema = QStringLiteral("Создание объектов БД...");
    const QString data = QStringLiteral("Наполнение базовых справочников:");
    // The status text is set before the stage's event and passes through `status`, while the event
    // always carries the true title. Only the status text therefore differs between two runs being
    // compared.
    const auto begin = [&](InstallStage stage, const QString& title) {
        fe.setStatusText(status(title));
        fe.stageStarted(stage, title);
    };
    fe.setProgressMax(ProgressBar::Main, 2);
    begin(InstallStage::Connect, connecting);
    // The repeated event must not print a second line: the expected texts show the connecting line
    // once.
    begin(InstallStage::Connect, connecting);  // the command line's, then the run's
    fe.setProgressPosition(ProgressBar::Current, 0);
    begin(InstallStage::Schema, schema);
    fe.setProgressMax(ProgressBar::Current, 2);
    for (int n = 1; n <= 2; ++n) {
        fe.stepProgress(ProgressBar::Current);
        fe.processEvents();
    }
    fe.stepProgress(ProgressBar::Main);
    fe.stageDone(InstallStage::Schema, 2);
    begin(InstallStage::Data, data);
    fe.setProgressPosition(ProgressBar::Current, 0);
    fe.setProgressMax(ProgressBar::Current, 2);
    const QString kopf = QStringLiteral("kopf"), users = QStringLiteral("users");
    fe.setStatusText(status(data + QStringLiteral(" KOPF")));
    fe.tableStarted(kopf);
    fe.rowsStored(2);
    fe.rowsStored(1);
    // The 5 differs on purpose from the 2 + 1 rows reported above: the expected "строк 3" shows
    // that the line adds up the rowsStored events.
    fe.tableDone(TableLoad{kopf, 5, TableEnd::Loaded});
    fe.stepProgress(ProgressBar::Current);
    fe.setStatusText(status(data + QStringLiteral(" USERS")));
    fe.tableStarted(users);
    fe.rowsStored(1);
    // No step follows for this table, so the live bar stays at 1/2, which is 12 of its 24 signs.
    // The plain line of a failed table ends without a row count.
    fe.tableDone(TableLoad{users, 5, TableEnd::Failed});
    fe.ShowMessageBox(QStringLiteral("Ошибка при загрузке данных!"), MessageKind::Error, MessageButton::OK);
    fe.finishLine();
    // C requires a repositioning between writing to a stream and reading from it; rewind does that
    // and also writes out what is still buffered.
    std::rewind(out);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    // Closing the stream also deletes the temporary file.
    std::fclose(out);
    return text;
}

// The lines come from the events: status texts worded otherwise (or not set at all) print the same.
TEST(TerminalEvents, TheLinesComeFromTheEventsNotFromTheStatusLine) {
    const auto asGiven = [](const QString& text) { return text; };
    int n = 0;
    // The counter makes every text different and none contains a stage's or a table's name, so
    // output derived from the status line could not come out the same.
    const auto reworded = [&n](const QString&) { return QStringLiteral("Шаг %1: идёт работа").arg(++n); };
    const std::string plain = PrintedRun(false, asGiven);
    EXPECT_EQ(plain,
              "Подключение к БД...\n"
              "Создание объектов БД...\n"
              "  выполнено пакетов: 2\n"
              "Наполнение базовых справочников:\n"
              "  KOPF: строк 3\n"
              "  USERS: \n"
              "Ошибка при загрузке данных!\n");
    EXPECT_EQ(PrintedRun(false, reworded), plain);
    const std::string live = PrintedRun(true, asGiven);
    EXPECT_EQ(Screen(live), "Подключение к БД...\n"
                            "Создание объектов БД... [########################] 2/2\n"
                            "Наполнение базовых справочников: USERS [############............] 1/2, строк 0\n"
                            "Ошибка при загрузке данных!\n");
    // Here the raw output is compared, not its Screen form, so every intermediate drawing has to
    // agree as well.
    EXPECT_EQ(PrintedRun(true, reworded), live);
}

}  // namespace
