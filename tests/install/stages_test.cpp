// The two installation stages against the stand-in, with small fixture distributions.
#include "install_support.h"

#include "DatabaseConnection.h"
#include "InstallStages.h"
#include "NewDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>

using namespace install_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// A case's name as a test name: letters and digits, anything else as '_'.
std::string CaseName(const char* name) {
    std::string out;
    for (const char* p = name; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return out;
}

class Stages : public StandinSuite {
protected:

    void SetUp() override {
        database_ = FreshDatabaseName();
        CreateDatabase(*standin_, database_);
        folder_ = CopyToTemp(FixtureDir("mini"));
    }
    void TearDown() override { harness::RemoveTree(folder_); }

    // A front end on the test's folder; the connection opened as the installation run opens it.
    RecordingFrontEnd& Start(bool detail = false) {
        fe_ = std::make_unique<RecordingFrontEnd>(QString::fromStdString(folder_), database_, detail);
        fe_->main.maximum = 2;
        db_ = std::make_unique<DatabaseConnection>(ConnectionString(*standin_, database_));
        db_->setCommandTimeout(600);
        db_->open();
        qry_ = std::make_unique<DatabaseQuery>(*db_);
        return *fe_;
    }
    bool Schema() { return RunSchemaScript(*fe_, *db_, *qry_); }
    bool Data() { return LoadReferenceData(*fe_, *db_, *qry_); }
    // The trace lines of this test's session, from its login on.
    std::string Trace() const {
        const std::string all = standin_->readTrace();
        const size_t at = all.find("database=" + database_.toStdString() + " ");
        return at == std::string::npos ? all : all.substr(at);
    }
    int Rows(const char* table) { return CountRows(*standin_, database_, QString::fromLatin1(table)); }
    void Put(const std::string& file, const std::string& bytes) { WriteFile(folder_ + file, bytes); }

    QString database_;
    std::string folder_;
    std::unique_ptr<RecordingFrontEnd> fe_;
    std::unique_ptr<DatabaseConnection> db_;
    std::unique_ptr<DatabaseQuery> qry_;
};

TEST_F(Stages, MiniDistributionInstallsCompletely) {
    RecordingFrontEnd& fe = Start();
    ASSERT_TRUE(Schema()) << fe.messages.join(u'\n').toStdString();
    EXPECT_EQ(fe.cur.maximum, 21);
    EXPECT_EQ(fe.cur.position, 21);
    EXPECT_EQ(fe.events, 21);  // once per batch
    ASSERT_TRUE(Data()) << fe.messages.join(u'\n').toStdString();
    EXPECT_TRUE(fe.messages.isEmpty());
    EXPECT_EQ(fe.main.position, 2);
    EXPECT_EQ(fe.cur.position, 20);
    EXPECT_EQ(fe.cur.maximum, 20);
    EXPECT_EQ(fe.status, Q("Наполнение базовых справочников: USERS"));
    EXPECT_TRUE(fe.statuses.contains(Q("Наполнение базовых справочников: SUBJ_TYPE")));
    EXPECT_TRUE(fe.statuses.contains(Q("Создание объектов БД...")));
    EXPECT_EQ(Rows("subj_type"), 3);
    EXPECT_EQ(Rows("users"), 2);
    // Values: Cyrillic text, a quoted value with a comma and doubled quotes, empty values as NULL.
    EXPECT_EQ(QueryValue(*standin_, database_, QStringLiteral("SELECT name FROM vv5 WHERE code = 1")), Q("Первый"));
    EXPECT_EQ(QueryValue(*standin_, database_, QStringLiteral("SELECT name FROM vv5 WHERE code = 2")),
              Q("Второй, \"в кавычках\""));
    EXPECT_EQ(QueryValue(*standin_, database_, QStringLiteral("SELECT name FROM vv5 WHERE code = 3")), Q("(null)"));
    EXPECT_EQ(QueryValue(*standin_, database_, QStringLiteral("SELECT name FROM kopf WHERE id = 2")), Q("(null)"));
    // The template name was replaced; the text after the last separator never ran; identity switched.
    const std::string trace = Trace();
    EXPECT_THAT(trace, HasSubstr("BATCH USE " + database_.toStdString()));
    EXPECT_THAT(trace, Not(HasSubstr("the end")));
    EXPECT_THAT(trace, HasSubstr("BATCH SET IDENTITY_INSERT kopf ON"));
    EXPECT_THAT(trace, HasSubstr("BATCH SET IDENTITY_INSERT kopf OFF"));
    EXPECT_THAT(trace, Not(HasSubstr("IDENTITY_INSERT vv5")));
}

// Schema scripts that end the stage early or that run nothing.
struct SchemaCase {
    const char* name;
    std::optional<std::string> script;  // nullopt: no base.sql
    bool detail;
    bool result;
    int curMax, curPos;
    QStringList messages;  // exact, except a plain box checked by its end
    std::string plainEnd;
};

std::vector<SchemaCase> SchemaCases() {
    const QString missing = Q("Ошибка в дистрибутиве программы установки: не найден файл \"base.sql\".");
    const QString sqlError = Q("Ошибка при выполнении команды SQL!");
    return {
        {"missing", std::nullopt, false, false, 100, 0, {ErrorOk(missing)}, ""},
        {"empty", "", false, true, 0, 0, {}, ""},
        {"no separator", "SELECT 1\r\nGO", false, true, 0, 0, {}, ""},
        {"empty batch", "SELECT 1\r\nGO\r\nGO\r\n", false, false, 2, 1, {ErrorOk(sqlError)}, ""},
        {"failing batch", "SELECT 1\r\nGO\r\nSELEC 2\r\nGO\r\n", false, false, 2, 1, {ErrorOk(sqlError)}, ""},
        {"failing batch, details", "SELEC 2\nGO\r\n", true, false, 1, 0, {ErrorOk(sqlError), "plain"}, "\r\nSELEC 2\r\n"},
    };
}

class SchemaScript : public Stages, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(SchemaScript, EndsEarlyOrRunsNothing) {
    const SchemaCase& c = GetParam();
    if (c.script) Put("base.sql", *c.script);
    else std::remove((folder_ + "base.sql").c_str());
    RecordingFrontEnd& fe = Start(c.detail);
    EXPECT_EQ(Schema(), c.result);
    EXPECT_EQ(fe.cur.maximum, c.curMax);
    EXPECT_EQ(fe.cur.position, c.curPos);
    EXPECT_EQ(fe.main.position, c.result ? 1 : 0);
    ASSERT_EQ(fe.messages.size(), c.messages.size()) << fe.messages.join(u'\n').toStdString();
    for (qsizetype i = 0; i < c.messages.size(); ++i) {
        if (c.messages[i] == QStringLiteral("plain")) {
            EXPECT_TRUE(fe.messages[i].startsWith(QStringLiteral("plain|")));
            EXPECT_TRUE(fe.messages[i].endsWith(QString::fromStdString(c.plainEnd))) << fe.messages[i].toStdString();
            EXPECT_GT(fe.messages[i].size(), qsizetype(6 + c.plainEnd.size()));  // the error's text first
        } else {
            EXPECT_EQ(fe.messages[i], c.messages[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SchemaScript, ::testing::ValuesIn(SchemaCases()),
                         [](const auto& info) { return CaseName(info.param.name); });

// A byte no batch can carry, anywhere in the script, fails the stage before its first batch runs,
// with the SQL error message and, in the details, the line; so does a database name that would
// change the script's text.
struct UnrunnableCase {
    const char* name;
    std::string script;
    const char* database;  // null: the test's own
    QStringList messages;
    const char* plainEnd;  // the end of the detail box
};

std::vector<UnrunnableCase> UnrunnableCases() {
    const QString sqlError = ErrorOk(Q("Ошибка при выполнении команды SQL!"));
    const std::string head = "CREATE TABLE early1 (x int)\r\nGO\r\nCREATE TABLE early2 (x int)\r\n";
    return {
        {"NUL", head + std::string("-- \0\r\nGO\r\nCREATE PROCEDURE p AS SELECT 1\r\nGO\r\n", 46), nullptr,
         {sqlError, "plain"}, "строка 4: байт 0x00 (NUL), на нём текст пакета оборвался бы.\r\n"},
        {"byte 0x98", head + "GO\r\nSELECT '\x98'\r\nGO\r\n", nullptr, {sqlError, "plain"},
         "строка 5: байт 0x98, которому в кодовой странице 1251 не соответствует ни один символ.\r\n"},
        {"name with a bracket", head + "GO\r\n", "Victim];DELETE FROM [dbo].[verchanges];--",
         {ErrorOk(Q("Имя базы данных «Victim];DELETE FROM [dbo].[verchanges];--» не подходит для установки: "
                    "в нём есть символ ]."))},
         ""},
    };
}

class ScriptThatCannotRunAsWritten : public Stages, public ::testing::WithParamInterface<UnrunnableCase> {};

TEST_P(ScriptThatCannotRunAsWritten, RunsNoBatch) {
    const UnrunnableCase& c = GetParam();
    Put("base.sql", c.script);
    Start(true);
    if (c.database) fe_ = std::make_unique<RecordingFrontEnd>(QString::fromStdString(folder_), Q(c.database), true);
    EXPECT_FALSE(Schema());
    ASSERT_EQ(fe_->messages.size(), c.messages.size()) << fe_->messages.join(u'\n').toStdString();
    EXPECT_EQ(fe_->messages[0], c.messages[0]);
    if (c.messages.size() > 1) {
        EXPECT_TRUE(fe_->messages[1].endsWith(Q(c.plainEnd))) << fe_->messages[1].toStdString();
    }
    EXPECT_EQ(fe_->cur.position, 0);
    EXPECT_THAT(Trace(), Not(HasSubstr("early")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptThatCannotRunAsWritten, ::testing::ValuesIn(UnrunnableCases()),
                         [](const auto& info) { return CaseName(info.param.name); });

// Files copied from Windows media keep upper-case names: the one file matching without regard to
// case is used; two such files are an error naming both.
TEST_F(Stages, FileNamesMatchWithoutRegardToCase) {
    ASSERT_EQ(std::rename((folder_ + "base.sql").c_str(), (folder_ + "BASE.SQL").c_str()), 0);
    ASSERT_EQ(std::rename((folder_ + "kopf.csv").c_str(), (folder_ + "KOPF.CSV").c_str()), 0);
    RecordingFrontEnd& fe = Start(true);
    ASSERT_TRUE(Schema()) << fe.messages.join(u'\n').toStdString();
    ASSERT_TRUE(Data()) << fe.messages.join(u'\n').toStdString();
    EXPECT_EQ(Rows("kopf"), 2);

    database_ = FreshDatabaseName();
    CreateDatabase(*standin_, database_);
    WriteFile(folder_ + "Base.sql", "SELECT 1\r\nGO\r\n");
    Start(true);
    EXPECT_FALSE(Schema());
    ASSERT_EQ(fe_->messages.size(), 1);
    EXPECT_TRUE(fe_->messages[0].contains(QStringLiteral("BASE.SQL")) && fe_->messages[0].contains(QStringLiteral("Base.sql")))
        << fe_->messages[0].toStdString();

    std::remove((folder_ + "Base.sql").c_str());
    WriteFile(folder_ + "Kopf.csv", "id,name\r\n");
    Start(true);
    ASSERT_TRUE(Schema());
    EXPECT_FALSE(Data());
    ASSERT_EQ(fe_->messages.size(), 2);
    EXPECT_TRUE(fe_->messages[0].contains(QStringLiteral("KOPF.CSV")) && fe_->messages[0].contains(QStringLiteral("Kopf.csv")))
        << fe_->messages[0].toStdString();
    EXPECT_EQ(fe_->messages[1], ErrorOk(Q("Ошибка при загрузке данных!")));
}

TEST_F(Stages, StopAfterABatch) {
    Put("base.sql", "CREATE TABLE a1 (x int)\r\nGO\r\nCREATE TABLE a2 (x int)\r\nGO\r\n");
    RecordingFrontEnd& fe = Start();
    fe.stopAtEvent = 1;
    EXPECT_FALSE(Schema());
    EXPECT_TRUE(fe.messages.isEmpty());
    EXPECT_EQ(fe.cur.position, 1);
    EXPECT_EQ(fe.main.position, 0);
    const std::string trace = Trace();
    EXPECT_THAT(trace, HasSubstr("CREATE TABLE a1"));
    EXPECT_THAT(trace, Not(HasSubstr("CREATE TABLE a2")));
}

TEST_F(Stages, ScriptThatCannotBeReadIsReportedAsFailedBatch) {
    // Opening works, reading fails (EIO at address 0 of the process's own memory).
    std::remove((folder_ + "base.sql").c_str());
    ASSERT_EQ(::symlink("/proc/self/mem", (folder_ + "base.sql").c_str()), 0);
    RecordingFrontEnd& fe = Start(true);
    EXPECT_FALSE(Schema());
    ASSERT_EQ(fe.messages.size(), 2);
    EXPECT_EQ(fe.messages[0], ErrorOk(Q("Ошибка при выполнении команды SQL!")));
    EXPECT_TRUE(fe.messages[1].startsWith(QStringLiteral("plain|"))) << fe.messages[1].toStdString();
}

// One table file replaced by each case; kopf (11th, identity insertion) unless said otherwise.
struct TableCase {
    const char* name;
    const char* table;
    std::optional<std::string> bytes;  // nullopt: the file is missing
    int rowsLeft;                      // rows of the table after the stage
    const char* detailContains;        // in the detail box
    const char* detailEnd;             // the detail box ends with this (the row's values)
    bool identitySwitched;             // ON and OFF both sent
};

std::vector<TableCase> TableCases() {
    return {
        {"missing file", "kopf", std::nullopt, 0, "kopf.csv", "\r\n", false},
        {"empty file", "kopf", "", 0, "kopf.csv", "\r\n", false},
        {"NUL first", "kopf", std::string("\0id,name\r\n1,a\r\n", 15), 0, "kopf.csv", "\r\n", false},
        {"unknown column", "kopf", "id,nosuch\r\n1,a\r\n", 0, "nosuch", "\r\n", true},
        {"more values", "kopf", "id,name\r\n1,a\r\n2,b,c\r\n", 1, "Строка 3", "\r\n2\r\nb\r\nc\r\n", true},
        {"fewer values", "kopf", "id,name\r\n1,a\r\n2\r\n", 1, "Строка 3", "\r\n2\r\n", true},
        {"unclosed quote", "kopf", "id,name\r\n1,\"a\r\n", 0, "Строка 2", "\r\n", true},
        {"duplicate key", "kopf", "id,name\r\n1,a\r\n1,b\r\n", 1, "PRIMARY KEY", "\r\n1\r\nb\r\n", true},
        {"not a number", "vv5", "code,name\r\nx1,a\r\n", 0, "x1", "\r\nx1\r\na\r\n", false},
        {"undefined byte", "kopf", "id,name\r\n1,a\r\n2,b\x98\r\n", 1, "Строка 3: байт 0x98", "\r\n2\r\nb\uFFFD\r\n", true},
    };
}

class ReferenceTableFailure : public Stages, public ::testing::WithParamInterface<TableCase> {};

TEST_P(ReferenceTableFailure, EndsTheDataStage) {
    const TableCase& c = GetParam();
    const QString loadError = ErrorOk(Q("Ошибка при загрузке данных!"));
    const std::string file = std::string(c.table) + ".csv";
    if (c.bytes) Put(file, *c.bytes);
    else std::remove((folder_ + file).c_str());
    RecordingFrontEnd& fe = Start(true);
    ASSERT_TRUE(Schema());
    EXPECT_FALSE(Data());
    ASSERT_EQ(fe.messages.size(), 2) << fe.messages.join(u'\n').toStdString();
    const QString detail = fe.messages[0];
    EXPECT_TRUE(detail.startsWith(QStringLiteral("plain|") + QString::fromLatin1(c.table) + QStringLiteral("\r\n")))
        << detail.toStdString();
    EXPECT_TRUE(detail.contains(Q(c.detailContains))) << detail.toStdString();
    EXPECT_TRUE(detail.endsWith(Q(c.detailEnd))) << detail.toStdString();
    EXPECT_EQ(fe.messages[1], loadError);
    EXPECT_EQ(Rows(c.table), c.rowsLeft);
    EXPECT_EQ(Rows("users"), 0);  // later tables are not loaded
    EXPECT_EQ(fe.main.position, 1);
    const int index = std::string(c.table) == "kopf" ? 10 : 6;
    EXPECT_EQ(fe.cur.position, index);
    const std::string trace = Trace();
    const std::string on = "SET IDENTITY_INSERT " + std::string(c.table) + " ON";
    const std::string off = "SET IDENTITY_INSERT " + std::string(c.table) + " OFF";
    EXPECT_EQ(trace.find(on) != std::string::npos, c.identitySwitched);
    EXPECT_EQ(trace.find(off) != std::string::npos, c.identitySwitched);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceTableFailure, ::testing::ValuesIn(TableCases()),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST_F(Stages, WithoutDetailSwitchOnlyTheLoadErrorIsShown) {
    Put("kopf.csv", "id,name\r\n1,a\r\n1,b\r\n");
    RecordingFrontEnd& fe = Start(false);
    ASSERT_TRUE(Schema());
    EXPECT_FALSE(Data());
    EXPECT_EQ(fe.messages, QStringList{ErrorOk(Q("Ошибка при загрузке данных!"))});
}

TEST_F(Stages, HeaderOnlyEmptyLinesAndBlanksAfterCommas) {
    Put("kopf.csv", "id,name\r\n");                                   // header only
    Put("kfs.csv", "id , name\r\n1,a\r\n\r\n \t \r\n2,b\r\n\r\n");     // empty lines are skipped
    RecordingFrontEnd& fe = Start();
    ASSERT_TRUE(Schema());
    ASSERT_TRUE(Data()) << fe.messages.join(u'\n').toStdString();
    EXPECT_EQ(Rows("kopf"), 0);
    EXPECT_EQ(Rows("kfs"), 2);
    const std::string trace = Trace();
    EXPECT_THAT(trace, HasSubstr("SET IDENTITY_INSERT kopf ON"));
    EXPECT_THAT(trace, HasSubstr("SET IDENTITY_INSERT kopf OFF"));
}

TEST_F(Stages, StopDuringATable) {
    RecordingFrontEnd& fe = Start();
    ASSERT_TRUE(Schema());
    // Rows before kopf: 4*3 + 2*2 + 3*3 + 2 = 27 processEvents calls in the data stage; stop before
    // kopf's second row.
    fe.stopAtEvent = fe.events + 27 + 2;
    EXPECT_FALSE(Data());
    EXPECT_TRUE(fe.messages.isEmpty());
    EXPECT_EQ(Rows("kterr"), 2);
    EXPECT_EQ(Rows("kopf"), 1);
    EXPECT_EQ(Rows("kfs"), 0);
    EXPECT_EQ(fe.cur.position, 10);
    EXPECT_EQ(fe.main.position, 1);
    const std::string trace = Trace();
    EXPECT_THAT(trace, HasSubstr("SET IDENTITY_INSERT kopf OFF"));
    EXPECT_THAT(trace, Not(HasSubstr("IDENTITY_INSERT kfs")));
}

}  // namespace

namespace {

// The new-database statement as the server sees it: the folder of master's file (a '/' ends it
// too) and a name that needs quoting in the identifiers and in the file names.
TEST(NewDatabaseOnServer, FolderFromMasterAndQuotedName) {
    harness::StandinOptions options;
    options.masterFile = "/var/opt/mssql/data/master.mdf";
    harness::Standin standin(options);
    {
        DatabaseQuery q(ConnectionString(standin, QStringLiteral("master")));
        EXPECT_EQ(LookupDataFolder(q), QStringLiteral("/var/opt/mssql/data/"));
    }
    const QString name = QStringLiteral("Sa]les'1");
    ASSERT_NO_THROW(CreateDatabase(standin, name));
    const std::string trace = standin.readTrace();
    EXPECT_NE(trace.find("CREATE DATABASE [Sa]]les'1] ON (NAME = [Sa]]les'1], "
                         "FILENAME = '/var/opt/mssql/data/Sa]les''1.mdf', SIZE = 2) LOG ON (NAME = [Sa]]les'1_Log], "
                         "FILENAME = '/var/opt/mssql/data/Sa]les''1_Log.ldf', SIZE = 2)"),
              std::string::npos)
        << trace;
    DatabaseConnection db(ConnectionString(standin, name));
    EXPECT_NO_THROW(db.open());
}

}  // namespace
