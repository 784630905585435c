// The stand-in's engine playing a given server: model's file sizes and the rule that a new
// database must hold a copy of model, the default folders of new files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine.h"

using namespace standin;

namespace {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        std::random_device rd;
        dir_ = base + "/standin_server_" + std::to_string(rd()) + std::to_string(rd());
        std::filesystem::create_directories(dir_);
        reopen();
    }
    void TearDown() override {
        session_.reset();
        engine_.reset();
        std::filesystem::remove_all(dir_);
    }
    void reopen() {
        session_.reset();
        engine_.reset();
        engine_ = Engine::open(dir_, "D:\\SQL\\DATA\\master.mdf");
        Message err;
        session_ = engine_->openSession("", &err);
        ASSERT_TRUE(session_) << err.text;
    }
    // The first error of a batch ("" when it succeeded) as "number: text".
    std::string error(const std::string& sql) {
        for (auto& i : engine_->execute(*session_, sql, {}))
            if (i.kind == Item::Kind::Message && i.message.cls > 10)
                return std::to_string(i.message.number) + ": " + i.message.text;
        return "";
    }
    // The rows of the last result set, each as "a|b|c".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        for (auto& i : engine_->execute(*session_, sql, {})) {
            if (i.kind == Item::Kind::Message && i.message.cls > 10) ADD_FAILURE() << sql << ": " << i.message.text;
            if (i.kind != Item::Kind::ResultSet) continue;
            out.clear();
            for (auto& r : i.rows) {
                std::string line;
                for (size_t k = 0; k < r.size(); ++k)
                    line += (k ? "|" : "") + (r[k].isNull()                      ? std::string("NULL")
                                              : r[k].kind == Value::Kind::String ? r[k].s
                                                                                 : std::to_string(r[k].i));
                out.push_back(line);
            }
        }
        return out;
    }

    std::string dir_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Session> session_;
};

const char kFileQuery[] =
    "SELECT name, type_desc, physical_name, size, max_size, growth, is_percent_growth FROM sys.master_files "
    "WHERE database_id = DB_ID('%s') ORDER BY file_id";

std::string FilesOf(const std::string& db) {
    std::string q = kFileQuery;
    return q.replace(q.find("%s"), 2, db);
}

TEST_F(ServerTest, ModelHasTheFileSizesOfSqlServer2016) {
    // 8 MB each, growing by 64 MB; sizes in 8 KB pages as sys.master_files counts them
    EXPECT_EQ(rows(FilesOf("model")),
              (std::vector<std::string>{"modeldev|ROWS|D:\\SQL\\DATA\\model.mdf|1024|-1|8192|0",
                                        "modellog|LOG|D:\\SQL\\DATA\\modellog.ldf|1024|268435456|8192|0"}));
    EXPECT_EQ(rows("USE model; EXEC sp_helpfile").at(0).substr(0, 11), "modeldev|1|");
    EXPECT_THAT(rows("USE model; EXEC sp_helpfile").at(0), ::testing::HasSubstr("|8192 KB|Unlimited|65536 KB|"));
    EXPECT_EQ(rows("SELECT name, size FROM sys.database_files ORDER BY file_id"),
              (std::vector<std::string>{"modeldev|1024", "modellog|1024"}));

    engine_->setModelSize(3072, 1024);
    EXPECT_EQ(rows("SELECT size FROM sys.master_files WHERE database_id = 3 ORDER BY file_id"),
              (std::vector<std::string>{"384", "128"}));
    // the sizes are what this run was told: without the setting model is 8 MB again
    reopen();
    EXPECT_EQ(rows("SELECT size FROM sys.master_files WHERE database_id = 3 ORDER BY file_id"),
              (std::vector<std::string>{"1024", "1024"}));
}

// The primary file must be at least as large as model's data file (1803, its size in MB in the text).
TEST_F(ServerTest, PrimaryFileSmallerThanModelIsRefusedWith1803) {
    struct Case {
        int64_t modelKB;
        const char* size;     // the primary file's SIZE clause, "" for none
        int64_t expectPages;  // the primary file's size, 0: refused
        const char* minimumMB;
    };
    const Case cases[] = {
        {8192, "SIZE = 8", 1024, ""},      {8192, "SIZE = 7", 0, "8"},
        {8192, "SIZE = 8191KB", 0, "8"},   {8192, "SIZE = 8192KB", 1024, ""},
        {8192, "SIZE = 2", 0, "8"},        {8192, "", 1024, ""},
        {3072, "SIZE = 3", 384, ""},       {3072, "SIZE = 2", 0, "3"},
        {16384, "SIZE = 10", 0, "16"},     {16384, "", 2048, ""},
        {16384, "SIZE = 1GB", 131072, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        engine_->setModelSize(c.modelKB, 8192);
        std::string name = "sized" + std::to_string(++n);
        std::string spec = std::string(c.size).empty() ? "" : ", " + std::string(c.size);
        std::string sql = "CREATE DATABASE [" + name + "] ON (NAME = [" + name + "], FILENAME = 'E:\\d\\" + name +
                          ".mdf'" + spec + ") LOG ON (NAME = [" + name + "_Log], FILENAME = 'E:\\d\\" + name +
                          "_Log.ldf', SIZE = 2)";
        std::string got = error(sql);
        if (c.expectPages == 0) {
            EXPECT_EQ(got,
                      std::string("1803: The CREATE DATABASE statement failed. The primary file must be at least ") +
                          c.minimumMB + " MB to accommodate a copy of the model database.")
                << sql;
            EXPECT_TRUE(rows("SELECT name FROM sys.databases WHERE name = '" + name + "'").empty()) << sql;
        } else {
            EXPECT_EQ(got, "") << sql;
            EXPECT_EQ(rows("SELECT size FROM sys.master_files WHERE database_id = DB_ID('" + name + "') AND type = 0"),
                      std::vector<std::string>{std::to_string(c.expectPages)})
                << sql;
        }
    }
    // without a file list the files take model's sizes
    engine_->setModelSize(16384, 4096);
    EXPECT_EQ(error("CREATE DATABASE plain"), "");
    EXPECT_EQ(rows("SELECT size FROM sys.master_files WHERE database_id = DB_ID('plain') ORDER BY file_id"),
              (std::vector<std::string>{"2048", "512"}));
}

TEST_F(ServerTest, DefaultFoldersOfNewFiles) {
    EXPECT_EQ(rows("SELECT SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath')"),
              std::vector<std::string>{"D:\\SQL\\DATA\\|D:\\SQL\\DATA\\"});
    engine_->setDefaultPaths("/var/opt/mssql/data/", "/var/opt/mssql/log/");
    EXPECT_EQ(rows("SELECT SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath')"),
              std::vector<std::string>{"/var/opt/mssql/data/|/var/opt/mssql/log/"});
    EXPECT_EQ(error("CREATE DATABASE [Склад]"), "");
    EXPECT_EQ(rows("SELECT physical_name FROM sys.master_files WHERE database_id = DB_ID('Склад') ORDER BY file_id"),
              (std::vector<std::string>{"/var/opt/mssql/data/Склад.mdf", "/var/opt/mssql/log/Склад_log.ldf"}));
}

TEST_F(ServerTest, HiddenMasterFilesAreHiddenInTheCatalogToo) {
    engine_->setMasterFilesHidden(true);
    EXPECT_TRUE(rows(FilesOf("master")).empty());
    EXPECT_TRUE(rows("SELECT name FROM master.sys.database_files").empty());
    EXPECT_EQ(rows(FilesOf("model")).size(), 2u);
}

}  // namespace
