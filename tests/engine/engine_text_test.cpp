// Batch splitting, template name replacement, statement lines, CSV lines and values, code page 1251,
// and the statements built from them.
#include "Cp1251.h"
#include "CsvText.h"
#include "DistributionRules.h"
#include "LoadStatements.h"
#include "NewDatabase.h"
#include "ParameterMarkers.h"
#include "ScriptText.h"

#include <QDir>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
QByteArray B(const std::string& bytes) { return QByteArray(bytes.data(), qsizetype(bytes.size())); }

std::vector<std::string> ToStd(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

TEST(Cp1251, AgreesWithQtDecoderForEveryAssignedByte) {
    QStringDecoder qt("windows-1251");
    if (!qt.isValid()) GTEST_SKIP() << "Qt has no windows-1251 decoder here";
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98) continue;  // unassigned in the code page
        const char byte = char(b);
        const QString expected = qt(QByteArrayView(&byte, 1));
        ASSERT_EQ(expected.size(), 1) << b;
        EXPECT_EQ(cp1251::ToUnicode((unsigned char)b), expected[0].unicode()) << "byte " << b;
        EXPECT_EQ(cp1251::Encode(expected), QByteArray(1, byte)) << "byte " << b;
    }
}

TEST(Cp1251, UpperCasesLatinAndCyrillicOfTheCodePageOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"subj_type", "SUBJ_TYPE"},
        {"абвгдежзийклмнопрстуфхцчшщъыьэюя", "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
        {"ёўіїєґђѓљњќћџјѕ", "ЁЎІЇЄҐЂЃЉЊЌЋЏЈЅ"},
        {"µ1,_ %", "µ1,_ %"},  // micro sign: its capital is not in the code page
        {"éß", "éß"},          // characters the code page lacks stay as they are
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cp1251::UpperAnsi(Q(c.in)), Q(c.out)) << c.in;
}

TEST(ScriptText, SeparatorsAndBatches) {
    struct Case {
        const char* name;
        std::string script;
        int count;
        std::vector<std::string> batches;
        std::string tail;
    } cases[] = {
        {"empty", "", 0, {}, ""},
        {"last GO without break",
         "CREATE TABLE a (x int)\r\nGO\r\nSELECT 1\r\nGO",
         1,
         {"CREATE TABLE a (x int)\r\n"},
         "SELECT 1\r\nGO"},
        {"no separator forms", "go\r\nGo\r\nGO \r\nGO\nGO\r", 0, {}, "go\r\nGo\r\nGO \r\nGO\nGO\r"},
        {"GO after other characters", "SELECT 1 AS GGO\r\n  GO\r\n", 2, {"SELECT 1 AS G", "  "}, ""},
        {"separator at start, doubled", "GO\r\nGO\r\nx", 2, {"", ""}, "x"},
        {"blank line between", "a\r\nGO\r\n\r\nGO\r\n", 2, {"a\r\n", "\r\n"}, ""},
        {"GO GO", "GOGO\r\n", 1, {"GO"}, ""},
    };
    for (const auto& c : cases) {
        const QString script = QString::fromStdString(c.script);
        EXPECT_EQ(CountSeparators(script), c.count) << c.name;
        const ScriptBatches split = SplitBatches(script);
        EXPECT_EQ(ToStd(split.batches), c.batches) << c.name;
        EXPECT_EQ(split.tail.toStdString(), c.tail) << c.name;
    }
}

TEST(ScriptText, TemplateNameReplacement) {
    struct Case {
        const char* text;
        const char* name;
        const char* by;
        const char* out;
    } cases[] = {
        {"USE VelmVUS2\r\nGO\r\n", "VelmVUS2", "Sales", "USE Sales\r\nGO\r\n"},
        {"velmvus2.dbo VELMVUS2 VeLmVuS2x", "VelmVUS2", "master", "master.dbo master masterx"},
        {"[VelmVUS2]", "VelmVUS2", "xVelmVUS2x", "[xVelmVUS2x]"},  // not searched again
        {"aaa", "aa", "b", "ba"},                                  // left to right, no overlap
        {"ЁжИК ёжик", "ёжик", "N", "N N"},                         // Cyrillic letters by the code page
        {"БазаVELMVUS2Таблица", "VelmVUS2", "Учёт", "БазаУчётТаблица"},
        {"no template", "VelmVUS2", "Sales", "no template"},
        {"VelmVUS", "VelmVUS2", "Sales", "VelmVUS"},
        {"xёжик", "ЁЖИК", "N", "xN"},  // at the very end
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceTemplateName(Q(c.text), Q(c.name), Q(c.by)), Q(c.out)) << c.text;
}

TEST(ScriptText, StatementLineBreaking) {
    struct Case {
        std::string batch;
        std::vector<std::string> lines;
        std::string sent;
    } cases[] = {
        {"", {}, ""},
        {"SELECT 1", {"SELECT 1"}, "SELECT 1\r\n"},
        {"\r\n", {""}, "\r\n"},
        {"a\r\nb", {"a", "b"}, "a\r\nb\r\n"},
        {"a\rb\nc\r\n", {"a", "b", "c"}, "a\r\nb\r\nc\r\n"},
        {"a\r\r\nb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
        {"a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
        {"a\n\n", {"a", ""}, "a\r\n\r\n"},
        {"a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\n"},  // already as sent
        {"a\r\nb\r", {"a", "b"}, "a\r\nb\r\n"},
        {"\n", {""}, "\r\n"},
        {"a\r\n\n", {"a", ""}, "a\r\n\r\n"},
    };
    for (const auto& c : cases) {
        const QString batch = QString::fromStdString(c.batch);
        EXPECT_EQ(ToStd(StatementLines(batch)), c.lines) << c.batch;
        EXPECT_EQ(StatementText(batch).toStdString(), c.sent) << c.batch;
    }
}

TEST(CsvText, FileLines) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"NUL first", std::string("\0h\r\na", 5), {}},
        {"final break starts no line", "h\r\n", {"h"}},
        {"last line without break", "h\r\na", {"h", "a"}},
        {"CR, LF and CRLF", "h\r\na\rb\nc", {"h", "a", "b", "c"}},
        {"CR before CRLF", "h\r\r\nx", {"h", "", "x"}},
        {"LF before CR", "h\n\rx", {"h", "", "x"}},
        {"two breaks at the end", "h\r\na\r\n\r\n", {"h", "a", ""}},
        {"NUL ends the text", std::string("h\r\na\0b\r\nc", 10), {"h", "a"}},
        {"Cyrillic", "\xc8\xec\xff\r\n\xa8", {"Имя", "Ё"}},
    };
    for (const auto& c : cases) {
        const CsvLines lines(B(c.bytes));
        std::vector<std::string> got;
        for (qsizetype i = 0; i < lines.count(); ++i) got.push_back(lines.text(i).toStdString());
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

TEST(CsvText, ValueSplitting) {
    struct Case {
        std::string line;
        std::vector<std::string> values;
        bool unclosed;
    } cases[] = {
        {"", {}, false},
        {" \t ", {}, false},
        {"a,b", {"a", "b"}, false},
        {"  a  ,  b  ", {"a", "b"}, false},
        {std::string("\x01\x1f") + "a", {"a"}, false},
        {"a,,b", {"a", "", "b"}, false},
        {"a, ,b", {"a", "", "b"}, false},
        {",a", {"", "a"}, false},
        {",", {"", ""}, false},
        {"a,", {"a", ""}, false},
        {"a, ", {"a"}, false},
        {"a,\t", {"a"}, false},
        {"Ivan Petrov", {"Ivan", "Petrov"}, false},
        {"\"Ivan Petrov\"", {"Ivan Petrov"}, false},
        {"\"a,\"\"b\"\"\",c", {"a,\"b\"", "c"}, false},
        {"\"\"", {""}, false},
        {"1,\"\",3", {"1", "", "3"}, false},
        {"\"a\"b", {"a", "b"}, false},
        {"a\"b", {"a\"b"}, false},
        {"\xc0\xe1,\xe2\xa8", {"Аб", "вЁ"}, false},
        {"\"abc", {}, true},
        {"x,\"ab\"\"", {"x"}, true},
    };
    for (const auto& c : cases) {
        const CsvValues v = SplitCsvValues(B(c.line));
        EXPECT_EQ(ToStd(v.values), c.values) << c.line;
        EXPECT_EQ(v.unclosedQuote, c.unclosed) << c.line;
    }
}

TEST(CsvText, ReusedRowHoldsOnlyTheCurrentLine) {
    CsvRow row;
    SplitCsvValuesInto("\"long \"\"value\"\" one\",two,three", row);
    ASSERT_EQ(row.size(), 3);
    EXPECT_EQ(row.value(0), Q("long \"value\" one"));
    const QString kept = row.text(2);
    SplitCsvValuesInto("x,", row);
    ASSERT_EQ(row.size(), 2);
    EXPECT_EQ(row.value(0), Q("x"));
    EXPECT_TRUE(row.value(1).isEmpty());
    EXPECT_EQ(kept, Q("three"));
    SplitCsvValuesInto("\"open", row);
    EXPECT_TRUE(row.unclosedQuote);
    EXPECT_EQ(row.size(), 0);
}

TEST(CsvText, ValuesCutToTheirLimitKeepTheirLength) {
    const std::vector<qsizetype> keep = {2, -1, 1};  // the last limit holds for every further value
    CsvRow row;
    SplitCsvValuesInto("abcdef,\"gh\"\"ij\",klm,n,\"\"", row, &keep);
    ASSERT_EQ(row.size(), 5);
    const struct {
        const char* value;
        qsizetype length;
    } expected[] = {{"ab", 6}, {"gh\"ij", 5}, {"k", 3}, {"n", 1}, {"", 0}};
    for (qsizetype i = 0; i < row.size(); ++i) {
        EXPECT_EQ(row.value(i), Q(expected[i].value)) << i;
        EXPECT_EQ(row.length(i), expected[i].length) << i;
    }
    EXPECT_FALSE(row.whole(0));
    EXPECT_TRUE(row.whole(3));
}

// Which line of a file is not code page 1251 text, and why.
TEST(DistributionRules, TextThatIsNotCodePage1251) {
    // clang-format off
    const struct {
        const char* name;
        std::string bytes;
        qsizetype scriptLine, dataLine;  // 0: none
        const char* what;
    } cases[] = {
        {"cp1251 Cyrillic",          "id,name\r\n1,\xcf\xf0\xe8\xe2\xe5\xf2\r\n",     0, 0, ""},
        {"quoted name in capitals",  "1,\"\xc7\xc0\xce \xab\xc3\xc0\xc7\xbb\"\r\n",   0, 0, ""},
        {"UTF-8 Cyrillic",           "id,name\r\n1,\xd0\x9f\xd1\x80\xd0\xb8\r\n",     2, 2, "UTF-8"},
        {"UTF-8 four bytes",         "a\r\n\r\nx\xf0\x9f\x98\x80\r\n",                3, 3, "UTF-8"},
        {"overlong form is no UTF-8","a\xc0\xaf\r\n",                                 0, 0, ""},
        {"surrogate is no UTF-8",    "a\xed\xa0\x80\r\n",                             0, 0, ""},
        {"byte order mark",          "\xef\xbb\xbfid,name\r\n",                       1, 1, "метка порядка байтов"},
        {"0x98",                     "a\r\nb\x98\r\n",                                2, 2, "0x98"},
        {"NUL in the script",        std::string("a\r\nb\0c\r\n", 7),                2, 0, "NUL"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LineProblem script = ScriptTextProblem(B(c.bytes));
        const LineProblem data = DataTextProblem(CsvLines(B(c.bytes)));
        EXPECT_EQ(script.line, c.scriptLine) << script.what.toStdString();
        EXPECT_EQ(data.line, c.dataLine) << data.what.toStdString();
        EXPECT_TRUE(!c.scriptLine || script.what.contains(Q(c.what))) << script.what.toStdString();
        EXPECT_TRUE(!c.dataLine || data.what.contains(Q(c.what))) << data.what.toStdString();
    }
}

TEST(DistributionRules, CapacitiesDeclaredInTheScript) {
    const QString script = Q("CREATE TABLE [dbo].[kopf](\r\n\t[id] [int] IDENTITY(1,1) NOT NULL,\r\n"
                             "\t[Name] [varchar](60) NULL,\r\n\tcode char(2) NOT NULL,\r\n"
                             "\tnote nvarchar(max) NULL, CONSTRAINT [PK_kopf] PRIMARY KEY ([id])\r\n)\r\nGO\r\n"
                             "CREATE TABLE kfs (name varchar(5))\r\n");
    EXPECT_EQ(DeclaredCapacities(script, Q("kopf"), {Q("id"), Q("name"), Q("CODE"), Q("note"), Q("nosuch")}),
              (std::vector<qsizetype>{-1, 60, 2, -1, -1}));
    EXPECT_EQ(DeclaredCapacities(script, Q("kfs"), {Q("name")}), (std::vector<qsizetype>{5}));
    EXPECT_EQ(DeclaredCapacities(script, Q("kf"), {Q("name")}), (std::vector<qsizetype>{-1}));
}

TEST(DistributionRules, RowsAgainstTheirColumns) {
    TableColumns columns;
    columns.names = {Q("id"), Q("name")};
    columns.capacity = {-1, 3};
    const std::vector<qsizetype> keep = columns.keep();
    CsvRow row;
    // clang-format off
    const struct {
        std::string line;
        const char* problem;  // "" when the row can be stored
    } cases[] = {
        {"1,abc",                         ""},
        {"",                              ""},
        {"1,abcd",                        "значение столбца «name» длиной 4 символов"},
        {"1,\"ab\"\"\"",                  ""},
        {"1," + std::string(5000, 'x'),   "длиной 5000 символов не помещается в столбец (не более 3 символов)"},
        {"1,a,b",                         "значений 3 больше, чем столбцов в заголовке (2)"},
        {"1",                             "значений 1 меньше"},
        {"1,\"a",                         "кавычка не закрыта"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const QString problem = DataRowProblem(B(c.line), row, columns, keep);
        EXPECT_TRUE(*c.problem ? problem.contains(Q(c.problem)) : problem.isEmpty())
            << c.line.substr(0, 20) << ": " << problem.toStdString();
    }
    // What the detail box and the log show of a long value.
    DataRowProblem(B("1," + std::string(5000, 'y')), row, columns, keep);
    EXPECT_EQ(ShownValue(row.value(1), row.length(1)), QString(1000, u'y') + Q("… (всего символов: 5000)"));
}

TEST(DistributionRules, FilesAreReadUpToTheLimitWithoutWaiting) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString at = dir.path() + u'/';
    const QByteArray fifo = QFile::encodeName(at + Q("fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(at + Q("zero")).constData()), 0);
    {
        QFile big(at + Q("big"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(kDistributionFileLimit + 1));
        QFile small(at + Q("small"));
        ASSERT_TRUE(small.open(QIODevice::WriteOnly) && small.write("a,b\r\n") == 5);
    }
    // clang-format off
    const struct {
        const char* name;
        const char* error;  // "" when read
        qsizetype size;
        bool opened;
    } cases[] = {
        {"small",  "",              5, true},
        {"fifo",   "",              0, true},   // no writer: read as empty at once
        {"big",    "больше 256 МБ", 0, true},
        {"zero",   "больше 256 МБ", 0, true},
        {"nosuch", "No such file",  0, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        bool opened = false;
        const QString error = ReadDistributionFile(at + Q(c.name), bytes, &opened);
        EXPECT_TRUE(*c.error ? error.contains(Q(c.error)) : error.isEmpty()) << error.toStdString();
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(opened, c.opened);
    }
}

TEST(ReferenceStatements, ProbeAndInsert) {
    struct Case {
        const char* table;
        const char* header;
        const char* probe;
        const char* insert;
        int params;
    } cases[] = {
        {"kopf", "A,B", "SELECT A,B FROM kopf WHERE 1=0", "INSERT INTO kopf (A,B) SELECT :A,:B", 2},
        {"t", "A, B", "SELECT A, B FROM t WHERE 1=0", "INSERT INTO t (A, B) SELECT :A,: B", 2},
        {"t", "id", "SELECT id FROM t WHERE 1=0", "INSERT INTO t (id) SELECT :id", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProbeStatement(Q(c.table), Q(c.header)), Q(c.probe));
        const QString insert = InsertStatement(Q(c.table), Q(c.header));
        EXPECT_EQ(insert, Q(c.insert));
        EXPECT_EQ(ParseParameterMarkers(insert).names.size(), c.params) << c.insert;
    }
}

TEST(NewDatabase, FolderOfMasterFile) {
    struct Case {
        const char* file;
        const char* folder;
    } cases[] = {
        {"D:\\SQL\\Data\\master.mdf", "D:\\SQL\\Data\\"},
        {"D:\\SQL\\Data\\master.mdf     ", "D:\\SQL\\Data\\"},
        {"/var/opt/mssql/data/master.mdf", "/var/opt/mssql/data/"},
        {"C:master.mdf", "C:"},
        {"master.mdf", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DataFolderOfFile(Q(c.file)), Q(c.folder)) << c.file;
}

// The statement names the files in their folders, quotes the name in identifiers and file names, and
// names no files at all where no folder is given (a server that places the files itself).
TEST(NewDatabase, CreateStatementQuotesNameAndFiles) {
    // clang-format off
    const struct { const char* name; DatabaseFolders folders; int data, log; const char* collation, *statement; } cases[] = {
        {"Sales", {Q("D:\\SQL\\Data\\"), Q("D:\\SQL\\Data\\")}, 2, 3, "",
         "CREATE DATABASE [Sales] ON (NAME = [Sales], FILENAME = 'D:\\SQL\\Data\\Sales.mdf', SIZE = 2) "
         "LOG ON (NAME = [Sales_Log], FILENAME = 'D:\\SQL\\Data\\Sales_Log.ldf', SIZE = 3)"},
        {"a]b'c%1", {Q("/d/"), Q("/d/")}, 1500, 2, "",
         "CREATE DATABASE [a]]b'c%1] ON (NAME = [a]]b'c%1], FILENAME = '/d/a]b''c%1.mdf', SIZE = 1500) "
         "LOG ON (NAME = [a]]b'c%1_Log], FILENAME = '/d/a]b''c%1_Log.ldf', SIZE = 2)"},
        {"Sales", {Q("/data/"), Q("/log/")}, 8, 2, "Cyrillic_General_CI_AS",
         "CREATE DATABASE [Sales] ON (NAME = [Sales], FILENAME = '/data/Sales.mdf', SIZE = 8) "
         "LOG ON (NAME = [Sales_Log], FILENAME = '/log/Sales_Log.ldf', SIZE = 2) COLLATE Cyrillic_General_CI_AS"},
        {"a]b", {}, 8, 2, "", "CREATE DATABASE [a]]b]"},
        {"Sales", {}, 8, 2, "Cyrillic_General_CI_AS", "CREATE DATABASE [Sales] COLLATE Cyrillic_General_CI_AS"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(CreateDatabaseStatement(Q(c.name), c.folders, c.data, c.log, Q(c.collation)), Q(c.statement))
            << c.statement;
}

// The data size a new database starts with and the sizes refused, by what the server said.
TEST(NewDatabase, DataSizeFollowsTheServersMinimum) {
    // clang-format off
    const struct { int edition, minimum, defaultSize, smallestAccepted; } cases[] = {
        {3, 0, 2, 1},   // the login does not see model's files: nothing refused
        {3, 1, 2, 1},   // SQL Server 2005 to 2014: 1 MB (or 3 MB) models
        {3, 3, 3, 3},
        {2, 8, 8, 8},   // 2016 and later
        {4, 8, 8, 8},   // Express
        {5, 8, 8, 1},   // Azure SQL Database: no sizes are sent
        {8, 8, 8, 1},   // Managed Instance
    };
    // clang-format on
    for (const auto& c : cases) {
        NewDatabaseServer server;
        server.engineEdition = c.edition;
        server.minDataSizeMb = c.minimum;
        EXPECT_EQ(server.defaultDataSizeMb(), c.defaultSize) << c.edition << '/' << c.minimum;
        EXPECT_FALSE(server.dataSizeTooSmall(c.smallestAccepted)) << c.edition << '/' << c.minimum;
        if (c.smallestAccepted > 1) {
            EXPECT_TRUE(server.dataSizeTooSmall(c.smallestAccepted - 1)) << c.minimum;
        }
    }
    EXPECT_EQ(DataSizeTooSmallMessage(8), Q("Начальный размер файла данных БД не может быть меньше 8 МБ:\r"
                                            "таков размер файла данных базы model на этом сервере."));
}

TEST(NewDatabase, SystemDatabaseNames) {
    for (const char* name : {"master", "model", "msdb", "tempdb", "MASTER", "TempDB"})
        EXPECT_TRUE(IsSystemDatabaseName(Q(name))) << name;
    for (const char* name : {"master2", "VelmVUS2", "", "mastr", " master"})
        EXPECT_FALSE(IsSystemDatabaseName(Q(name))) << name;
}

}  // namespace
