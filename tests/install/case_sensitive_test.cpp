// The shipped distribution on a server whose collation compares with case (Cyrillic_General_CS_AS):
// every name the scripts and the program write must be written as the objects were created.
#include "install_support.h"
#include "odbc_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace install_test;

namespace {

class CaseSensitiveServer : public StandinSuite {
protected:
    static void SetUpTestSuite() {
        if (harness::UsesRealServer()) return;  // the collation is the stand-in's own option
        harness::StandinOptions options;
        options.extraArgs = {"--collation", "Cyrillic_General_CS_AS"};
        standin_ = new harness::Standin(options);
    }
};

TEST_F(CaseSensitiveServer, TheWholeDistributionInstalls) {
    VELM_SKIP_ON_REAL_SERVER("its --collation option");
    const std::string database = FreshDatabaseName().toStdString();
    odbc::Connection master(standin_->odbcConnectionString("master"));
    // the stand-in compares with case indeed: a name in another case is not found
    master.exec("CREATE DATABASE [" + database + "]");
    EXPECT_EQ(master.rows("SELECT DATABASEPROPERTYEX('" + database + "', 'Collation'), DB_ID('" + database +
                          "') - DB_ID(UPPER('" + database + "'))"),
              std::vector<std::string>{"Cyrillic_General_CS_AS|NULL"});

    const std::string dist = DistributionDir();
    const RunResult r =
        RunSetup({"--unattended", "--server", standin_->server(), "--database", database, "--user", standin_->user(),
                  "--password-env", "VELM_TEST_PW", "--distribution", dist, "--show-exception-info"},
                 {"VELM_TEST_PW=" + standin_->password()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::HasSubstr("Установка успешно завершена!"));
    ExpectTablesHoldTheirFiles(*standin_, QString::fromStdString(database), dist);
}

}  // namespace
