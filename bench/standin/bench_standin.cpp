// Measures how many single-row prepared inserts per second one ODBC client gets from the
// stand-in over loopback (SQLPrepareW once, SQLBindParameter, then SQLExecute per row), with the
// request trace off and on. Target: at least 20,000 rows/s. Also reports the start-up time, and
// the same loop against the TDS side alone (in this process, over the test engine that stores
// nothing), which shows how much of the time is the protocol and how much the engine.
#include "fake_engine.h"
#include "odbc_util.h"
#include "standin_harness.h"
#include "tds_server.h"

#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using odbc::Check;

// Inserts `rows` rows one by one with a prepared statement; returns rows per second.
double InsertRate(odbc::Connection& db, int rows) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, db.dbc(), &st);
    std::vector<SQLWCHAR> w = odbc::W("INSERT INTO bench_rows (id, name, amount) VALUES (?, ?, ?)");
    Check(SQLPrepareW(st, w.data(), SQL_NTS), SQL_HANDLE_STMT, st, "prepare");
    SQLINTEGER id = 0;
    char name[41] = {}, amount[21] = {};
    SQLLEN idInd = 0, nameInd = SQL_NTS, amountInd = SQL_NTS;
    Check(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd), SQL_HANDLE_STMT, st,
          "bind");
    Check(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, sizeof name, &nameInd),
          SQL_HANDLE_STMT, st, "bind");
    Check(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, amount, sizeof amount, &amountInd),
          SQL_HANDLE_STMT, st, "bind");
    auto t0 = Clock::now();
    for (int k = 0; k < rows; ++k) {
        id = k;
        std::snprintf(name, sizeof name, "name %d", k);
        std::snprintf(amount, sizeof amount, "%d.%02d", k / 100, k % 100);
        Check(SQLExecute(st), SQL_HANDLE_STMT, st, "execute");
        SQLFreeStmt(st, SQL_CLOSE);
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return rows / secs;
}

void Run(bool trace, int rows) {
    harness::StandinOptions options;
    options.trace = trace;
    auto t0 = Clock::now();
    harness::Standin standin(options);
    double startMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    odbc::Connection db(standin.odbcConnectionString());
    db.exec("CREATE TABLE bench_rows (id int NOT NULL PRIMARY KEY, name varchar(40) NULL, amount decimal(10,2) NULL)");
    InsertRate(db, 500);  // warm-up: caches, first packets
    db.exec("DELETE FROM bench_rows");
    double rate = InsertRate(db, rows);
    long stored = std::stol(db.rows("SELECT COUNT(*) FROM bench_rows").at(0));
    std::printf("stand-in start-up (to its listening line): %.1f ms\n", startMs);
    std::printf("stand-in prepared single-row inserts, trace %s: %d rows, %.0f rows/s (target 20000)%s\n",
                trace ? "on " : "off", rows, rate, stored == rows ? "" : "  ROW COUNT WRONG");
    if (stored != rows) throw std::runtime_error("the table holds " + std::to_string(stored) + " rows");
}

void RunTdsOnly(int rows) {
    fake::Engine engine;
    standin::tds::ServerContext ctx;
    const std::string password = harness::RandomPassword();
    ctx.engine = &engine;
    ctx.logins = {{"sa", password}};
    ctx.serverName = "bench";
    standin::tds::Server server(ctx);
    server.listen(0);
    int stop[2];
    if (pipe(stop) != 0) throw std::runtime_error("pipe");
    std::thread serving([&] { server.serve(stop[0]); });
    double rate = 0;
    try {
        odbc::Connection db("DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=" + std::to_string(server.port()) +
                            ";TDS_Version=7.4;UID=sa;PWD={" + password + "};DATABASE=master;ClientCharset=UTF-8");
        InsertRate(db, 500);
        rate = InsertRate(db, rows);
    } catch (...) {
        (void)!write(stop[1], "x", 1);
        serving.join();
        throw;
    }
    (void)!write(stop[1], "x", 1);
    serving.join();
    close(stop[0]);
    close(stop[1]);
    std::printf("TDS side alone (engine that stores nothing), trace off: %d rows, %.0f rows/s\n", rows, rate);
}

}  // namespace

int main(int argc, char** argv) {
    int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
    try {
        Run(false, rows);
        Run(true, rows);
        RunTdsOnly(rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_standin: %s\n", e.what());
        return 1;
    }
    return 0;
}
