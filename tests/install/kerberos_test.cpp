// Windows authentication of the command-line installation against a stand-in that knows Windows
// logins: a realm of the test's own issues the tickets, the stand-in checks them with its keytab.
// Each case says what the run ends with, what the terminal and the log say, and what the stand-in
// saw of the login (its trace).
#include "install_support.h"
#include "kerberos_realm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace install_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The user's credential cache in a case.
enum class Ticket { Alice, Carol, Dave, None, OtherRealm, Expired };
// The keytab the stand-in checks tickets with; NoPrincipal: the current one, but the stand-in
// listens on a port for which the realm has no service principal.
enum class Keytab { Current, Stale, NoPrincipal };

struct Case {
    const char* name;
    Ticket ticket;
    Keytab keytab;
    int exitCode;
    std::vector<std::string> said;    // on standard error ("{PORT}": the stand-in's port)
    std::vector<std::string> logged;  // in the log
    std::vector<std::string> traced;  // in the stand-in's trace; none: the login never reached it
};

class WindowsAuthentication : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (harness::UsesRealServer() || !harness::KerberosRealm::Unavailable().empty()) return;
        realm_ = new harness::KerberosRealm();
        realm_->addUser(std::string("alice@") + harness::KerberosRealm::kRealm);
        realm_->addUser(std::string("carol@") + harness::KerberosRealm::kRealm);
        realm_->addUser(std::string("dave@") + harness::KerberosRealm::kRealm);
        realm_->addUser(std::string("bob@") + harness::KerberosRealm::kOtherRealm);
        port_ = harness::UnusedPort();
        staleKeytab_ = realm_->serviceKeytab(port_);
        keytab_ = realm_->serviceKeytab(port_);
        // The stand-in (a child of this process) reads the realm's configuration; no process of
        // the test touches the user's own ticket cache.
        ::setenv("KRB5_CONFIG", realm_->configPath().c_str(), 1);
        ::setenv("KRB5RCACHEDIR", realm_->folder().c_str(), 1);  // the stand-in's replay cache
        ::setenv("KRB5CCNAME", ("FILE:" + realm_->folder() + "/no-cache").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete realm_;
        realm_ = nullptr;
    }
    void SetUp() override {
        VELM_SKIP_ON_REAL_SERVER("the stand-in's Windows logins and its trace");
        if (const std::string why = harness::KerberosRealm::Unavailable(); !why.empty())
            GTEST_SKIP() << "no Kerberos realm can be made here: " << why;
        folder_ = CopyToTemp(FixtureDir("mini"));
        work_ = harness::MakeTempDir("velm-krb-run");
    }
    void TearDown() override {
        standin_.reset();
        if (!folder_.empty()) harness::RemoveTree(folder_);
        if (!work_.empty()) harness::RemoveTree(work_);
    }

    void Start(Keytab keytab) {
        harness::StandinOptions o;
        int port = port_;
        while (keytab == Keytab::NoPrincipal && port == port_) port = harness::UnusedPort();
        o.extraArgs = {"--port",          std::to_string(port),
                       "--keytab",        keytab == Keytab::Stale ? staleKeytab_ : keytab_,
                       "--windows-login", std::string("alice@") + harness::KerberosRealm::kRealm,
                       "--windows-login", std::string("dave@") + harness::KerberosRealm::kRealm + ":public"};
        standin_ = std::make_unique<harness::Standin>(o);
    }

    std::string Cache(Ticket ticket) {
        switch (ticket) {
        case Ticket::Alice: return realm_->kinit(std::string("alice@") + harness::KerberosRealm::kRealm);
        case Ticket::Carol: return realm_->kinit(std::string("carol@") + harness::KerberosRealm::kRealm);
        case Ticket::Dave: return realm_->kinit(std::string("dave@") + harness::KerberosRealm::kRealm);
        case Ticket::OtherRealm: return realm_->kinit(std::string("bob@") + harness::KerberosRealm::kOtherRealm);
        case Ticket::Expired: {
            const std::string cache = realm_->kinit(std::string("alice@") + harness::KerberosRealm::kRealm, "1s");
            std::this_thread::sleep_for(std::chrono::milliseconds(2200));
            return cache;
        }
        case Ticket::None: break;
        }
        return "FILE:" + work_ + "/no-ticket";
    }

    RunResult Install(const std::string& database, const std::string& cache) {
        std::vector<std::string> env = realm_->environment();
        env.push_back("KRB5CCNAME=" + cache);
        return RunSetup({"--unattended", "--server", standin_->server(), "--database", database, "--windows-auth",
                         "--distribution", folder_, "--log", log()},
                        env);
    }
    std::string log() const { return work_ + "/install.log"; }

    static inline harness::KerberosRealm* realm_ = nullptr;
    static inline int port_ = 0;
    static inline std::string keytab_, staleKeytab_;
    std::unique_ptr<harness::Standin> standin_;
    std::string folder_, work_;
};

TEST_F(WindowsAuthentication, LoginWithATicket) {
    // clang-format off
    const std::vector<Case> cases = {
        {"a ticket of a known Windows login", Ticket::Alice, Keytab::Current, 0,
         {"Установка успешно завершена!"},
         {"authentication: Windows (integrated), Kerberos ticket of alice@VELM.TEST",
          "login (server): alice@VELM.TEST"},
         {"LOGIN user=alice@VELM.TEST (integrated) database={DB}", "BATCH SELECT SUSER_SNAME()"}},
        {"a principal the server does not know", Ticket::Carol, Keytab::Current, 1,
         {"Ошибка при подключении к БД!"},
         {"Login failed for user 'carol@VELM.TEST'.", "18456"},
         {"LOGIN user=carol@VELM.TEST (integrated)"}},
        {"a Windows login with the public role, in a database it does not own", Ticket::Dave, Keytab::Current, 2,
         {"У учетной записи нет доступа к базе данных {DB}"}, {},
         {"LOGIN user=dave@VELM.TEST (integrated) database=master"}},
        {"no ticket", Ticket::None, Keytab::Current, 1,
         {"Ошибка при подключении к БД!", "нет билета Kerberos: выполните kinit"},
         {"authentication: Windows (integrated), no usable Kerberos ticket", "нет билета Kerberos: выполните kinit"}, {}},
        {"an expired ticket", Ticket::Expired, Keytab::Current, 1,
         {"Ошибка при подключении к БД!", "билет Kerberos истёк: выполните kinit"}, {}, {}},
        {"a ticket of another realm", Ticket::OtherRealm, Keytab::Current, 1,
         {"Ошибка при подключении к БД!", "билет Kerberos для службы MSSQLSvc/127.0.0.1:{PORT} не получен"},
         {"authentication: Windows (integrated), Kerberos ticket of bob@OTHER.TEST"}, {}},
        {"a server without a service principal", Ticket::Alice, Keytab::NoPrincipal, 1,
         {"Ошибка при подключении к БД!", "билет Kerberos для службы MSSQLSvc/127.0.0.1:{PORT} не получен",
          "not found in Kerberos database"}, {}, {}},
        {"a server whose keytab is out of date", Ticket::Alice, Keytab::Stale, 1,
         {"Ошибка при подключении к БД!"},
         {"Login failed. The login is from an untrusted domain", "18452"},
         {"LOGIN integrated refused: the token does not verify"}},
    };
    // clang-format on
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.keytab);
        const std::string database = "velm_krb" + std::to_string(++n);
        CreateDatabase(*standin_, QString::fromStdString(database));
        const auto fill = [&](std::string text) {
            for (const auto& [key, value] :
                 {std::pair<std::string, std::string>{"{PORT}", std::to_string(standin_->port())}, {"{DB}", database}})
                if (const size_t at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
            return text;
        };
        const RunResult r = Install(database, Cache(c.ticket));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        for (const std::string& part : c.said) EXPECT_THAT(r.err, HasSubstr(fill(part)));
        const std::string logText = ReadText(log());
        for (const std::string& part : c.logged) EXPECT_THAT(logText, HasSubstr(fill(part)));
        const std::string trace = standin_->readTrace();
        if (c.traced.empty()) {
            EXPECT_THAT(trace, Not(HasSubstr("(integrated)")));
        }
        for (const std::string& part : c.traced) EXPECT_THAT(trace, HasSubstr(fill(part)));
        if (c.exitCode == 0) {
            ExpectTablesHoldTheirFiles(*standin_, QString::fromStdString(database), folder_);
        } else {
            EXPECT_THAT(trace, Not(HasSubstr("BATCH CREATE TABLE")));
        }
        TearDown();
        SetUp();
    }
}

}  // namespace
