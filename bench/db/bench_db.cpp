// Measures the database layer against bare ODBC on one private stand-in, in one run:
//  1. parameterized inserts row by row: ExecuteParameterized versus a loop that prepares the same
//     insert once and executes it per row;
//  2. 10,000 small batches: ExecuteStatement versus a bare SQLExecDirectW loop.
// Both sides share one session; they alternate in short rounds so that drift of the machine affects
// both alike.
// Prints rows (batches) per second of each side and the ratio layer/bare (target: at least 0.95).
#include "DatabaseConnection.h"
#include "misc_fn.h"
#include "odbc_util.h"
#include "standin_harness.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using odbc::Check;

// The bare side works on the layer's own session (same connection, same server thread), so that
// the two sides differ only in the code between the program and the driver.
struct Bare {
    SQLHDBC dbc = nullptr;
    explicit Bare(DatabaseConnection& c) : dbc(static_cast<SQLHDBC>(c.nativeHandle())) {
        if (!dbc) throw std::runtime_error("the connection is not open");
    }
};

struct Row {
    QString id, name, amount, born;
};

std::vector<Row> MakeRows(int count, int firstId) {
    std::vector<Row> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const int id = firstId + i;
        rows.push_back({QString::number(id), QString::fromUtf8("Наименование %1").arg(id),
                        QStringLiteral("%1.%2").arg(id % 100000).arg(id % 100, 2, 10, QLatin1Char('0')),
                        QStringLiteral("2024-%1-%2 10:11:12")
                            .arg(id % 12 + 1, 2, 10, QLatin1Char('0'))
                            .arg(id % 28 + 1, 2, 10, QLatin1Char('0'))});
    }
    return rows;
}

const char* kInsert = "INSERT INTO bench_rows (id,name,amount,born) SELECT ?,?,?,?";

// The layer: types from a probe, then one ExecuteParameterized per row.
double LayerInserts(DatabaseQuery& q, const std::vector<Row>& rows) {
    const auto start = Clock::now();
    for (const Row& r : rows) {
        q.setParameterValue(0, r.id);
        q.setParameterValue(1, r.name);
        q.setParameterValue(2, r.amount);
        q.setParameterValue(3, r.born);
        q.ExecuteParameterized();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bare ODBC: prepared once, four text parameters bound once, one SQLExecute per row.
struct BareInsert {
    SQLHSTMT stmt = nullptr;
    SQLWCHAR buf[4][128];
    SQLLEN ind[4];
    explicit BareInsert(Bare& c) {
        SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt);
        std::vector<SQLWCHAR> text = odbc::W(kInsert);
        Check(SQLPrepareW(stmt, text.data(), SQL_NTS), SQL_HANDLE_STMT, stmt, "prepare");
        const SQLSMALLINT types[4] = {SQL_INTEGER, SQL_WVARCHAR, SQL_DECIMAL, SQL_TYPE_TIMESTAMP};
        const SQLULEN sizes[4] = {10, 40, 10, 23};
        const SQLSMALLINT digits[4] = {0, 0, 2, 3};
        for (int i = 0; i < 4; ++i)
            Check(SQLBindParameter(stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, types[i], sizes[i],
                                   digits[i], buf[i], sizeof buf[i], &ind[i]),
                  SQL_HANDLE_STMT, stmt, "bind");
    }
    ~BareInsert() { SQLFreeHandle(SQL_HANDLE_STMT, stmt); }
    void set(int i, const QString& v) {
        std::memcpy(buf[i], v.utf16(), size_t(v.size()) * 2);
        ind[i] = SQLLEN(v.size()) * 2;
    }
    double run(const std::vector<Row>& rows) {
        const auto start = Clock::now();
        for (const Row& r : rows) {
            set(0, r.id);
            set(1, r.name);
            set(2, r.amount);
            set(3, r.born);
            Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "execute");
            while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {}
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

double LayerBatches(DatabaseQuery& q, const std::vector<QString>& batches) {
    const auto start = Clock::now();
    for (const QString& b : batches) q.ExecuteStatement(b);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double BareBatches(Bare& c, const std::vector<QString>& batches) {
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt);
    const auto start = Clock::now();
    for (const QString& b : batches) {
        Check(SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(b.utf16())),
                             SQLINTEGER(b.size())),
              SQL_HANDLE_STMT, stmt, "exec");
        while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {}
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Totals of both sides, and the median of the rounds' ratios (steadier on a busy machine, where one
// side's round can be hit by another process).
void Report(const char* what, const char* unit, long count, const std::vector<double>& layerSeconds,
            const std::vector<double>& bareSeconds) {
    double layerTotal = 0, bareTotal = 0;
    std::vector<double> ratios;
    for (size_t i = 0; i < layerSeconds.size(); ++i) {
        layerTotal += layerSeconds[i];
        bareTotal += bareSeconds[i];
        ratios.push_back(bareSeconds[i] / layerSeconds[i]);
    }
    const double layer = double(count) / layerTotal, bare = double(count) / bareTotal;
    std::printf("%-44s layer %8.0f %s/s  bare %8.0f %s/s  ratio of totals %.3f  median ratio of rounds %.3f"
                " (target >= 0.95)\n",
                what, layer, unit, bare, unit, layer / bare, Median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
    const int rowsTotal = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int batchesTotal = argc > 2 ? std::atoi(argv[2]) : 10000;
    // Many short rounds: a burst of other work on the machine then hits both sides alike.
    const int rounds = 40;
    try {
        harness::StandinOptions options;
        options.trace = false;
        harness::Standin standin(options);
        DatabaseConnection db(BuildConnectionString(QString::fromStdString(standin.server()), QStringLiteral("master"),
                                                    false, QStringLiteral("sa"),
                                                    QString::fromStdString(standin.password()), true));
        db.setCommandTimeout(600);  // as the installation connection has
        db.open();
        Bare bare(db);
        DatabaseQuery qry(db);
        qry.ExecuteStatement(QStringLiteral(
            "CREATE TABLE bench_rows (id int NOT NULL, name varchar(40), amount decimal(10,2), born datetime)"));
        qry.ExecuteStatement(QStringLiteral("CREATE TABLE bench_batches (id int)"));

        DatabaseQuery table(db);
        table.OpenRowset(QStringLiteral("SELECT id,name,amount,born FROM bench_rows WHERE 1=0"));
        std::vector<FieldType> types;
        for (int i = 0; i < 4; ++i) types.push_back(table.fieldType(i));
        table.closeRowset();
        table.setParameterizedText(
            QStringLiteral("INSERT INTO bench_rows (id,name,amount,born) SELECT :id,:name,:amount,:born"));
        for (int i = 0; i < 4; ++i) table.setParameterType(i, types[size_t(i)]);
        BareInsert bareInsert(bare);

        // Warm-up: the first execution of each prepares its statement.
        LayerInserts(table, MakeRows(50, 1000000));
        bareInsert.run(MakeRows(50, 2000000));

        std::vector<double> layerRows, bareRows;
        const int perRound = rowsTotal / rounds;
        for (int r = 0; r < rounds; ++r) {
            // Which side goes first alternates too.
            const std::vector<Row> a = MakeRows(perRound, 10000000 + r * perRound),
                                   b = MakeRows(perRound, 20000000 + r * perRound);
            if (r % 2) {
                bareRows.push_back(bareInsert.run(b));
                layerRows.push_back(LayerInserts(table, a));
            } else {
                layerRows.push_back(LayerInserts(table, a));
                bareRows.push_back(bareInsert.run(b));
            }
        }

        std::vector<double> layerBatches, bareBatches;
        const int batchesPerRound = batchesTotal / rounds;
        for (int r = 0; r < rounds; ++r) {
            std::vector<QString> a, b;
            for (int i = 0; i < batchesPerRound; ++i) {
                a.push_back(QStringLiteral("INSERT INTO bench_batches (id) VALUES (%1)").arg(r * batchesPerRound + i));
                b.push_back(
                    QStringLiteral("INSERT INTO bench_batches (id) VALUES (%1)").arg(-(r * batchesPerRound + i)));
            }
            if (r % 2) {
                bareBatches.push_back(BareBatches(bare, b));
                layerBatches.push_back(LayerBatches(qry, a));
            } else {
                layerBatches.push_back(LayerBatches(qry, a));
                bareBatches.push_back(BareBatches(bare, b));
            }
        }
        std::printf("bench_db: %d parameterized rows and %d batches per side, %d alternating rounds\n",
                    perRound * rounds, batchesPerRound * rounds, rounds);
        Report("ExecuteParameterized vs prepared SQLExecute", "rows", long(perRound) * rounds, layerRows, bareRows);
        Report("ExecuteStatement vs SQLExecDirectW", "batches", long(batchesPerRound) * rounds, layerBatches,
               bareBatches);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_db: %s\n", e.what());
        return 1;
    }
}
