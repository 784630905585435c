// A load that meets a fault ends the same way in chunks as row by row: the shipped distribution with
// one bad row in kokved.csv, installed by build/setup once each way, on a server that ends the
// work itself (XACT_ABORT from the script or from the server's user options, a deadlock victim) or
// a connection that breaks. The tables' contents, the messages, the log's record of the table and
// the exit code are compared.
#include "DistributionFiles.h"
#include "install_support.h"
#include "tds_proxy.h"

#include "DatabaseConnection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace install_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The lines of a file with CRLF ends (the distribution's), and back.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}
std::string Field(const std::string& line, int index) {
    size_t at = 0;
    for (int i = 0; i < index; ++i) at = line.find(',', at) + 1;
    return line.substr(at, line.find(',', at) - at);
}

// kokved's codes in order, one a line.
std::string KokvedCodes(const harness::Standin& s, const std::string& database) {
    DatabaseQuery q(ConnectionString(s, QString::fromStdString(database)));
    q.OpenRowset(QStringLiteral("SELECT code FROM kokved ORDER BY code"));
    std::string codes;
    for (; !q.atEnd(); q.next()) codes += q.fieldText(0).toStdString() + "\n";
    return codes;
}

// What a run leaves that a user sees: the exit code, the standard error and the log from the failed
// table on, both with the database name and the log's path taken out, the log without its times.
struct Outcome {
    int exitCode = -1;
    std::string err, log, codes;
};

std::string Normalized(std::string text, const std::string& database, const std::string& logPath) {
    text = std::regex_replace(text, std::regex(database), "DB");
    text = std::regex_replace(text, std::regex(logPath), "LOG");
    // a deadlock's message names the session, which differs from run to run
    return std::regex_replace(text, std::regex("Process ID [0-9]+"), "Process ID N");
}

std::string TableRecord(const std::string& log) {
    const size_t at = log.find("table kokved.csv:");
    std::string part = at == std::string::npos ? log : log.substr(at);
    part = std::regex_replace(part, std::regex(" \\| [0-9]+ ms \\| "), " | ");
    part = std::regex_replace(part, std::regex("Process ID [0-9]+"), "Process ID N");
    return std::regex_replace(part, std::regex("ended: [^\n]*"), "");
}

// The shipped kokved.csv has 451 rows of five values: a chunk takes 2,098 / 5 = 419 of them.
constexpr int kChunkRows = 419;

struct Fault {
    const char* name;
    bool xactAbortInScript;
    std::vector<std::string> standinArgs;  // {DEADLOCK} stands for the deadlock row's option
    enum { DuplicateKey, Deadlock, BrokenConnection } kind;
    int badRow;          // data row of kokved.csv, from 1
    const char* record;  // in the log's record of the table
};

class LoadFaults : public testing::TestWithParam<Fault> {};

TEST_P(LoadFaults, EndLikeRowByRow) {
    VELM_SKIP_ON_REAL_SERVER("it starts stand-ins with options of their own and breaks connections");
    const Fault& f = GetParam();
    const std::string folder = CopyToTemp(DistributionDir());
    std::vector<std::string> kokved = Lines(ReadText(folder + "kokved.csv"));
    ASSERT_EQ(kokved.size(), 452u);
    std::string& bad = kokved[size_t(f.badRow)];
    const std::string badCode = Field(bad, 0);
    if (f.kind == Fault::DuplicateKey) bad = Field(kokved[150], 0) + bad.substr(bad.find(','));
    if (f.kind == Fault::BrokenConnection) {
        const size_t name = bad.find(",\"");
        ASSERT_NE(name, std::string::npos) << bad;
        bad = bad.substr(0, name) + ",CUT-THE-LINE-HERE" + bad.substr(bad.find("\",", name + 2) + 1);
    }
    WriteFile(folder + "kokved.csv", Joined(kokved));
    if (f.xactAbortInScript)
        WriteFile(folder + "base.sql", "SET XACT_ABORT ON\r\nGO\r\n" + ReadText(folder + "base.sql"));

    harness::StandinOptions options;
    for (const std::string& a : f.standinArgs)
        options.extraArgs.push_back(a == "{DEADLOCK}" ? "kokved.code=" + badCode : a);
    harness::Standin standin(options);
    harness::TdsProxy proxy(standin.port());
    const std::string logFolder = harness::MakeTempDir("velm-log");

    auto install = [&](const std::string& way) {
        const std::string database = "fault_" + way;
        const std::string logPath = logFolder + "/" + way + ".log";  // never inside the distribution
        if (f.kind == Fault::BrokenConnection) proxy.breakAtRequestHolding("CUT-THE-LINE-HERE");
        const RunResult r = RunSetup({"--unattended", "--server", proxy.server(), "--database", database, "--user",
                                      "sa", "--password-stdin", "--create-database", "--distribution", folder,
                                      "--show-exception-info", "--log", logPath},
                                     {"VELM_LOAD_CHUNK=" + way}, standin.password() + "\n");
        Outcome o;
        o.exitCode = r.exitCode;
        o.err = Normalized(r.err, database, logPath);
        o.log = Normalized(TableRecord(ReadText(logPath)), database, logPath);
        o.codes = KokvedCodes(standin, database);
        if (f.kind == Fault::BrokenConnection) {
            EXPECT_TRUE(proxy.broke()) << way;
        }
        return o;
    };
    const Outcome perRow = install("row");
    const size_t traceStart = standin.readTrace().size();
    const Outcome inChunks = install("chunks");
    const std::string chunksTrace = standin.readTrace().substr(traceStart);

    // The row by row load is the reference: the rows before the bad one, the error of the bad one.
    EXPECT_EQ(perRow.exitCode, 1) << perRow.err;
    EXPECT_EQ(std::count(perRow.codes.begin(), perRow.codes.end(), '\n'), f.badRow - 1);
    EXPECT_THAT(perRow.err, HasSubstr("Ошибка при загрузке данных!"));
    EXPECT_THAT(perRow.log, HasSubstr("line " + std::to_string(f.badRow + 1) + ":"));
    EXPECT_THAT(perRow.log, HasSubstr(f.record));

    EXPECT_EQ(inChunks.exitCode, perRow.exitCode);
    EXPECT_EQ(inChunks.codes, perRow.codes);
    EXPECT_EQ(inChunks.err, perRow.err);
    EXPECT_EQ(inChunks.log, perRow.log);
    for (const Outcome* o : {&perRow, &inChunks}) {
        EXPECT_THAT(o->err, Not(HasSubstr("3903")));
        EXPECT_THAT(o->log, Not(HasSubstr("3903")));
    }
    // The chunks went as statements of their own, in no transaction the server could end early.
    EXPECT_THAT(chunksTrace, HasSubstr("INSERT INTO kokved (code,parent_code,section,name,is_group) VALUES "));
    EXPECT_THAT(chunksTrace, Not(HasSubstr("TM ")));
    harness::RemoveTree(folder);
    harness::RemoveTree(logFolder);
}

// clang-format off
const Fault kFaults[] = {
    {"xact_abort_from_the_script",       true,  {},                           Fault::DuplicateKey,     200,
     "native 2627"},
    {"xact_abort_from_user_options",     false, {"--user-options", "16384"},  Fault::DuplicateKey,     200,
     "native 2627"},
    {"deadlock_victim",                  false, {"--deadlock-row", "{DEADLOCK}"}, Fault::Deadlock,     200,
     "native 1205"},
    // Nothing of a chunk whose request is lost is stored, so the rows before the break are those of
    // row by row when the break comes at a chunk's first row.
    {"connection_broken",                false, {},                           Fault::BrokenConnection, kChunkRows + 1,
     "native 20017: [FreeTDS][SQL Server]Unexpected EOF from the server"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, LoadFaults, testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The requests of a whole installation of the shipped distribution, counted by a relay in front of
// the stand-in, are the same on a near server and on one 30 ms away, and at most 160: before the
// stages, the question whether the login may create a database and the pre-flight's one (the
// script's objects, the rights and the database's state in one SELECT), over a connection to master
// that the check and the creation share. The data stage sends one batch of its session setting and
// all the tables' probes, one statement for each 2,098 values of a table, and the identity
// switches: each table's switch-on in one batch with the switch-off of the table before it, and the
// last switch-off on its own. The chunks are of the fixed most rows here: by default their size
// follows how long the rows took, which a slow build of the stand-in changes (the size rule's own
// cases show that the distance does not).
TEST(InstallRequests, SameAtAnyDistance) {
    VELM_SKIP_ON_REAL_SERVER("it counts the requests through a relay in front of the stand-in");
    const std::string dist = DistributionDir();
    long expectedData = 1;  // SET XACT_ABORT ON with the probes
    long identityTables = 0;
    for (const TTbl_data& t : ReferenceTables) {
        const std::vector<std::string> lines = Lines(ReadText(dist + t.TableName + ".csv"));
        const long columns = long(std::count(lines[0].begin(), lines[0].end(), ',')) + 1;
        long rows = 0;
        for (size_t i = 1; i < lines.size(); ++i) rows += lines[i].empty() ? 0 : 1;
        const long perStatement = 2098 / columns;
        expectedData += (rows + perStatement - 1) / perStatement;
        identityTables += t.IdentityInsert ? 1 : 0;
    }
    expectedData += identityTables > 0 ? identityTables + 1 : 0;
    std::vector<long> totals;
    for (const int latency : {0, 30}) {
        SCOPED_TRACE("latency " + std::to_string(latency));
        harness::StandinOptions options;
        options.extraArgs = {"--latency", std::to_string(latency)};
        harness::Standin standin(options);
        harness::TdsProxy proxy(standin.port());
        const RunResult r =
            RunSetup({"--unattended", "--server", proxy.server(), "--database", "counted", "--user", "sa",
                      "--password-stdin", "--create-database", "--distribution", dist, "--no-log"},
                     {"VELM_LOAD_CHUNK=1000"}, standin.password() + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string trace = standin.readTrace();
        // One trace line per request (no request carries several calls) and one prelogin per login.
        const long lines = long(std::count(trace.begin(), trace.end(), '\n'));
        const long logins = long(Occurrences(trace, "LOGIN "));
        EXPECT_EQ(proxy.requests(), lines + logins);
        const size_t data = trace.find("BATCH SET XACT_ABORT ON");
        ASSERT_NE(data, std::string::npos);
        EXPECT_EQ(long(std::count(trace.begin() + long(data), trace.end(), '\n')), expectedData);
        EXPECT_EQ(Occurrences(trace, "TM "), 0);
        // the pre-flight is one SELECT: the objects, the rights and the state together
        const size_t rights = trace.find("HAS_PERMS_BY_NAME(DB_NAME()");
        ASSERT_NE(rights, std::string::npos);
        const size_t lineStart = trace.rfind('\n', rights) + 1;
        const std::string preflight = trace.substr(lineStart, trace.find('\n', rights) - lineStart);
        EXPECT_THAT(preflight, testing::HasSubstr("OBJECT_ID(N'"));
        EXPECT_THAT(preflight, testing::HasSubstr("DATABASEPROPERTYEX(DB_NAME(), 'Status')"));
        EXPECT_EQ(Occurrences(trace, "DATABASEPROPERTYEX(DB_NAME(), 'Status')"), 1);
        // every table probed once, all in the batch that sets the session
        EXPECT_EQ(Occurrences(trace, " WHERE 1=0"), int(ReferenceTables.size()));
        EXPECT_EQ(Occurrences(trace.substr(data, trace.find('\n', data) - data), " WHERE 1=0"),
                  int(ReferenceTables.size()));
        totals.push_back(proxy.requests());
    }
    EXPECT_EQ(totals[1], totals[0]);
    EXPECT_LE(totals[0], 160);
    std::printf("requests of the whole installation: %ld\n", totals[0]);
}

// Ctrl+C while a refused chunk is sent again row by row stops the installation as a stop: exit
// code 3, no error message, the rows sent before it stored. The bad row is the last of kokved's
// first chunk, so that the chunk's other rows go again one by one, each a round trip of 20 ms.
TEST(InstallStop, DuringARefusedChunkIsAStop) {
    VELM_SKIP_ON_REAL_SERVER("it sets the stand-in's latency and reads its trace");
    const std::string folder = CopyToTemp(DistributionDir());
    std::vector<std::string> kokved = Lines(ReadText(folder + "kokved.csv"));
    std::string& bad = kokved[size_t(kChunkRows)];
    bad = Field(kokved[1], 0) + bad.substr(bad.find(','));
    WriteFile(folder + "kokved.csv", Joined(kokved));
    harness::StandinOptions options;
    options.extraArgs = {"--latency", "20"};
    harness::Standin standin(options);
    const std::string logFolder = harness::MakeTempDir("velm-log");
    const std::string logPath = logFolder + "/stop.log";
    Child child = StartSetup({"--unattended", "--server", standin.server(), "--database", "stopped", "--user", "sa",
                              "--password-stdin", "--create-database", "--distribution", folder,
                              "--show-exception-info", "--log", logPath},
                             {}, standin.password() + "\n");
    const std::string rowByRow = "sql=INSERT INTO kokved (code,parent_code,section,name,is_group) SELECT ";
    ASSERT_TRUE(WaitFor([&] { return standin.readTrace().find(rowByRow) != std::string::npos; }, 120))
        << child.errSoFar();
    child.signal(SIGINT);
    const int code = child.wait().exitCode;
    const std::string err = child.errSoFar();
    EXPECT_EQ(code, 3) << err;
    EXPECT_THAT(err, Not(HasSubstr("Ошибка")));
    const std::string trace = standin.readTrace();
    const int sentAgain = Occurrences(trace, rowByRow) + Occurrences(trace, "RPC sp_execute ");
    const int stored = CountRows(standin, QStringLiteral("stopped"), QStringLiteral("kokved"));
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, kChunkRows - 1);  // stopped before the bad row
    EXPECT_EQ(stored, sentAgain);
    const std::string log = ReadText(logPath);
    EXPECT_THAT(log, HasSubstr("outcome: stopped"));
    EXPECT_THAT(log, Not(HasSubstr("failed")));
    harness::RemoveTree(folder);
    harness::RemoveTree(logFolder);
}

}  // namespace
