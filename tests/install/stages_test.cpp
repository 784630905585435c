// The two installation stages against the stand-in, with small fixture distributions.
#include "install_support.h"

#include "DatabaseConnection.h"
#include "NewDatabase.h"
#include "ReferenceData.h"
#include "SchemaScript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <vector>

using namespace install_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// VELM_LOAD_CHUNK set for a scope: "row" for one execution per row, N for chunks of N rows.
class ChunkSetting {
public:
    explicit ChunkSetting(const std::string& value) { setenv("VELM_LOAD_CHUNK", value.c_str(), 1); }
    ~ChunkSetting() { unsetenv("VELM_LOAD_CHUNK"); }
    ChunkSetting(const ChunkSetting&) = delete;
    ChunkSetting& operator=(const ChunkSetting&) = delete;
};

// Occurrences of a text in another.
int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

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
    if (!standin_->real()) {  // what was sent shows only in the stand-in's trace
        const std::string trace = Trace();
        EXPECT_THAT(trace, HasSubstr("BATCH USE " + database_.toStdString()));
        EXPECT_THAT(trace, Not(HasSubstr("the end")));
        // the switch-off of the table before goes in the same request as the switch-on
        EXPECT_THAT(trace, HasSubstr("BATCH SET IDENTITY_INSERT kterr OFF\\r\\nSET IDENTITY_INSERT kopf ON"));
        EXPECT_THAT(trace, HasSubstr("BATCH SET IDENTITY_INSERT kopf OFF"));
        EXPECT_THAT(trace, Not(HasSubstr("IDENTITY_INSERT vv5")));
    }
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
    // clang-format off
    return {
        {"missing", std::nullopt, false, false, 100, 0, {ErrorOk(missing)}, ""},
        {"empty", "", false, true, 0, 0, {}, ""},
        {"no separator", "SELECT 1\r\nGO", false, true, 0, 0, {}, ""},
        {"empty batch", "SELECT 1\r\nGO\r\nGO\r\n", false, false, 2, 1, {ErrorOk(sqlError)}, ""},
        {"failing batch", "SELECT 1\r\nGO\r\nSELEC 2\r\nGO\r\n", false, false, 2, 1, {ErrorOk(sqlError)}, ""},
        {"failing batch, details", "SELEC 2\nGO\r\n", true, false, 1, 0, {ErrorOk(sqlError), "plain"}, "\r\nSELEC 2\r\n"},
    };
    // clang-format on
}

class SchemaScript : public Stages, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(SchemaScript, EndsEarlyOrRunsNothing) {
    const SchemaCase& c = GetParam();
    if (c.script)
        Put("base.sql", *c.script);
    else
        std::remove((folder_ + "base.sql").c_str());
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
    // clang-format off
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
    // clang-format on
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
    if (!standin_->real()) {
        EXPECT_THAT(Trace(), Not(HasSubstr("early")));
    }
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
    EXPECT_TRUE(fe_->messages[0].contains(QStringLiteral("BASE.SQL")) &&
                fe_->messages[0].contains(QStringLiteral("Base.sql")))
        << fe_->messages[0].toStdString();

    std::remove((folder_ + "Base.sql").c_str());
    WriteFile(folder_ + "Kopf.csv", "id,name\r\n");
    Start(true);
    ASSERT_TRUE(Schema());
    EXPECT_FALSE(Data());
    ASSERT_EQ(fe_->messages.size(), 2);
    EXPECT_TRUE(fe_->messages[0].contains(QStringLiteral("KOPF.CSV")) &&
                fe_->messages[0].contains(QStringLiteral("Kopf.csv")))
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
    if (!standin_->real()) {  // what was sent shows only in the stand-in's trace
        const std::string trace = Trace();
        EXPECT_THAT(trace, HasSubstr("CREATE TABLE a1"));
        EXPECT_THAT(trace, Not(HasSubstr("CREATE TABLE a2")));
    }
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
        // Text that is not code page 1251 is refused before any row of the file is sent.
        {"undefined byte", "kopf", "id,name\r\n1,a\r\n2,b\x98\r\n", 0, "Файл kopf.csv, строка 3: байт 0x98",
         "символ.\r\n", false},
    };
}

class ReferenceTableFailure : public Stages, public ::testing::WithParamInterface<TableCase> {};

TEST_P(ReferenceTableFailure, EndsTheDataStage) {
    const TableCase& c = GetParam();
    const QString loadError = ErrorOk(Q("Ошибка при загрузке данных!"));
    const std::string file = std::string(c.table) + ".csv";
    if (c.bytes)
        Put(file, *c.bytes);
    else
        std::remove((folder_ + file).c_str());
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
    if (!standin_->real()) {  // what was sent shows only in the stand-in's trace
        const std::string trace = Trace();
        const std::string on = "SET IDENTITY_INSERT " + std::string(c.table) + " ON";
        const std::string off = "SET IDENTITY_INSERT " + std::string(c.table) + " OFF";
        EXPECT_EQ(trace.find(on) != std::string::npos, c.identitySwitched);
        EXPECT_EQ(trace.find(off) != std::string::npos, c.identitySwitched);
    }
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

// A table the data stage's batch of probes cannot describe (missing from the schema, or without a
// column of its header) fails at its turn with the messages of its own probe, the same as when it
// is loaded alone; the tables before it are loaded.
TEST_F(Stages, TableTheProbesCannotDescribeFailsAsWhenLoadedAlone) {
    struct Case {
        const char* name;
        const char* afterSchema;  // a statement run after the schema, or null
        const char* kopfFile;     // kopf.csv's new bytes, or null
        const char* inDetail;
    };
    const Case cases[] = {
        {"table missing", "DROP TABLE kopf", nullptr, "kopf"},
        {"column missing", nullptr, "id,nosuch\r\n1,a\r\n", "nosuch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database_ = FreshDatabaseName();
        CreateDatabase(*standin_, database_);
        if (c.kopfFile) Put("kopf.csv", c.kopfFile);
        Start(true);
        ASSERT_TRUE(Schema());
        if (c.afterSchema) qry_->ExecuteStatement(QString::fromLatin1(c.afterSchema));
        EXPECT_FALSE(Data());
        const QStringList inStage = fe_->messages;
        EXPECT_EQ(Rows("kterr"), 2);
        ASSERT_EQ(inStage.size(), 2) << inStage.join(u'\n').toStdString();
        EXPECT_TRUE(inStage[0].contains(QString::fromLatin1(c.inDetail))) << inStage[0].toStdString();

        RecordingFrontEnd& alone = Start(true);
        EXPECT_FALSE(LoadReferenceTable(alone, *db_, *qry_, QStringLiteral("kopf"), true));
        EXPECT_EQ(inStage, alone.messages);
    }
}

TEST_F(Stages, HeaderOnlyEmptyLinesAndBlanksAfterCommas) {
    Put("kopf.csv", "id,name\r\n");                                 // header only
    Put("kfs.csv", "id , name\r\n1,a\r\n\r\n \t \r\n2,b\r\n\r\n");  // empty lines are skipped
    RecordingFrontEnd& fe = Start();
    ASSERT_TRUE(Schema());
    ASSERT_TRUE(Data()) << fe.messages.join(u'\n').toStdString();
    EXPECT_EQ(Rows("kopf"), 0);
    EXPECT_EQ(Rows("kfs"), 2);
    if (!standin_->real()) {  // what was sent shows only in the stand-in's trace
        const std::string trace = Trace();
        EXPECT_THAT(trace, HasSubstr("SET IDENTITY_INSERT kopf ON"));
        EXPECT_THAT(trace, HasSubstr("SET IDENTITY_INSERT kopf OFF"));
    }
}

TEST_F(Stages, StopDuringATable) {
    ChunkSetting perRow("row");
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
    if (!standin_->real()) {  // what was sent shows only in the stand-in's trace
        const std::string trace = Trace();
        EXPECT_THAT(trace, HasSubstr("SET IDENTITY_INSERT kopf OFF"));
        EXPECT_THAT(trace, Not(HasSubstr("IDENTITY_INSERT kfs")));
    }
}

// The rows of chunks: a table with an identity loaded with identity insertion, a unique code, a
// foreign key and a short text. Each bad row (duplicate key, foreign key, too long, not a number)
// at each place (the file's start and end, a chunk's first, middle and last row) is loaded row by
// row and in chunks of 1, 7 and 1000 rows: the rows stored, the messages and the detail are the
// same, and they are those of the rows before the bad one.
class Chunks : public Stages {
protected:
    void SetUp() override {
        Stages::SetUp();
        Start(true);
        qry_->ExecuteStatement(QStringLiteral("CREATE TABLE chunk_parent (code int NOT NULL PRIMARY KEY)"));
        QString parents = QStringLiteral("INSERT INTO chunk_parent (code) VALUES (1)");
        for (int k = 2; k <= 30; ++k) parents += QStringLiteral(", (%1)").arg(k);
        qry_->ExecuteStatement(parents);
        qry_->ExecuteStatement(QStringLiteral(
            "CREATE TABLE chunk_rows (id int IDENTITY(1,1) NOT NULL PRIMARY KEY, code int NOT NULL UNIQUE, "
            "parent int NULL REFERENCES chunk_parent (code), name varchar(5) NULL)"));
        // a row there before the load, which a duplicate code meets wherever it stands
        qry_->ExecuteStatement(QStringLiteral("SET IDENTITY_INSERT chunk_rows ON"));
        qry_->ExecuteStatement(
            QStringLiteral("INSERT INTO chunk_rows (id, code, parent, name) VALUES (1, 1000, 1, 'old')"));
        qry_->ExecuteStatement(QStringLiteral("SET IDENTITY_INSERT chunk_rows OFF"));
    }
    int stopAtEvent = 0;
    // Loads chunk_rows.csv with the setting given; returns the messages and the rows stored, and
    // empties the table again.
    struct Outcome {
        bool loaded = false;
        QStringList messages;
        QStringList rows;
        int inserted = 0;
        std::string trace;
    };
    Outcome Load(const std::string& setting, const std::string& csv) {
        ChunkSetting chunk(setting);
        Put("chunk_rows.csv", csv);
        const size_t traceStart = TraceSize();
        CountingFrontEnd fe(QString::fromStdString(folder_), database_, true);
        fe.stopAtEvent = stopAtEvent;
        Outcome o;
        o.loaded = LoadReferenceTable(fe, *db_, *qry_, QStringLiteral("chunk_rows"), true);
        o.messages = fe.messages;
        o.inserted = fe.inserted;
        o.trace = TraceSince(traceStart);
        qry_->OpenRowset(QStringLiteral("SELECT id, code, parent, name FROM chunk_rows ORDER BY id"));
        for (; !qry_->atEnd(); qry_->next())
            o.rows << qry_->fieldText(0) + u'|' + qry_->fieldText(1) + u'|' + qry_->fieldText(2) + u'|' +
                          qry_->fieldText(3);
        qry_->closeRowset();
        qry_->ExecuteStatement(QStringLiteral("DELETE FROM chunk_rows WHERE id <> 1"));
        return o;
    }
    // The trace's length, and what it gained since; nothing on a real server, which has no trace.
    size_t TraceSize() const { return standin_->real() ? 0 : standin_->readTrace().size(); }
    std::string TraceSince(size_t at) const {
        return standin_->real() ? std::string() : standin_->readTrace().substr(at);
    }
    // A front end that counts the rows reported stored.
    struct CountingFrontEnd : RecordingFrontEnd {
        using RecordingFrontEnd::RecordingFrontEnd;
        void rowsStored(qint64 rows) override { inserted += int(rows); }
        // Rows told stored when events are looked at, that is before each chunk.
        void processEvents() override {
            insertedAtEvents.push_back(inserted);
            RecordingFrontEnd::processEvents();
        }
        int inserted = 0;
        std::vector<int> insertedAtEvents;
    };
    // Twenty good rows (ids from 101, codes from 1, parents cycling 1..30), the one at `bad`
    // replaced by `badLine` when given.
    static std::string File(int bad = -1, const std::string& badLine = {}) {
        std::string csv = "id,code,parent,name\r\n";
        for (int k = 0; k < 20; ++k) {
            const std::string good = std::to_string(101 + k) + "," + std::to_string(k + 1) + "," +
                                     std::to_string(k % 30 + 1) + ",r" + std::to_string(k);
            csv += (k == bad ? badLine : good) + "\r\n";
        }
        return csv;
    }
};

TEST_F(Chunks, ABadRowGivesTheSameResultRowByRowAndInChunks) {
    struct Bad {
        const char* name;
        std::string line;  // {id} is the row's id
    } kinds[] = {
        {"duplicate key", "{id},1000,1,dup"},
        {"foreign key", "{id},500,999,fk"},
        {"too long", "{id},500,1,toolong"},
        {"not a number", "{id},x1,1,nan"},
    };
    for (const auto& kind : kinds) {
        for (int place : {0, 3, 6, 7, 13, 19}) {
            std::string line = kind.line;
            line.replace(line.find("{id}"), 4, std::to_string(101 + place));
            const std::string csv = File(place, line);
            SCOPED_TRACE(std::string(kind.name) + " at row " + std::to_string(place));
            const Outcome perRow = Load("row", csv);
            EXPECT_FALSE(perRow.loaded);
            ASSERT_EQ(perRow.messages.size(), 2);
            EXPECT_TRUE(perRow.messages[0].endsWith(
                QString::fromStdString("\r\n" + line).replace(u',', QStringLiteral("\r\n")) + QStringLiteral("\r\n")))
                << perRow.messages[0].toStdString();
            for (const std::string chunk : {"1", "7", "1000"}) {
                SCOPED_TRACE("chunks of " + chunk);
                const Outcome inChunks = Load(chunk, csv);
                EXPECT_FALSE(inChunks.loaded);
                EXPECT_EQ(inChunks.messages, perRow.messages);
                EXPECT_EQ(inChunks.rows, perRow.rows);
                EXPECT_EQ(inChunks.inserted, perRow.inserted);
                EXPECT_EQ(inChunks.rows.size(), place + 1);  // the row there before and those before the bad one
            }
        }
    }
}

// A clean load in chunks of 7: one INSERT of seven rows per chunk in the trace, no transaction,
// identity values as in the file; the chunks sized by time store every row of a larger file in
// statements as large as one may be.
TEST_F(Chunks, EachChunkOneStatementOfItsRows) {
    const Outcome seven = Load("7", File());
    EXPECT_TRUE(seven.loaded) << seven.messages.join(u'\n').toStdString();
    ASSERT_EQ(seven.rows.size(), 21);
    EXPECT_EQ(seven.rows[1], QStringLiteral("101|1|1|r0"));
    EXPECT_EQ(seven.rows[20], QStringLiteral("120|20|20|r19"));
    EXPECT_EQ(seven.inserted, 20);
    if (!standin_->real()) {  // the statements show only in the stand-in's trace
        // The first chunk's text goes as it is; the same text again is prepared and run by its handle.
        EXPECT_EQ(Occurrences(seven.trace, "RPC sp_executesql sql=INSERT INTO chunk_rows (id,code,parent,name) VALUES "
                                           "(@P1,@P2,@P3,@P4),(@P5,"),
                  2)
            << seven.trace;
        EXPECT_EQ(Occurrences(seven.trace, "RPC sp_prepexec handle=1 sql=INSERT INTO chunk_rows (id,code,parent,name) "
                                           "VALUES (@P1,@P2,@P3,@P4),(@P5,"),
                  1)
            << seven.trace;
        EXPECT_EQ(Occurrences(seven.trace, ",(@P25,@P26,@P27,@P28) decl="), 2) << seven.trace;
        EXPECT_EQ(Occurrences(seven.trace, ",(@P21,@P22,@P23,@P24) decl="), 1) << seven.trace;
        EXPECT_EQ(Occurrences(seven.trace, "RPC sp_execute "), 0) << seven.trace;
        EXPECT_EQ(Occurrences(seven.trace, "TM "), 0) << seven.trace;
        EXPECT_NE(seven.trace.find("SET IDENTITY_INSERT chunk_rows OFF"), std::string::npos);
    }

    std::string big = "id,code,parent,name\r\n";
    for (int k = 0; k < 3000; ++k)
        big += std::to_string(101 + k) + "," + std::to_string(k + 2001) + "," + std::to_string(k % 30 + 1) + ",b\r\n";
    unsetenv("VELM_LOAD_CHUNK");
    Put("chunk_rows.csv", big);
    CountingFrontEnd fe(QString::fromStdString(folder_), database_, true);
    const size_t traceStart = TraceSize();
    ASSERT_TRUE(LoadReferenceTable(fe, *db_, *qry_, QStringLiteral("chunk_rows"), true))
        << fe.messages.join(u'\n').toStdString();
    const std::string trace = TraceSince(traceStart);
    EXPECT_EQ(CountRows(*standin_, database_, QStringLiteral("chunk_rows")), 3001);
    EXPECT_EQ(QueryValue(*standin_, database_, QStringLiteral("SELECT MAX(id) FROM chunk_rows")),
              QStringLiteral("3100"));
    EXPECT_EQ(fe.inserted, 3000);
    if (!standin_->real()) {
        // 2,098 parameters make 524 rows of four values: the first statement takes that many. How
        // many rows the next ones take follows the time the rows took (a slow build of the
        // stand-in makes them smaller): at least five more statements.
        const int statements = Occurrences(trace, "RPC sp_executesql") + Occurrences(trace, "RPC sp_prepexec") +
                               Occurrences(trace, "RPC sp_execute ");
        EXPECT_GE(statements, 6) << trace.substr(0, 2000);
        const size_t first = trace.find("RPC sp_executesql sql=INSERT INTO chunk_rows");
        ASSERT_NE(first, std::string::npos);
        EXPECT_THAT(trace.substr(first, trace.find('\n', first) - first),
                    HasSubstr("(@P1,@P2,@P3,@P4),(@P5,@P6,@P7,@P8)"));
        EXPECT_EQ(fe.events, statements);  // events are looked at before each chunk
        ASSERT_GE(fe.insertedAtEvents.size(), 2u);
        EXPECT_EQ(fe.insertedAtEvents[0], 0);
        EXPECT_EQ(fe.insertedAtEvents[1], 524);  // the first statement's rows
    }
}

// A stop between chunks keeps the committed chunks and switches identity insertion off.
TEST_F(Chunks, CancelBetweenChunks) {
    stopAtEvent = 3;  // before the third chunk of 7
    const Outcome o = Load("7", File());
    EXPECT_FALSE(o.loaded);
    EXPECT_TRUE(o.messages.isEmpty()) << o.messages.join(u'\n').toStdString();
    EXPECT_EQ(o.rows.size(), 15);
    EXPECT_EQ(o.inserted, 14);
    if (!standin_->real()) {
        EXPECT_EQ(Occurrences(o.trace, "RPC sp_executesql"), 1);
        EXPECT_EQ(Occurrences(o.trace, "RPC sp_prepexec"), 1);
        EXPECT_NE(o.trace.find("SET IDENTITY_INSERT chunk_rows OFF"), std::string::npos);
    }
}

// A stop asked for while a refused chunk is sent again row by row ends the load as a stop, before
// the row it was asked at, with the rows before it stored, as row by row.
TEST_F(Chunks, StopWhileAChunkIsSentAgain) {
    const std::string csv = File(13, "114,1000,1,dup");
    struct Way {
        const char* setting;
        int stopAt;                            // the processEvents call that asks for the stop
    } ways[] = {{"row", 6}, {"1000", 1 + 6}};  // in chunks the first call comes before the chunk
    std::vector<Outcome> outcomes;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.setting);
        stopAtEvent = way.stopAt;
        outcomes.push_back(Load(way.setting, csv));
        const Outcome& o = outcomes.back();
        EXPECT_FALSE(o.loaded);
        EXPECT_TRUE(o.messages.isEmpty()) << o.messages.join(u'\n').toStdString();
        EXPECT_EQ(o.inserted, 5);
        EXPECT_EQ(o.rows.size(), 6);
        if (!standin_->real()) {
            EXPECT_NE(o.trace.find("SET IDENTITY_INSERT chunk_rows OFF"), std::string::npos);
        }
    }
    EXPECT_EQ(outcomes[1].rows, outcomes[0].rows);
    if (!standin_->real()) {  // the chunk was refused and its rows went again one by one
        EXPECT_EQ(
            Occurrences(outcomes[1].trace, "RPC sp_executesql sql=INSERT INTO chunk_rows (id,code,parent,name) VALUES"),
            1);
    }
}

}  // namespace

namespace {

// The new-database statement as the server sees it: the folder of master's file (a '/' ends it
// too) and a name that needs quoting in the identifiers and in the file names.
TEST(NewDatabaseOnServer, FolderFromMasterAndQuotedName) {
    VELM_SKIP_ON_REAL_SERVER("it sets the stand-in's master file and reads its trace");
    harness::StandinOptions options;
    options.masterFile = "/var/opt/mssql/data/master.mdf";
    harness::Standin standin(options);
    std::string size;
    {
        DatabaseQuery q(ConnectionString(standin, QStringLiteral("master")));
        const DatabaseFolders folders = LookupDatabaseFolders(q);
        EXPECT_EQ(folders.data, QStringLiteral("/var/opt/mssql/data/"));
        EXPECT_EQ(folders.log, QStringLiteral("/var/opt/mssql/data/"));
        size = std::to_string(AskNewDatabaseServer(q).defaultDataSizeMb());
    }
    const QString name = QStringLiteral("Sa]les'1");
    ASSERT_NO_THROW(CreateDatabase(standin, name));
    const std::string trace = standin.readTrace();
    EXPECT_THAT(trace, HasSubstr("CREATE DATABASE [Sa]]les'1] ON (NAME = [Sa]]les'1], "
                                 "FILENAME = '/var/opt/mssql/data/Sa]les''1.mdf', SIZE = " +
                                 size +
                                 ") LOG ON (NAME = [Sa]]les'1_Log], "
                                 "FILENAME = '/var/opt/mssql/data/Sa]les''1_Log.ldf', SIZE = 2)"));
    DatabaseConnection db(ConnectionString(standin, name));
    EXPECT_NO_THROW(db.open());
}

}  // namespace
