// The database layer against a private stand-in: connections, plain statements, rowsets and
// parameterized inserts, checked by reading back and through the stand-in's request trace.
#include "DatabaseConnection.h"
#include "misc_fn.h"
#include "standin_harness.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <sstream>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A null database means the server's work database (master on a private stand-in).
QString ConnectionString(const harness::Standin& s, const QString& database = QString(),
                         const QString& password = QString()) {
    return BuildConnectionString(Q(s.server()), database.isNull() ? Q(s.workDatabase()) : database, false, Q(s.user()),
                                 password.isNull() ? Q(s.password()) : password, true);
}

int CountLines(const std::string& trace, const std::string& prefix) {
    std::istringstream in(trace);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Reads a one-column, one-row query as text.
QString Scalar(DatabaseConnection& c, const QString& sql) {
    DatabaseQuery q(c);
    q.OpenRowset(sql);
    EXPECT_FALSE(q.isEmpty()) << sql.toStdString();
    return q.isEmpty() ? QString() : q.fieldText(0);
}

class DatabaseLayerTest : public testing::Test {
protected:
    harness::Standin standin_;
    DatabaseConnection db_{ConnectionString(standin_)};
};

TEST_F(DatabaseLayerTest, OpensAndCloses) {
    db_.open();
    EXPECT_TRUE(db_.isOpen());
    EXPECT_EQ(Scalar(db_, QStringLiteral("SELECT 1 AS one")).toStdString(), "1");
    db_.close();
    EXPECT_FALSE(db_.isOpen());
    db_.close();
    // An attached statement object opens its closed connection again.
    DatabaseQuery q(db_);
    q.ExecuteStatement(QStringLiteral("SELECT 2"));
    EXPECT_TRUE(db_.isOpen());
}

struct OpenFailure {
    const char* name;
    QString database;
    bool wrongPassword;
    int nativeError;
    const char* text;
};

class OpenFailureTest : public testing::TestWithParam<OpenFailure> {};

TEST_P(OpenFailureTest, RefusedWithTheServersError) {
    const OpenFailure& c = GetParam();
    harness::Standin standin;
    DatabaseConnection db(ConnectionString(
        standin, c.database, c.wrongPassword ? QStringLiteral("wrong-") + Q(harness::RandomPassword()) : QString()));
    try {
        db.open();
        FAIL() << "opened";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.hasNativeError(c.nativeError)) << e.what();
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.text).arg(Q(standin.user())))) << e.what();
        EXPECT_FALSE(e.message().contains(Q(standin.password()))) << "the password must not appear in messages";
    }
    EXPECT_FALSE(db.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    testing::Values(OpenFailure{"WrongPassword", "master", true, 18456, "Login failed for user '%1'."},
                    OpenFailure{"UnknownDatabase", "NoSuchBase", false, 4060,
                                "Cannot open database \"NoSuchBase\" requested by the login. The login failed."}),
    [](const testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

TEST(DatabaseConnectionTest, ClosedPortFails) {
    // A long login time-out: a refused connection must fail at once, not wait for it.
    DatabaseConnection db(BuildConnectionString(QStringLiteral("127.0.0.1,%1").arg(harness::UnusedPort()),
                                                QStringLiteral("master"), false, QStringLiteral("sa"),
                                                Q(harness::RandomPassword()), true));
    db.setConnectionTimeout(600);
    EXPECT_THROW(db.open(), DatabaseError);
    EXPECT_FALSE(db.isOpen());
}

// Holds the stand-in stopped (SIGSTOP) while it lives: the server accepts nothing and answers nothing.
class FrozenServer {
public:
    explicit FrozenServer(const harness::Standin& s) : pid_(s.pid()) {
        ::kill(pid_, SIGSTOP);
        // The signal takes effect asynchronously: wait until the stand-in (our child) has stopped.
        int status = 0;
        ::waitpid(pid_, &status, WUNTRACED);
    }
    // Says so when the stand-in did not survive being stopped: the call against it then failed on a
    // closed connection, not by a time-out. The process is left unreaped for the harness.
    ~FrozenServer() {
        siginfo_t ended{};
        if (::waitid(P_PID, id_t(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid_)
            ADD_FAILURE() << "the stand-in ended while stopped (" << (ended.si_code == CLD_EXITED ? "exit code " : "signal ")
                          << ended.si_status << ")";
        ::kill(pid_, SIGCONT);
    }

private:
    pid_t pid_;
};

// Expects the call to end with the driver's time-out error (HYT00).
void ExpectTimeout(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "no time-out";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.sqlState().toStdString(), "HYT00") << e.what();
    }
}

// Which time-out applies where: a statement through an attached query takes the connection's,
// a rowset the query's own, and the login the connection time-out. Each case must end with the
// driver's time-out error instead of waiting for a server that does not answer.
TEST_F(DatabaseLayerTest, TimeoutsEndStatementsAndLoginsOnASilentServer) {
    VELM_SKIP_ON_REAL_SERVER("it stops the stand-in's process to make a silent server");
    db_.open();
    {
        DatabaseQuery qry(db_);
        db_.setCommandTimeout(1);
        qry.setCommandTimeout(600);
        FrozenServer frozen(standin_);
        ExpectTimeout([&] { qry.ExecuteStatement(QStringLiteral("SELECT 1")); });
    }
    db_.close();
    db_.setCommandTimeout(600);
    {
        DatabaseQuery qry(db_);
        qry.setCommandTimeout(1);
        qry.ExecuteStatement(QStringLiteral("SELECT 1"));
        FrozenServer frozen(standin_);
        ExpectTimeout([&] { qry.OpenRowset(QStringLiteral("SELECT 1")); });
    }
    db_.close();
    {
        DatabaseConnection late(ConnectionString(standin_));
        late.setConnectionTimeout(1);
        FrozenServer frozen(standin_);
        EXPECT_THROW(late.open(), DatabaseError);
        EXPECT_FALSE(late.isOpen());
    }
}

// The process-wide time-outs (the command line's --login-timeout and --query-timeout) replace
// what a connection and a query ask for, so that a silent server ends a login and a statement
// that would otherwise wait ten minutes.
TEST_F(DatabaseLayerTest, ProcessTimeoutsReplaceWhatSessionsAskFor) {
    VELM_SKIP_ON_REAL_SERVER("it stops the stand-in's process to make a silent server");
    struct Reset {
        ~Reset() { SetProcessTimeouts(0, 0); }
    } reset;
    SetProcessTimeouts(1, 1);
    db_.setCommandTimeout(600);
    db_.open();
    {
        DatabaseQuery qry(db_);
        qry.setCommandTimeout(600);
        FrozenServer frozen(standin_);
        ExpectTimeout([&] { qry.OpenRowset(QStringLiteral("SELECT 1")); });
    }
    db_.close();
    DatabaseConnection late(ConnectionString(standin_));
    late.setConnectionTimeout(600);
    FrozenServer frozen(standin_);
    EXPECT_THROW(late.open(), DatabaseError);
}

TEST_F(DatabaseLayerTest, StatementTextReachesTheServerUnchanged) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE colons (a varchar(30))"));
    qry.ExecuteStatement(QStringLiteral("INSERT INTO colons VALUES (':name ::x')"));
    EXPECT_EQ(Scalar(db_, QStringLiteral("SELECT a FROM colons")).toStdString(), ":name ::x");
    if (!standin_.real()) {
        EXPECT_EQ(CountLines(standin_.readTrace(), "BATCH INSERT INTO colons VALUES (':name ::x')"), 1);
    }
}

TEST_F(DatabaseLayerTest, EmptyStatementTextIsRefused) {
    DatabaseQuery qry(db_);
    EXPECT_THROW(qry.ExecuteStatement(QString()), DatabaseError);
    EXPECT_THROW(qry.OpenRowset(QString()), DatabaseError);
    if (!standin_.real()) {
        EXPECT_EQ(CountLines(standin_.readTrace(), "BATCH"), 0);
    }
}

TEST_F(DatabaseLayerTest, ServerErrorTextAndNumberReachTheCaller) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE pk (id int PRIMARY KEY)"));
    qry.ExecuteStatement(QStringLiteral("INSERT INTO pk VALUES (1)"));
    try {
        qry.ExecuteStatement(QStringLiteral("INSERT INTO pk VALUES (1)"));
        FAIL() << "duplicate accepted";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.nativeError(), 2627);
        EXPECT_EQ(e.sqlState().toStdString(), "23000");
        EXPECT_TRUE(e.message().contains(QLatin1String("Violation of PRIMARY KEY constraint"))) << e.what();
    }
    // An error in a later statement of a batch is not lost behind the first one's success.
    EXPECT_THROW(qry.ExecuteStatement(QStringLiteral("INSERT INTO pk VALUES (2); INSERT INTO pk VALUES (2)")),
                 DatabaseError);
    try {
        qry.OpenRowset(QStringLiteral("SELECT nosuchcolumn FROM pk"));
        FAIL() << "unknown column accepted";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.nativeError(), 207) << e.what();
    }
}

// A scoped rowset is open inside its scope and closed after it, whether the scope returns or throws.
TEST_F(DatabaseLayerTest, ScopedRowsetClosesOnEveryWayOut) {
    DatabaseQuery qry(db_);
    const auto firstValue = [&](bool fail) {
        ScopedRowset rowset(qry, QStringLiteral("SELECT 7 AS seven"));
        EXPECT_TRUE(qry.isRowsetOpen());
        if (fail) qry.fieldText(5);
        return qry.fieldText(0);
    };
    EXPECT_EQ(firstValue(false).toStdString(), "7");
    EXPECT_FALSE(qry.isRowsetOpen());
    EXPECT_THROW(firstValue(true), UsageError);
    EXPECT_FALSE(qry.isRowsetOpen());
}

TEST_F(DatabaseLayerTest, ZeroRowRowsetDescribesItsColumns) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE probe (id int NOT NULL, amount decimal(10,2), name varchar(40), "
                                        "title nvarchar(50), born datetime)"));
    qry.OpenRowset(QStringLiteral("SELECT id,amount,name,title,born FROM probe WHERE 1=0"));
    EXPECT_TRUE(qry.isEmpty());
    EXPECT_TRUE(qry.atEnd());
    ASSERT_EQ(qry.fieldCount(), 5);
    EXPECT_EQ(qry.fieldName(2).toStdString(), "name");
    EXPECT_EQ(qry.fieldIndex(QStringLiteral("TITLE")), 3);
    EXPECT_EQ(qry.fieldIndex(QStringLiteral("nothing")), -1);
    struct Expected {
        short sqlType;
        qulonglong size;
        short digits;
    };
    const Expected expected[] = {{SQL_INTEGER, 10, 0},
                                 {SQL_DECIMAL, 10, 2},
                                 {SQL_VARCHAR, 40, 0},
                                 {SQL_WVARCHAR, 50, 0},
                                 {SQL_TYPE_TIMESTAMP, 23, 3}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const FieldType t = qry.fieldType(i);
        // The driver reports decimal columns as SQL_NUMERIC; both bind alike.
        if (expected[i].sqlType == SQL_DECIMAL)
            EXPECT_TRUE(t.sqlType == SQL_DECIMAL || t.sqlType == SQL_NUMERIC) << t.sqlType;
        else
            EXPECT_EQ(t.sqlType, expected[i].sqlType);
        EXPECT_EQ(t.columnSize, expected[i].size);
        EXPECT_EQ(t.decimalDigits, expected[i].digits);
    }
    EXPECT_FALSE(qry.fieldType(0).nullable);
    EXPECT_TRUE(qry.fieldType(1).nullable);
    EXPECT_THROW(qry.fieldText(0), UsageError);
    EXPECT_THROW(qry.next(), UsageError);
    EXPECT_THROW(qry.fieldType(5), UsageError);
    qry.closeRowset();
    EXPECT_THROW(qry.isEmpty(), UsageError);
}

// The columns of a batch of probes are those each probe gives alone, result by result; the batch's
// first error ends it without being raised, and the session goes on.
TEST_F(DatabaseLayerTest, BatchOfProbesDescribesEachResultAsAProbeAlone) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE pa (id int NOT NULL, amount decimal(10,2), name varchar(40), "
                                        "title nvarchar(50), born datetime)"));
    qry.ExecuteStatement(
        QStringLiteral("CREATE TABLE pb (code char(5) NOT NULL, flag bit, big bigint, memo varchar(max))"));
    const QString probes[] = {QStringLiteral("SELECT id,amount,name,title,born FROM pa WHERE 1=0"),
                              QStringLiteral("SELECT code, flag, big, memo FROM pb WHERE 1=0"),
                              QStringLiteral("SELECT id FROM missing_table WHERE 1=0"),
                              QStringLiteral("SELECT name FROM pa WHERE 1=0")};
    QString batch = QStringLiteral("SET XACT_ABORT ON\r\n");
    for (const QString& p : probes) batch += p + QStringLiteral("\r\n");
    const std::vector<std::vector<FieldType>> results = qry.ResultColumnTypes(batch);
    ASSERT_EQ(results.size(), 2u);  // none from the missing table on
    for (size_t r = 0; r < results.size(); ++r) {
        SCOPED_TRACE(r);
        DatabaseQuery alone(db_);
        alone.OpenRowset(probes[r]);
        ASSERT_EQ(results[r].size(), size_t(alone.fieldCount()));
        for (int i = 0; i < alone.fieldCount(); ++i) {
            const FieldType a = alone.fieldType(i), b = results[r][size_t(i)];
            EXPECT_EQ(b.sqlType, a.sqlType);
            EXPECT_EQ(b.columnSize, a.columnSize);
            EXPECT_EQ(b.decimalDigits, a.decimalDigits);
            EXPECT_EQ(b.nullable, a.nullable);
            EXPECT_EQ(b.typeName.toStdString(), a.typeName.toStdString());
        }
    }
    EXPECT_EQ(results[0][1].decimalDigits, 2);
    EXPECT_EQ(qry.ResultColumnTypes(QStringLiteral("SELECT nosuch FROM pa WHERE 1=0")).size(), 0u);
    EXPECT_EQ(Scalar(db_, QStringLiteral("SELECT COUNT(*) FROM pa")).toStdString(), "0");  // the session goes on
}

TEST_F(DatabaseLayerTest, RowsetWalksRowsAndReadsFields) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE walk (id int, name nvarchar(20))"));
    qry.ExecuteStatement(QString::fromUtf8("INSERT INTO walk VALUES (1, N'один'), (2, NULL), (3, N'')"));
    qry.OpenRowset(QStringLiteral("SELECT id, name FROM walk ORDER BY id"));
    EXPECT_FALSE(qry.isEmpty());
    QStringList seen;
    for (; !qry.atEnd(); qry.next())
        seen << qry.fieldText(QStringLiteral("id")) + QLatin1Char('=') + qry.fieldText(1) +
                    (qry.fieldIsNull(1) ? QStringLiteral("(null)") : QString());
    EXPECT_EQ(seen.join(QLatin1Char(' ')).toStdString(), "1=один 2=(null) 3=");
    EXPECT_THROW(qry.fieldText(QStringLiteral("missing")), UsageError);
}

TEST_F(DatabaseLayerTest, CyrillicRoundTripsInVarcharAndNvarchar) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE cyr (id int, v varchar(40), n nvarchar(40))"));
    const QString text = QString::fromUtf8("Съешь же ещё этих мягких булок Ёё");
    qry.ExecuteStatement(QStringLiteral("INSERT INTO cyr VALUES (1, '%1', N'%1')").arg(text));
    qry.OpenRowset(QStringLiteral("SELECT id, v, n FROM cyr WHERE 1=0"));
    DatabaseQuery ins(db_);
    ins.setParameterizedText(QStringLiteral("INSERT INTO cyr (id,v,n) SELECT :id,:v,:n"));
    for (int i = 0; i < 3; ++i) ins.setParameterType(i, qry.fieldType(i));
    ins.ExecuteParameterized(ins.parameterizedText(), {QStringLiteral("2"), text, text});
    qry.OpenRowset(QStringLiteral("SELECT v, n FROM cyr ORDER BY id"));
    for (; !qry.atEnd(); qry.next()) {
        EXPECT_EQ(qry.fieldText(0).toStdString(), text.toStdString());
        EXPECT_EQ(qry.fieldText(1).toStdString(), text.toStdString());
    }
}

TEST_F(DatabaseLayerTest, ParameterizedInsertOfEveryTypePreparedOnce) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral(
        "CREATE TABLE alltypes (k int, i int, bi bigint, si smallint, ti tinyint, b bit, d decimal(10,2), m money,"
        " f float, r real, dt date, dtm datetime, sdt smalldatetime, dt2 datetime2, vc varchar(20), nvc nvarchar(20),"
        " c char(5))"));
    const QString columns = QStringLiteral("k,i,bi,si,ti,b,d,m,f,r,dt,dtm,sdt,dt2,vc,nvc,c");
    DatabaseQuery table(db_);
    table.OpenRowset(QStringLiteral("SELECT %1 FROM alltypes WHERE 1=0").arg(columns));
    ASSERT_EQ(table.fieldCount(), 17);
    std::vector<FieldType> types;
    for (int i = 0; i < table.fieldCount(); ++i) types.push_back(table.fieldType(i));
    table.closeRowset();

    table.setParameterizedText(QStringLiteral("INSERT INTO alltypes (%1) SELECT :%2")
                                   .arg(columns, QString(columns).replace(QLatin1String(","), QLatin1String(",:"))));
    ASSERT_EQ(table.parameterCount(), 17);
    for (int i = 0; i < 17; ++i) table.setParameterType(i, types[size_t(i)]);

    using Row = std::vector<std::optional<QString>>;
    const Row rows[] = {
        {"1", "42", "-9223372036854775808", "-32768", "255", "true", "-12.345", "1234.56789", "1.5", "2.25",
         "2024-02-29", "2024-03-01T10:11:12.5", "2024-03-01 10:11", "0001-01-01 00:00:00.1234567",
         QString::fromUtf8("Жёлтый"), QString::fromUtf8("Ёжик"), "ab"},
        {"2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"3", "-0", "0", "+7", "0", "FALSE", "0.005", "-0.00005", "-2.5E-3", "0", "01.02.2024", "01.02.2024 00:00:01",
         "20240101", "9999-12-31 23:59:59.9999999", " x ", "", "abcde"},
    };
    for (const Row& row : rows) table.ExecuteParameterized(table.parameterizedText(), row);

    if (!standin_.real()) {  // how the rows were sent shows only in the stand-in's trace
        const std::string trace = standin_.readTrace();
        EXPECT_EQ(CountLines(trace, "RPC sp_prepexec"), 1) << trace;
        EXPECT_EQ(CountLines(trace, "RPC sp_execute handle="), 2) << trace;
        EXPECT_EQ(CountLines(trace, "RPC sp_prepare "), 0) << trace;
        EXPECT_EQ(CountLines(trace, "RPC sp_executesql"), 0) << trace;
    }

    qry.OpenRowset(QStringLiteral("SELECT %1 FROM alltypes ORDER BY k").arg(columns));
    const char* expected[][17] = {
        {"1", "42", "-9223372036854775808", "-32768", "255", "1", "-12.35", "1234.5679", "1.5", "2.25", "2024-02-29",
         "2024-03-01 10:11:12.500", "2024-03-01 10:11:00", "1-01-01 00:00:00.1234567", "Жёлтый", "Ёжик", "ab   "},
        {"2", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""},
        {"3", "0", "0", "7", "0", "0", "0.01", "-0.0001", "-0.0025000000000000001", "0", "2024-02-01",
         "2024-02-01 00:00:01.000", "2024-01-01 00:00:00", "9999-12-31 23:59:59.9999999", " x ", "", "abcde"},
    };
    for (int r = 0; r < 3; ++r, qry.next()) {
        ASSERT_FALSE(qry.atEnd());
        for (int i = 0; i < 17; ++i) {
            EXPECT_EQ(qry.fieldText(i).toStdString(), expected[r][i])
                << "row " << r + 1 << " column " << qry.fieldName(i).toStdString();
            EXPECT_EQ(qry.fieldIsNull(i), r == 1 && i > 0) << "row " << r + 1 << " column " << i;
        }
    }
    EXPECT_TRUE(qry.atEnd());
}

// Rows sent together as one statement store exactly what one execution per row stores: every type, NULLs,
// dates before 1600, and a long text that outgrows the arrays' room; a refused value adds no row.
TEST_F(DatabaseLayerTest, ParameterArraysStoreWhatSingleExecutionsStore) {
    DatabaseQuery qry(db_);
    const QString columns = QStringLiteral("k,i,bi,b,d,m,f,dt,dtm,dt2,vc,nvc,body");
    for (const char* table : {"single", "arrays"})
        qry.ExecuteStatement(QStringLiteral("CREATE TABLE %1 (k int, i int, bi bigint, b bit, d decimal(10,2), m money,"
                                            " f float, dt date, dtm datetime, dt2 datetime2, vc varchar(20),"
                                            " nvc nvarchar(20), body nvarchar(max))")
                                 .arg(QLatin1String(table)));
    qry.OpenRowset(QStringLiteral("SELECT %1 FROM single WHERE 1=0").arg(columns));
    const QString markers = QStringLiteral(":") + QString(columns).replace(QLatin1String(","), QLatin1String(",:"));
    DatabaseQuery single(db_), arrays(db_);
    single.setParameterizedText(QStringLiteral("INSERT INTO single (%1) SELECT %2").arg(columns, markers));
    arrays.setParameterizedText(QStringLiteral("INSERT INTO arrays (%1) SELECT %2").arg(columns, markers));
    for (int i = 0; i < qry.fieldCount(); ++i) {
        single.setParameterType(i, qry.fieldType(i));
        arrays.setParameterType(i, qry.fieldType(i));
    }
    qry.closeRowset();
    using Row = std::vector<std::optional<QString>>;
    const Row rows[] = {
        {"1", "42", "-9223372036854775808", "true", "-12.345", "1234.56789", "1.5", "0001-01-01",
         "2024-03-01T10:11:12.5", "1599-12-31 00:00:00.1234567", QString::fromUtf8("Жёлтый"), QString::fromUtf8("Ёжик"),
         QString(10, QChar(0x0416))},
        {"2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"3", "-0", "0", "FALSE", "0.005", "-0.00005", "-2.5E-3", "01.02.2024", "01.02.2024 00:00:01",
         "9999-12-31 23:59:59.9999999", " x ", "", QString(20000, QChar(0x0416))},
        {"4", "7", "8", "1", "9.99", "1", "1e10", "2024-02-29", "2024-02-29 23:59:59", "2024-02-29", "a", "b",
         QString(40000, u'z')},
    };
    auto set = [](DatabaseQuery& q, const Row& row) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (row[i])
                q.setParameterValue(int(i), *row[i]);
            else
                q.setParameterNull(int(i));
        }
    };
    for (const Row& row : rows) single.ExecuteParameterized(single.parameterizedText(), row);
    for (int r = 0; r < 3; ++r) {
        set(arrays, rows[r]);
        arrays.addParameterRow();
    }
    Row refused = rows[0];
    refused[1] = QStringLiteral("1.5");
    set(arrays, refused);
    EXPECT_THROW(arrays.addParameterRow(), DatabaseError);
    EXPECT_EQ(arrays.pendingParameterRows(), 3);
    arrays.ExecuteParameterRows(QStringLiteral("INSERT INTO arrays (%1) VALUES ").arg(columns));
    set(arrays, rows[3]);  // longer than the room the arrays were made with
    arrays.addParameterRow();
    arrays.ExecuteParameterRows(QStringLiteral("INSERT INTO arrays (%1) VALUES ").arg(columns));
    EXPECT_EQ(arrays.pendingParameterRows(), 0);

    auto stored = [&](const char* table) {
        DatabaseQuery q(db_);
        q.OpenRowset(QStringLiteral("SELECT %1 FROM %2 ORDER BY k").arg(columns, QLatin1String(table)));
        QStringList out;
        for (; !q.atEnd(); q.next())
            for (int i = 0; i < q.fieldCount(); ++i)
                out << (q.fieldIsNull(i) ? QStringLiteral("NULL") : q.fieldText(i));
        return out;
    };
    const QStringList expected = stored("single");
    EXPECT_EQ(expected.size(), 4 * 13);
    EXPECT_EQ(stored("arrays"), expected);
}

// Statements of rows sent together, of changing sizes: a size sent again is prepared and run by its
// handle, another size in between takes the handle's place, and the first size after it still
// stores its own rows.
TEST_F(DatabaseLayerTest, RowsTogetherOfChangingSizesStoreTheirRows) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE together (k int NOT NULL PRIMARY KEY, v varchar(10) NULL)"));
    qry.OpenRowset(QStringLiteral("SELECT k,v FROM together WHERE 1=0"));
    DatabaseQuery rows(db_);
    rows.setParameterizedText(QStringLiteral("INSERT INTO together (k,v) SELECT :k,:v"));
    for (int i = 0; i < 2; ++i) rows.setParameterType(i, qry.fieldType(i));
    qry.closeRowset();
    int k = 0;
    for (const int size : {2, 2, 3, 2, 2, 1, 3}) {
        for (int r = 0; r < size; ++r) {
            ++k;
            rows.setParameterValue(0, QString::number(k));
            rows.setParameterValue(1, QStringLiteral("v%1").arg(k));
            rows.addParameterRow();
        }
        rows.ExecuteParameterRows(QStringLiteral("INSERT INTO together (k,v) VALUES "));
    }
    qry.OpenRowset(QStringLiteral("SELECT k,v FROM together ORDER BY k"));
    QStringList stored;
    for (; !qry.atEnd(); qry.next()) stored << qry.fieldText(0) + u'=' + qry.fieldText(1);
    QStringList expected;
    for (int i = 1; i <= k; ++i) expected << QStringLiteral("%1=v%1").arg(i);
    EXPECT_EQ(stored, expected);
}

// The driver's own date encoding is wrong before 1600-03-01; such dates must still arrive exactly.
TEST_F(DatabaseLayerTest, EarlyDatesArriveExactly) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE early (k int, d date, a datetime2)"));
    qry.OpenRowset(QStringLiteral("SELECT k,d,a FROM early WHERE 1=0"));
    DatabaseQuery ins(db_);
    ins.setParameterizedText(QStringLiteral("INSERT INTO early (k,d,a) SELECT :k,:d,:a"));
    for (int i = 0; i < 3; ++i) ins.setParameterType(i, qry.fieldType(i));
    // The driver writes years below 1000 without leading zeros when it reads them back.
    const std::pair<const char*, const char*> dates[] = {{"0001-01-01", "1-01-01"},    {"0100-03-01", "100-03-01"},
                                                         {"1582-10-20", "1582-10-20"}, {"1599-12-31", "1599-12-31"},
                                                         {"1600-02-29", "1600-02-29"}, {"1752-09-10", "1752-09-10"},
                                                         {"2024-02-29", "2024-02-29"}};
    int k = 0;
    for (const auto& [d, shown] : dates)
        ins.ExecuteParameterized(ins.parameterizedText(), {QString::number(++k), QString::fromUtf8(d),
                                                           QString::fromUtf8(d) + QStringLiteral(" 23:59:59.1234567")});
    qry.OpenRowset(QStringLiteral("SELECT d, a FROM early ORDER BY k"));
    for (const auto& [d, shown] : dates) {
        ASSERT_FALSE(qry.atEnd());
        EXPECT_EQ(qry.fieldText(0).toStdString(), shown) << d;
        EXPECT_EQ(qry.fieldText(1).toStdString(), std::string(shown) + " 23:59:59.1234567") << d;
        qry.next();
    }
}

TEST_F(DatabaseLayerTest, RefusedValueNamesValueAndTypeAndSendsNothing) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE strict (i int, d datetime)"));
    qry.OpenRowset(QStringLiteral("SELECT i, d FROM strict WHERE 1=0"));
    DatabaseQuery ins(db_);
    ins.setParameterizedText(QStringLiteral("INSERT INTO strict (i,d) SELECT :i,:d"));
    ins.setParameterType(0, qry.fieldType(0));
    ins.setParameterType(1, qry.fieldType(1));
    const std::pair<QString, QString> refused[] = {
        {"1.5", "2024-01-01"}, {"", "2024-01-01"}, {"1", "2024-02-30"}, {"1", ""}, {" 12 ", "2024-01-01"}};
    for (const auto& [i, d] : refused) {
        try {
            ins.ExecuteParameterized(ins.parameterizedText(), {i, d});
            ADD_FAILURE() << "accepted " << i.toStdString() << " / " << d.toStdString();
        } catch (const DatabaseError& e) {
            const QString bad = i == QLatin1String("1") ? d : i;
            EXPECT_TRUE(e.message().contains(QLatin1Char('\'') + bad + QLatin1Char('\''))) << e.what();
            EXPECT_TRUE(
                e.message().contains(i == QLatin1String("1") ? QLatin1String("datetime") : QLatin1String("int")))
                << e.what();
        }
    }
    EXPECT_EQ(Scalar(db_, QStringLiteral("SELECT COUNT(*) FROM strict")).toStdString(), "0");
    if (!standin_.real()) {
        EXPECT_EQ(CountLines(standin_.readTrace(), "RPC sp_prepexec"), 0);
    }
}

TEST_F(DatabaseLayerTest, ParameterWithoutValueIsAnError) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE two (a int, b int)"));
    qry.setParameterizedText(QStringLiteral("INSERT INTO two (a,b) SELECT :a,:b"));
    qry.setParameterValue(0, QStringLiteral("1"));
    EXPECT_THROW(qry.ExecuteParameterized(), DatabaseError);
    EXPECT_THROW(qry.setParameterValue(2, QStringLiteral("1")), UsageError);
}

TEST_F(DatabaseLayerTest, LongTextParametersGrowTheirBuffer) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE memo (id int, body nvarchar(max))"));
    qry.OpenRowset(QStringLiteral("SELECT id, body FROM memo WHERE 1=0"));
    DatabaseQuery ins(db_);
    ins.setParameterizedText(QStringLiteral("INSERT INTO memo (id,body) SELECT :id,:body"));
    ins.setParameterType(0, qry.fieldType(0));
    ins.setParameterType(1, qry.fieldType(1));
    const int lengths[] = {10, 300, 20000, 20};
    for (int n : lengths)
        ins.ExecuteParameterized(ins.parameterizedText(), {QString::number(n), QString(n, QChar(0x0416))});
    qry.OpenRowset(QStringLiteral("SELECT id, body FROM memo"));
    int rows = 0;
    for (; !qry.atEnd(); qry.next(), ++rows)
        EXPECT_EQ(qry.fieldText(1), QString(qry.fieldText(0).toInt(), QChar(0x0416))) << qry.fieldText(0).toStdString();
    EXPECT_EQ(rows, 4);
}

// Values given as views into one reused buffer, as a file reader hands them over: each parameter keeps
// its own copy, and a shorter value, a NULL or a longer one after them leaves nothing stale behind.
TEST_F(DatabaseLayerTest, ValuesFromReusedViewsArriveIntact) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE views (id int, amount decimal(12,2), name nvarchar(40))"));
    qry.OpenRowset(QStringLiteral("SELECT id, amount, name FROM views WHERE 1=0"));
    DatabaseQuery ins(db_);
    ins.setParameterizedText(QStringLiteral("INSERT INTO views (id,amount,name) SELECT :id,:amount,:name"));
    for (int i = 0; i < 3; ++i) ins.setParameterType(i, qry.fieldType(i));
    struct Row {
        const char* id;
        const char* amount;
        const char* name;
    };
    const Row rows[] = {
        {"1", "12345.5", "длинное имя"}, {"2", "7", "к"}, {"3", nullptr, nullptr}, {"4", "-0.25", "ещё длиннее имя"}};
    QString buffer;
    for (const Row& row : rows) {
        const char* values[] = {row.id, row.amount, row.name};
        for (int i = 0; i < 3; ++i) {
            if (!values[i]) {
                ins.setParameterNull(i);
                continue;
            }
            buffer = QString::fromUtf8(values[i]);
            ins.setParameterValue(i, QStringView(buffer));
            buffer.fill(u'#');  // the caller's buffer changes before the execution
        }
        ins.ExecuteParameterized();
    }
    qry.OpenRowset(QStringLiteral("SELECT id, amount, name FROM views ORDER BY id"));
    QStringList seen;
    for (; !qry.atEnd(); qry.next())
        seen << qry.fieldText(0) + u'|' + (qry.fieldIsNull(1) ? QStringLiteral("(null)") : qry.fieldText(1)) + u'|' +
                    (qry.fieldIsNull(2) ? QStringLiteral("(null)") : qry.fieldText(2));
    EXPECT_EQ(seen.join(u' ').toStdString(), "1|12345.50|длинное имя 2|7.00|к 3|(null)|(null) 4|-0.25|ещё длиннее имя");
}

TEST_F(DatabaseLayerTest, IdentityInsertHoldsAcrossStatementObjects) {
    DatabaseQuery qry(db_);
    qry.ExecuteStatement(QStringLiteral("CREATE TABLE ident (id int IDENTITY(1,1) PRIMARY KEY, name varchar(10))"));
    DatabaseQuery table(db_);
    table.OpenRowset(QStringLiteral("SELECT id,name FROM ident WHERE 1=0"));
    const FieldType idType = table.fieldType(0), nameType = table.fieldType(1);
    table.setParameterizedText(QStringLiteral("INSERT INTO ident (id,name) SELECT :id,:name"));
    table.setParameterType(0, idType);
    table.setParameterType(1, nameType);
    try {
        table.ExecuteParameterized(table.parameterizedText(), {QStringLiteral("100"), QStringLiteral("off")});
        FAIL() << "explicit identity accepted without IDENTITY_INSERT";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.nativeError(), 544) << e.what();
    }
    qry.ExecuteStatement(QStringLiteral("SET IDENTITY_INSERT ident ON"));
    table.ExecuteParameterized(table.parameterizedText(), {QStringLiteral("100"), QStringLiteral("on")});
    qry.ExecuteStatement(QStringLiteral("SET IDENTITY_INSERT ident OFF"));
    EXPECT_EQ(Scalar(db_, QStringLiteral("SELECT id FROM ident WHERE name = 'on'")).toStdString(), "100");
}

TEST_F(DatabaseLayerTest, QueryWithItsOwnConnectionString) {
    DatabaseQuery own(ConnectionString(standin_));
    own.OpenRowset(QStringLiteral("SELECT 5 AS five"));
    EXPECT_EQ(own.fieldText(QStringLiteral("five")).toStdString(), "5");
    DatabaseQuery refused(ConnectionString(standin_, QString(), QStringLiteral("not-") + Q(standin_.password())));
    EXPECT_THROW(refused.OpenRowset(QStringLiteral("SELECT 1")), DatabaseError);
}

TEST(DatabaseQueryTest, OutlivingItsConnectionIsAUsageError) {
    harness::Standin standin;
    auto db = std::make_unique<DatabaseConnection>(ConnectionString(standin));
    DatabaseQuery qry(*db);
    qry.ExecuteStatement(QStringLiteral("SELECT 1"));
    db.reset();
    EXPECT_THROW(qry.ExecuteStatement(QStringLiteral("SELECT 1")), UsageError);
}

// Every login names the program to the server, and no user or password changes what the driver is
// told: each login arrives as the user it names, on the database asked for. The values are the
// shapes a connection string can and cannot carry (semicolons, braces, keys of its own); the ones
// it cannot carry whole log in through SQLConnect, which sends no application name.
TEST(ApplicationNameTest, EveryLoginArrivesWholeAndNamesTheProgram) {
    VELM_SKIP_ON_REAL_SERVER("the logins are the stand-in's own");
    const std::string app = "velmira-setup " VELM_TEST_VERSION;
    // clang-format off
    struct Case { std::string user, password; bool named; } cases[] = {
        {"plain", "Pw1abc", true},
        {"brace}user", "p}w{x=1", true},
        {"{start", "{pw", true},
        {"u;DATABASE=model;APP=other", "pw", true},
        {"semi;user", "pw;DATABASE=model", false},
        {"keys", "x};DATABASE=model;APP=other;", false},
        {"bracket", "a]b", false},
        {"both;}", "ok", false},
    };
    // clang-format on
    harness::StandinOptions options;
    for (const Case& c : cases) options.logins.emplace_back(c.user, c.password);
    harness::Standin standin(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        DatabaseConnection db(BuildConnectionString(Q(standin.server()), QStringLiteral("tempdb"), false, Q(c.user),
                                                    Q(c.password), true));
        ASSERT_NO_THROW(db.open());
        const std::string trace = "\n" + standin.readTrace();
        const size_t at = trace.rfind("\nLOGIN ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(trace.substr(at + 1, trace.find('\n', at + 1) - at - 1),
                  "LOGIN user=" + c.user + " database=tempdb app=" + (c.named ? app : ""));
    }
}

}  // namespace
