// The command-line installation when things go wrong around it: the server dies in the middle of
// each stage or refuses connections, the distribution's files cannot be read or are not files, and
// a very large data file ends with a bad row. In every case the program reports the failure, does
// not crash or hang, exits with 1 and never reports success.
#include "child_process.h"
#include "fault_files.h"
#include "install_support.h"
#include "standin_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using faultfiles::KokvedRows;
using faultfiles::LongScript;
using harness::Child;
using harness::ChildOptions;
using harness::RunResult;

const std::string kSuccess = "Установка успешно завершена!";
const std::string kConnectError = "Ошибка при подключении к БД!";
const std::string kSqlError = "Ошибка при выполнении команды SQL!";
const std::string kLoadError = "Ошибка при загрузке данных!";
const std::string kScriptMissing = "Ошибка в дистрибутиве программы установки: не найден файл \"base.sql\".";

// A hang is anything far beyond the few seconds a failure takes to be noticed.
constexpr double kHangBound = 60;

std::vector<std::string> Args(const harness::Standin& s, const std::string& dist, const std::string& db,
                              bool detail = false) {
    std::vector<std::string> a = {"--unattended", "--server", s.server(),         "--database",     db,
                                  "--user",       s.user(),   "--password-stdin", "--distribution", dist};
    if (detail) a.push_back("--show-exception-info");
    return a;
}

ChildOptions WithPassword(const harness::Standin& s, std::vector<std::string> args) {
    ChildOptions o;
    o.args = std::move(args);
    o.stdinText = s.password() + "\n";
    return o;
}

// The common outcome of every fault: ended by itself, exit code 1, the expected message, no success.
void ExpectFailure(const RunResult& r, const std::string& message) {
    ASSERT_TRUE(r.ended) << "still running after " << kHangBound << " s; stderr so far:\n" << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(message));
    EXPECT_THAT(r.err, Not(HasSubstr(kSuccess)));
    EXPECT_THAT(r.out, Not(HasSubstr(kSuccess)));
    std::printf("[ figure ] ended after %.2f s with exit code %d\n", r.seconds, r.exitCode);
}

std::string Database(const harness::Standin& s) {
    const QString name = install_test::FreshDatabaseName();
    install_test::CreateDatabase(s, name);
    return name.toStdString();
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(install_test::DistributionDir() + "base.sql"))
            << "no base.sql in " << install_test::DistributionDir();
    }
    void TearDown() override {
        for (const auto& d : temps_) harness::RemoveTree(d);
    }
    std::string Distribution() {
        temps_.push_back(install_test::CopyToTemp(install_test::DistributionDir()));
        return temps_.back();
    }
    // A copy of the distribution that the user "nobody" can reach.
    std::string PublicDistribution() {
        const std::string dir = harness::PublicTempDir("velm-dist");
        temps_.push_back(dir);
        for (const auto& e : std::filesystem::directory_iterator(install_test::DistributionDir()))
            std::filesystem::copy_file(e.path(), std::filesystem::path(dir) / e.path().filename());
        return dir + "/";
    }
    std::vector<std::string> temps_;
};

TEST_F(Faults, ServerKilledDuringSchemaStage) {
    VELM_SKIP_ON_REAL_SERVER("it kills the stand-in when its trace shows the 200th batch");
    harness::Standin s;
    const std::string db = Database(s);
    const std::string dist = Distribution();
    install_test::WriteFile(dist + "base.sql", LongScript(20000));
    Child c(WithPassword(s, Args(s, dist, db)));
    bool killed = false;
    const RunResult r = c.wait(kHangBound, [&] {
        if (!killed && s.readTrace().find("[f200]") != std::string::npos) {
            s.kill();
            killed = true;
        }
    });
    ASSERT_TRUE(killed) << "the schema stage never reached its 200th batch:\n" << r.err;
    ExpectFailure(r, kSqlError);
}

TEST_F(Faults, ServerKilledDuringDataStage) {
    VELM_SKIP_ON_REAL_SERVER("it kills the stand-in when its trace shows the table's rows");
    harness::Standin s;
    const std::string db = Database(s);
    const std::string dist = Distribution();
    install_test::WriteFile(dist + "kokved.csv", KokvedRows(100000, 60));
    Child c(WithPassword(s, Args(s, dist, db)));
    bool killed = false;
    size_t seenAt = 0;
    const RunResult r = c.wait(kHangBound, [&] {
        if (killed) return;
        const std::string trace = s.readTrace();
        const size_t at = trace.find("INSERT INTO kokved");
        if (at == std::string::npos) return;
        if (!seenAt) seenAt = trace.size();
        if (trace.size() > seenAt + 20000) {  // some hundreds of rows into the table
            s.kill();
            killed = true;
        }
    });
    ASSERT_TRUE(killed) << "the data stage never got into kokved:\n" << r.err;
    ExpectFailure(r, kLoadError);
}

TEST_F(Faults, ServerRefusesConnections) {
    const int port = harness::UnusedPort();
    ChildOptions o;
    // clang-format off
    o.args = {"--unattended", "--server", "127.0.0.1," + std::to_string(port), "--database", "d", "--user", "sa",
              "--password-stdin", "--distribution", Distribution()};
    // clang-format on
    o.stdinText = "irrelevant\n";
    Child c(o);
    ExpectFailure(c.wait(kHangBound), kConnectError);
}

// Files that cannot be read: with chmod 000, for a user that permissions stop. As root they do not,
// so the program then runs as "nobody".
struct Unreadable {
    const char* file;
    const char* message;
};

class UnreadableFile : public Faults, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableFile, IsReportedAsAFailure) {
    const bool root = harness::IsRoot();
    if (root && !harness::CanRunAsNobody())
        GTEST_SKIP() << "running as root, where chmod 000 does not stop reading, and setpriv cannot switch to nobody";
    harness::Standin s;
    const std::string db = Database(s);
    const std::string dist = root ? PublicDistribution() : Distribution();
    ChildOptions o = WithPassword(s, Args(s, dist, db));
    if (root) {
        harness::OpenToAll(dist);
        o.asNobody = true;
    }
    ASSERT_EQ(::chmod((dist + GetParam().file).c_str(), 0), 0);
    Child c(o);
    const RunResult r = c.wait(kHangBound);
    ExpectFailure(r, GetParam().message);
    if (std::string(GetParam().file) == "base.sql" && !s.real()) {
        EXPECT_THAT(s.readTrace(), Not(HasSubstr("CREATE TABLE"))) << "the schema ran without its script";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFile,
                         ::testing::Values(Unreadable{"base.sql", kScriptMissing.c_str()},
                                           Unreadable{"kterr.csv", kLoadError.c_str()}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

TEST_F(Faults, DataFileReplacedByAFolder) {
    harness::Standin s;
    const std::string db = Database(s);
    const std::string dist = Distribution();
    std::filesystem::remove(dist + "kopf.csv");
    std::filesystem::create_directory(dist + "kopf.csv");
    std::filesystem::create_directory(dist + "kopf.csv/inner");
    Child c(WithPassword(s, Args(s, dist, db, true)));
    const RunResult r = c.wait(kHangBound);
    ExpectFailure(r, kLoadError);
    EXPECT_THAT(r.err, HasSubstr("kopf"));
    // The tables before it were loaded; nothing was loaded into it.
    EXPECT_GT(install_test::CountRows(s, QString::fromStdString(db), QStringLiteral("kterr")), 0);
    EXPECT_EQ(install_test::CountRows(s, QString::fromStdString(db), QStringLiteral("kopf")), 0);
}

TEST_F(Faults, HundredMegabyteFileWithABadLastRow) {
    harness::Standin s;
    const std::string db = Database(s);
    const std::string dist = Distribution();
    const int good = 200000;
    std::string file = KokvedRows(good, 500);
    file += "BAD00001,,A,\"last row\",maybe\r\n";
    std::printf("[ figure ] kokved.csv: %.1f MB, %d good rows and one bad\n", double(file.size()) / 1e6, good);
    install_test::WriteFile(dist + "kokved.csv", file);
    file.clear();
    file.shrink_to_fit();
    Child c(WithPassword(s, Args(s, dist, db, true)));
    const RunResult r = c.wait(900);
    ExpectFailure(r, kLoadError);
    EXPECT_THAT(r.err, HasSubstr("kokved")) << "the message does not name the table";
    EXPECT_THAT(r.err, HasSubstr("maybe")) << "the detail does not show the bad value";
    const int stored = install_test::CountRows(s, QString::fromStdString(db), QStringLiteral("kokved"));
    std::printf("[ figure ] kokved rows stored: %d\n", stored);
    EXPECT_EQ(stored, good);
    EXPECT_EQ(install_test::QueryValue(s, QString::fromStdString(db),
                                       QStringLiteral("SELECT code FROM kokved WHERE code = 'R0199999'")),
              QStringLiteral("R0199999"));
}

}  // namespace
