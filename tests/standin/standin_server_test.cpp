// The stand-in program playing a given server, seen through the FreeTDS ODBC driver: model's
// sizes and the refusal of a smaller primary file, the default folders, and its bad usage.
#include "odbc_util.h"
#include "process_util.h"
#include "standin_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The first diagnostic of a failing statement as "native: text"; "" when it succeeded.
std::string FirstError(odbc::Connection& c, const std::string& sql) {
    try {
        c.exec(sql);
        return "";
    } catch (const odbc::Error& e) {
        if (e.diags.empty()) return "no diagnostic";
        std::string text = e.diags[0].text;
        // the driver puts its own prefixes before the server's text
        size_t k = text.rfind(']');
        return std::to_string(e.diags[0].native) + ": " + (k == std::string::npos ? text : text.substr(k + 1));
    }
}

TEST(StandinServerShape, ModelSizeAndDefaultFoldersReachTheClient) {
    VELM_SKIP_ON_REAL_SERVER("it starts the stand-in with its own options");
    harness::StandinOptions options;
    options.extraArgs = {"--model-size", "10,2", "--default-data-path", "/var/opt/mssql/data",
                         "--default-log-path=/var/opt/mssql/log/"};
    harness::Standin server(options);
    odbc::Connection c(server.odbcConnectionString("master"));
    EXPECT_EQ(c.rows("SELECT name, size FROM sys.master_files WHERE database_id = DB_ID('model') ORDER BY file_id"),
              (std::vector<std::string>{"modeldev|1280", "modellog|256"}));
    EXPECT_EQ(c.rows("SELECT SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath')"),
              std::vector<std::string>{"/var/opt/mssql/data/|/var/opt/mssql/log/"});

    const std::string files = " ON (NAME = [d], FILENAME = '/srv/d.mdf', SIZE = %) LOG ON (NAME = [d_log], "
                              "FILENAME = '/srv/d_log.ldf', SIZE = 2)";
    auto withSize = [&](const char* size) { return std::string(files).replace(files.find('%'), 1, size); };
    EXPECT_EQ(FirstError(c, "CREATE DATABASE [d]" + withSize("9")),
              "1803: The CREATE DATABASE statement failed. The primary file must be at least 10 MB to accommodate a "
              "copy of the model database.");
    EXPECT_TRUE(c.rows("SELECT name FROM sys.databases WHERE name = 'd'").empty());
    EXPECT_EQ(FirstError(c, "CREATE DATABASE [d]" + withSize("10")), "");
    EXPECT_EQ(FirstError(c, "CREATE DATABASE [e]"), "");
    EXPECT_EQ(c.rows("SELECT physical_name, size FROM sys.master_files WHERE database_id = DB_ID('e') ORDER BY 1"),
              (std::vector<std::string>{"/var/opt/mssql/data/e.mdf|1280", "/var/opt/mssql/log/e_log.ldf|256"}));
}

TEST(StandinServerShape, BadValuesExitWithCode2) {
    VELM_SKIP_ON_REAL_SERVER("it starts the stand-in program itself");
    std::string dir = harness::MakeTempDir("velm-shape");
    const std::string exe = harness::StandinExecutable();
    const std::vector<std::vector<std::string>> cases = {
        {"--model-size", "0"},     {"--model-size", "8,"},      {"--model-size", "eight"},
        {"--model-size", "8,1,1"}, {"--default-data-path", ""}, {"--default-log-path="},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {exe, "--data-dir", dir + "/d", "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = proc::Run(args, "", 20);
        std::string shown = extra[0] + (extra.size() > 1 ? " '" + extra[1] + "'" : "");
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.output;
        EXPECT_THAT(r.output, HasSubstr("sqlserver-standin:")) << shown;
        EXPECT_THAT(r.output, Not(HasSubstr("listening on"))) << shown;
    }
    harness::RemoveTree(dir);
}

}  // namespace
