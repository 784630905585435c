// The objects a schema script creates, as the pre-flight reads them from its CREATE statements, and
// the refusal that names them.
#include "Cp1251.h"
#include "DistributionRules.h"
#include "DistributionFiles.h"
#include "Preflight.h"
#include "ScriptText.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how the pre-flight learns from a schema script which objects it would create, and how it
// words the refusal when some exist already. Script text goes through ScriptObjects, which yields
// entries with kind, database, schema and name; these are compared by their shown or quoted form.
// The cases move from small scripts to the shipped base.sql, and the last test fills a report by
// hand and compares the complete message.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Reduces each object to kind and name as a user reads them, keeping the order of the script, so
// one list comparison covers the number, order, kind and spelling of the objects.
std::vector<std::string> Shown(const QList<ScriptObject>& objects) {
    std::vector<std::string> out;
    for (const ScriptObject& o : objects) out.push_back(o.shownName().toStdString());
    return out;
}

// An object counts when its CREATE would really run as a statement of the script. Text in
// comments, including nested ones, and in literals is skipped, as are module bodies, temporary
// tables, and whatever follows the last GO. One batch may still create several tables.
TEST(ScriptObjects, ReadFromTheCreateStatementsThatRun) {
    // clang-format off
    const struct { const char* name; const char* script; std::vector<std::string> shown; } cases[] = {
        {"bracketed, two parts", "CREATE TABLE [dbo].[subj_type](\r\n\t[code] [int] NOT NULL)\r\nGO\r\n",
         {"таблица dbo.subj_type"}},
        {"plain, one part, any letter case", "create table kopf (id int)\r\nGO\r\nCrEaTe View v AS SELECT 1 AS x\r\nGO\r\n",
         {"таблица kopf", "представление v"}},
        {"every kind", "CREATE PROC dbo.p AS SELECT 1\r\nGO\r\nCREATE PROCEDURE [dbo].[q] AS SELECT 1\r\nGO\r\n"
                       "CREATE FUNCTION dbo.f() RETURNS int AS BEGIN RETURN 1 END\r\nGO\r\n"
                       "CREATE TRIGGER [dbo].[tr] ON [dbo].[t] AFTER INSERT AS SELECT 1\r\nGO\r\n"
                       "CREATE TYPE dbo.code FROM varchar(8) NOT NULL\r\nGO\r\n",
         {"процедура dbo.p", "процедура dbo.q", "функция dbo.f", "триггер dbo.tr", "тип dbo.code"}},
        {"three parts and an empty schema", "CREATE TABLE [Target].[dbo].[a] (x int)\r\nCREATE TABLE Target..b (x int)\r\nGO\r\n",
         {"таблица Target.dbo.a", "таблица Target..b"}},
        {"quotes inside names", "CREATE TABLE [we]]ird] (x int)\r\nCREATE TABLE \"q\"\"t\" (x int)\r\nGO\r\n",
         {"таблица we]ird", "таблица q\"t"}},
        {"several tables in one batch", "CREATE TABLE a (x int)\r\nCREATE INDEX i ON a (x)\r\nCREATE TABLE b (x int)\r\nGO\r\n",
         {"таблица a", "таблица b"}},
        {"comments and literals are not statements",
         "-- CREATE TABLE c1 (x int)\r\n/* CREATE TABLE c2 /* nested */ CREATE TABLE c3 */\r\n"
         "SELECT 'CREATE TABLE c4 (x int)', N'it''s CREATE VIEW c5'\r\nCREATE TABLE real_one (x int)\r\nGO\r\n",
         {"таблица real_one"}},
        {"a module's body does not count",
         "CREATE PROCEDURE dbo.p AS\r\nCREATE TABLE #work (x int)\r\nCREATE TABLE dbo.made_later (x int)\r\nGO\r\n",
         {"процедура dbo.p"}},
        {"temporary tables and CREATE OR ALTER are left out",
         "CREATE TABLE #t (x int)\r\nGO\r\nCREATE OR ALTER VIEW dbo.v AS SELECT 1 AS x\r\nGO\r\n"
         "CREATE OR ALTER PROCEDURE dbo.p AS CREATE TABLE dbo.inside (x int)\r\nGO\r\n",
         {}},
        {"the text after the last separator never runs", "CREATE TABLE a (x int)\r\nGO\r\nCREATE TABLE b (x int)\r\n",
         {"таблица a"}},
        {"CREATE DATABASE and CREATE INDEX are no objects of the script",
         "CREATE DATABASE x\r\nGO\r\nCREATE UNIQUE NONCLUSTERED INDEX [IX] ON [dbo].[t] ([a])\r\nGO\r\n", {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shown(ScriptObjects(Q(c.script))), c.shown);
    }
}

// The server is asked for each name with its parts in brackets, inside a Unicode string literal:
// a bracket or an apostrophe in a name stays inside its part.
TEST(ScriptObjects, QuotedNamesKeepEveryPartApart) {
    const QList<ScriptObject> objects =
        ScriptObjects(Q("CREATE TABLE [a]]b].[c'd] (x int)\r\nCREATE TABLE db..t (x int)\r\nGO\r\n"));
    ASSERT_EQ(objects.size(), 2);
    // The parsed name is unescaped: ]] in the script becomes a single ] here, and quotedName()
    // must double it again.
    EXPECT_EQ(objects[0].schema, Q("a]b"));
    EXPECT_EQ(objects[0].name, Q("c'd"));
    EXPECT_EQ(objects[0].quotedName(), Q("[a]]b].[c'd]"));
    // The empty schema between the two dots stays empty. Filling in a schema or dropping a dot
    // would make the name refer to something else.
    EXPECT_EQ(objects[1].quotedName(), Q("[db]..[t]"));
}

// The shipped base.sql, with the template name replaced: its tables, views, procedures and trigger,
// every one in dbo, none inside a procedure's body.
TEST(ScriptObjects, TheShippedScript) {
    QFile file(QStringLiteral(VELM_DISTRIBUTION_DIR "/base.sql"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes are decoded first, since the replacement works on characters, and the replacement
    // comes before the parsing, so the parser sees the script as it reads for a database named
    // Target.
    const QString script = ReplaceTemplateName(cp1251::Decode(file.readAll()), TemplateDatabaseName, Q("Target"));
    const QList<ScriptObject> objects = ScriptObjects(script);
    int tables = 0, views = 0, procedures = 0, triggers = 0;
    for (const ScriptObject& o : objects) {
        EXPECT_EQ(o.schema, Q("dbo")) << o.shownName().toStdString();
        EXPECT_TRUE(o.database.isEmpty()) << o.shownName().toStdString();
        // The comparison adds 1 for a match and 0 otherwise, so each object raises at most one of
        // the four counters.
        tables += o.kind == ScriptObject::Kind::Table;
        views += o.kind == ScriptObject::Kind::View;
        procedures += o.kind == ScriptObject::Kind::Procedure;
        triggers += o.kind == ScriptObject::Kind::Trigger;
    }
    EXPECT_EQ(tables, 29);
    EXPECT_EQ(views, 4);
    EXPECT_EQ(procedures, 4);
    EXPECT_EQ(triggers, 1);
    // The four counters must add up to the full list; a function, a type or some other kind in the
    // script would make this fail.
    EXPECT_EQ(objects.size(), tables + views + procedures + triggers);
    // Each reference table that is loaded with data later needs its CREATE TABLE in the script.
    // Names are compared exactly here, including letter case.
    for (const TTbl_data& t : ReferenceTables) {
        bool listed = false;
        for (const ScriptObject& o : objects) listed |= o.kind == ScriptObject::Kind::Table && o.name == Q(t.TableName);
        EXPECT_TRUE(listed) << t.TableName;
    }
}

// The refusal names the first five objects and how many there are, then the rights and the state.
TEST(PreflightMessage, NamesWhatItFound) {
    PreflightReport report;
    // Seven objects are two more than the message lists by name, which gives the ending "и ещё 2".
    // The kind is not set, and the expected text shows the default as a table.
    for (int i = 1; i <= 7; ++i) {
        ScriptObject o;
        o.schema = Q("dbo");
        o.name = QStringLiteral("t%1").arg(i);
        report.existing << o;
    }
    report.rightsMissing = {Q("CREATE TABLE"), Q("ALTER на схему dbo")};
    report.state = Q("База данных доступна только для чтения (READ_ONLY).");
    const QString message = PreflightMessage(Q("Учёт"), report);
    // The parts come in a fixed order, objects, missing rights, database state and closing advice,
    // each on a line of its own after a carriage return.
    EXPECT_EQ(message.toStdString(),
              "Установка в базу данных Учёт невозможна (сценарий не запускался):\r"
              "В базе данных уже есть объекты, которые создаёт сценарий base.sql (всего 7): таблица dbo.t1, "
              "таблица dbo.t2, таблица dbo.t3, таблица dbo.t4, таблица dbo.t5 и ещё 2.\r"
              "У учетной записи нет прав, нужных сценарию: CREATE TABLE, ALTER на схему dbo.\r"
              "База данных доступна только для чтения (READ_ONLY).\r"
              "Программа уже установлена в эту базу данных, или прежняя установка в неё не завершилась: выберите "
              "для установки другую (новую) базу данных.");
    // Exactly five objects is the boundary: all are named and the list ends with a full stop,
    // without a remainder of zero.
    report.existing.resize(5);
    EXPECT_TRUE(ExistingObjectsText(report.existing).endsWith(Q("таблица dbo.t5.")));
}

}  // namespace
