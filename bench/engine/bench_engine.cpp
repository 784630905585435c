// Figures of the installation stages, printed side by side in one run:
//  - reference data loading (LoadReferenceTable) in rows/s against the stand-in, next to a bare ODBC
//    loop preparing the same insert once and executing it per row, and next to python3-tds doing
//    the same row-by-row inserts (targets: >= 0.95 of the bare loop, >= 3x python3-tds);
//  - the schema stage on 10,000 small batches next to a bare SQLExecDirectW loop (target >= 0.95);
//  - splitting and decoding a generated 100 MB file next to plain line-counting passes over the
//    same bytes (target >= 0.25);
//  - peak memory while loading that file, above the idle process (target < 1.5x the file size).
// Usage: bench_engine [--rows N] [--rounds N] [--mb N]
#include "CsvText.h"
#include "bare_odbc.h"
#include "DatabaseConnection.h"
#include "InstallStages.h"
#include "misc_fn.h"
#include "standin_harness.h"

#include <sql.h>
#include <sqlext.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU time of this process (client-side cost, independent of the server and of the machine's load).
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}
double g_cpuEngine = 0, g_cpuBare = 0;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A front end that shows nothing; it can stop a load after a number of rows.
class QuietFrontEnd : public InstallFrontEnd {
public:
    explicit QuietFrontEnd(QString folder) : folder_(std::move(folder)) {}
    QString statusText() const override { return status_; }
    void setStatusText(const QString& t) override { status_ = t; }
    int progressPosition(ProgressBar) const override { return 0; }
    void setProgressPosition(ProgressBar, int) override {}
    int progressMax(ProgressBar) const override { return 0; }
    void setProgressMax(ProgressBar, int) override {}
    void stepProgress(ProgressBar) override {}
    void repaint() override {}
    void processEvents() override {
        if (stopAfterRows > 0 && ++rows_ > stopAfterRows) abort_ = true;
    }
    bool abortRequested() const override { return abort_; }
    void setAbortRequested(bool v) override { abort_ = v; }
    int ShowMessageBox(const QString& text, MessageKind, MessageButtons, int) override {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
        return ModalResult::Ok;
    }
    void ShowPlainMessage(const QString& text) override {
        std::fprintf(stderr, "detail: %s\n", text.toUtf8().constData());
    }
    bool detailSwitch() const override { return true; }
    QString programFolder() const override { return folder_; }
    QString databaseName() const override { return QStringLiteral("bench"); }
    long stopAfterRows = 0;

private:
    QString folder_, status_;
    long rows_ = 0;
    bool abort_ = false;
};

using bare::Ok;
using bare::Odbc;
using bare::Wide;

struct Setup {
    harness::Standin& standin;
    std::string database;
    std::string folder;  // ends with '/'
    QString connection() const {
        return BuildConnectionString(QString::fromStdString(standin.server()), QString::fromStdString(database), false,
                                     QStringLiteral("sa"), QString::fromStdString(standin.password()), true);
    }
    void exec(const std::string& sql) const {
        DatabaseQuery q(connection());
        q.ExecuteStatement(QString::fromStdString(sql));
    }
};

std::string RowName(int i) { return "name " + std::to_string(i); }

// --- Loading --------------------------------------------------------------------------------------

double EngineLoad(const Setup& s, const std::string& table, int rows) {
    std::string text = "id,name,amount\r\n";
    for (int i = 1; i <= rows; ++i) text += std::to_string(i) + ",\"" + RowName(i) + "\"," + std::to_string(i * 3) + "\r\n";
    std::ofstream(s.folder + table + ".csv", std::ios::binary) << text;

    DatabaseConnection db(s.connection());
    db.setCommandTimeout(600);
    db.open();
    DatabaseQuery qry(db);
    QuietFrontEnd fe(QString::fromStdString(s.folder));
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    if (!LoadReferenceTable(fe, db, qry, QString::fromStdString(table), false))
        throw std::runtime_error("engine load failed");
    const double rate = rows / Seconds(t0, Clock::now());
    g_cpuEngine += (CpuSeconds() - c0) / rows;
    return rate;
}

double BareOdbcLoad(const Setup& s, const std::string& table, int rows) {
    Odbc o(s.standin.odbcConnectionString(s.database));
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st);
    const std::u16string sql = Wide("INSERT INTO " + table + " (id,name,amount) SELECT ?,?,?");
    std::vector<std::string> names;
    names.reserve(size_t(rows));
    for (int i = 1; i <= rows; ++i) names.push_back(RowName(i));
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    Ok(SQLPrepareW(st, (SQLWCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, st, "prepare");
    SQLINTEGER id = 0, amount = 0;
    char name[64] = {};
    SQLLEN nameLen = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, sizeof name, &nameLen);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &amount, 0, nullptr);
    for (int i = 1; i <= rows; ++i) {
        id = i;
        amount = i * 3;
        const std::string& n = names[size_t(i - 1)];
        std::memcpy(name, n.data(), n.size());
        nameLen = SQLLEN(n.size());
        Ok(SQLExecute(st), SQL_HANDLE_STMT, st, "execute");
    }
    const double rate = rows / Seconds(t0, Clock::now());
    g_cpuBare += (CpuSeconds() - c0) / rows;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return rate;
}

// python3-tds inserting the same rows one by one; the password goes through its standard input.
double PytdsLoad(const Setup& s, const std::string& table, int rows) {
    const std::string script =
        "import sys, time, pytds\n"
        "port, db, table, rows = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])\n"
        "pw = sys.stdin.readline().rstrip('\\n')\n"
        "conn = pytds.connect(server='127.0.0.1', port=port, database=db, user='sa', password=pw, autocommit=True)\n"
        "cur = conn.cursor()\n"
        "sql = 'INSERT INTO ' + table + ' (id,name,amount) SELECT %s,%s,%s'\n"
        "t0 = time.perf_counter()\n"
        "for i in range(1, rows + 1):\n"
        "    cur.execute(sql, (i, 'name %d' % i, i * 3))\n"
        "print(rows / (time.perf_counter() - t0))\n";
    const std::string path = s.folder + "load.py";
    std::ofstream(path) << script;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        const std::string port = std::to_string(s.standin.port()), n = std::to_string(rows);
        execl("/usr/bin/python3", "python3", path.c_str(), port.c_str(), s.database.c_str(), table.c_str(), n.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    const std::string pw = s.standin.password() + "\n";
    (void)!write(in[1], pw.data(), pw.size());
    close(in[1]);
    std::string result;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("python3-tds run failed");
    return std::atof(result.c_str());
}

// --- Schema stage ---------------------------------------------------------------------------------

double EngineSchema(const Setup& s, const std::string& table, int batches) {
    std::string script;
    for (int i = 1; i <= batches; ++i) script += "INSERT INTO " + table + " (x) VALUES (" + std::to_string(i) + ")\r\nGO\r\n";
    std::ofstream(s.folder + "base.sql", std::ios::binary) << script;
    DatabaseConnection db(s.connection());
    db.setCommandTimeout(600);
    db.open();
    DatabaseQuery qry(db);
    QuietFrontEnd fe(QString::fromStdString(s.folder));
    const auto t0 = Clock::now();
    if (!RunSchemaScript(fe, db, qry)) throw std::runtime_error("schema stage failed");
    return batches / Seconds(t0, Clock::now());
}

double BareSchema(const Setup& s, const std::string& table, int batches) {
    Odbc o(s.standin.odbcConnectionString(s.database));
    std::vector<std::u16string> texts;
    for (int i = 1; i <= batches; ++i)
        texts.push_back(Wide("INSERT INTO " + table + " (x) VALUES (" + std::to_string(i) + ")\r\n"));
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st);
    const auto t0 = Clock::now();
    for (const auto& t : texts) {
        Ok(SQLExecDirectW(st, (SQLWCHAR*)t.c_str(), SQL_NTS), SQL_HANDLE_STMT, st, "exec");
        SQLFreeStmt(st, SQL_CLOSE);
    }
    const double rate = batches / Seconds(t0, Clock::now());
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return rate;
}

// --- CSV ------------------------------------------------------------------------------------------

// Rows of the large file: numbers, Cyrillic text, quoted values with commas, empty values.
QByteArray GenerateCsv(size_t bytes) {
    static const char* names[] = {"\xc8\xe2\xe0\xed\xee\xe2", "\"\xcf\xe5\xf2\xf0\xee\xe2, \xd1\xe8\xe4\xee\xf0\"", "Smith"};
    std::string s = "id,name,note,amount,code,extra,price\r\n";
    s.reserve(bytes + 256);
    for (int i = 1; s.size() < bytes; ++i)
        s += std::to_string(i) + "," + names[i % 3] + ",\"\xd1\xf2\xf0\xee\xea\xe0 " + std::to_string(i * 7) + "\"," +
             std::to_string(i % 1000) + ",C" + std::to_string(i % 97) + ",," + std::to_string(i % 500) + ".25\r\n";
    return QByteArray(s.data(), qsizetype(s.size()));
}

void CsvFigures(const QByteArray& bytes, int rounds) {
    std::vector<double> countLf, countRule, split;
    size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        sink += size_t(std::count(bytes.begin(), bytes.end(), '\n'));
        auto t1 = Clock::now();
        // Line ends by the files' rules: LF, CRLF, or a lone CR.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        const size_t n = size_t(bytes.size());
        size_t lines = 0;
        for (size_t i = 0; i < n; ++i)
            if (p[i] == '\n' || (p[i] == '\r' && (i + 1 >= n || p[i + 1] != '\n'))) ++lines;
        sink += lines;
        auto t2 = Clock::now();
        const CsvLines csv(bytes);
        CsvRow row;
        size_t values = 0;
        for (qsizetype i = 0; i < csv.count(); ++i) {
            SplitCsvValuesInto(csv.bytes(i), row);
            values += size_t(row.size());
        }
        sink += values;
        auto t3 = Clock::now();
        countLf.push_back(Seconds(t0, t1));
        countRule.push_back(Seconds(t1, t2));
        split.push_back(Seconds(t2, t3));
    }
    const double mb = bytes.size() / 1e6;
    const double a = Median(countLf), b = Median(countRule), c = Median(split);
    std::printf("CSV, %.0f MB (median of %d):\n", mb, rounds);
    std::printf("  count of LF bytes (std::count)       %8.1f MB/s\n", mb / a);
    std::printf("  count of lines by CR/LF/CRLF rules    %8.1f MB/s\n", mb / b);
    std::printf("  lines, values and decoding            %8.1f MB/s\n", mb / c);
    std::printf("  ratio to the LF count                 %8.2f   (target >= 0.25)\n", a / c);
    std::printf("  ratio to the CR/LF/CRLF line count    %8.2f   (target >= 0.25)\n", b / c);
    if (sink == 42) std::printf(" ");
}

long StatusKb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, len, field) == 0) return std::atol(line.c_str() + len + 1);
    return -1;
}

// In a child process: connect, note the idle size, load the large file (stopping after its first
// rows: the whole file is read and its lines found before the first row), and report the peak.
void MemoryFigure(const Setup& s, const QByteArray& bytes) {
    const std::string table = "bench_big";
    s.exec("CREATE TABLE " + table +
           " (id int NOT NULL PRIMARY KEY, name varchar(80) NULL, note varchar(80) NULL, amount int NULL, "
           "code varchar(20) NULL, extra varchar(20) NULL, price varchar(20) NULL)");
    {
        QFile f(QString::fromStdString(s.folder + table + ".csv"));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) throw std::runtime_error("write csv");
    }
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long idle = -1, peak = -1;
        bool ok = false;
        try {
            DatabaseConnection db(s.connection());
            db.open();
            DatabaseQuery qry(db);
            QuietFrontEnd fe(QString::fromStdString(s.folder));
            fe.stopAfterRows = 2000;
            idle = StatusKb("VmRSS:");
            std::ofstream("/proc/self/clear_refs") << "5";  // restart the high-water mark from here
            LoadReferenceTable(fe, db, qry, QString::fromStdString(table), false);
            peak = StatusKb("VmHWM:");
            ok = fe.abortRequested();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "memory child: %s\n", e.what());
        }
        char out[128];
        const int n = std::snprintf(out, sizeof out, "%ld %ld %d", idle, peak, ok ? 1 : 0);
        (void)!write(fds[1], out, size_t(n));
        _exit(0);
    }
    close(fds[1]);
    char buf[128] = {};
    (void)!read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    long idle = -1, peak = -1;
    int ok = 0;
    std::sscanf(buf, "%ld %ld %d", &idle, &peak, &ok);
    const double mb = bytes.size() / 1048576.0;
    std::printf("Peak memory while loading a %.0f MiB file:\n", mb);
    if (!ok || idle < 0 || peak < 0) {
        std::printf("  measurement failed\n");
        return;
    }
    std::printf("  idle %.1f MiB, peak %.1f MiB, above idle %.1f MiB = %.2f x the file (target < 1.5)\n",
                idle / 1024.0, peak / 1024.0, (peak - idle) / 1024.0, (peak - idle) / 1024.0 / mb);
}

int ArgInt(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = ArgInt(argc, argv, "--rows", 20000);
    const int rounds = ArgInt(argc, argv, "--rounds", 7);
    const int csvMb = ArgInt(argc, argv, "--mb", 100);
    try {
        const QByteArray big = GenerateCsv(size_t(csvMb) * 1024 * 1024);
        CsvFigures(big, rounds);

        harness::StandinOptions options;
        options.trace = false;
        harness::Standin standin(options);
        const std::string folder = harness::MakeTempDir("velm-bench") + "/";
        Setup s{standin, "bench", folder};
        {
            Setup master{standin, "master", folder};
            master.exec("CREATE DATABASE bench");
        }

        std::vector<double> engine, bare, pytds, schemaEngine, schemaBare;
        for (int r = 0; r < rounds; ++r) {
            const std::string n = std::to_string(r);
            for (const char* prefix : {"le", "lb", "lp"})
                s.exec(std::string("CREATE TABLE ") + prefix + n +
                       " (id int NOT NULL PRIMARY KEY, name varchar(40) NULL, amount int NULL)");
            s.exec("CREATE TABLE se" + n + " (x int NOT NULL)");
            s.exec("CREATE TABLE sb" + n + " (x int NOT NULL)");
            // Alternate which goes first, so that a drift of the machine's load favours neither.
            if (r % 2 == 0) {
                engine.push_back(EngineLoad(s, "le" + n, rows));
                bare.push_back(BareOdbcLoad(s, "lb" + n, rows));
            } else {
                bare.push_back(BareOdbcLoad(s, "lb" + n, rows));
                engine.push_back(EngineLoad(s, "le" + n, rows));
            }
            pytds.push_back(PytdsLoad(s, "lp" + n, std::max(rows / 4, 1000)));
            if (r % 2 == 0) {
                schemaEngine.push_back(EngineSchema(s, "se" + n, 10000));
                schemaBare.push_back(BareSchema(s, "sb" + n, 10000));
            } else {
                schemaBare.push_back(BareSchema(s, "sb" + n, 10000));
                schemaEngine.push_back(EngineSchema(s, "se" + n, 10000));
            }
        }
        // Ratios are taken per round (the two runs of a round are next to each other in time), then
        // the median of them.
        auto ratios = [](const std::vector<double>& a, const std::vector<double>& b) {
            std::vector<double> r;
            for (size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
            return Median(r);
        };
        const double e = Median(engine), b = Median(bare), p = Median(pytds);
        std::printf("Loading %d rows into the stand-in (median of %d rounds, ratios per round):\n", rows, rounds);
        std::printf("  LoadReferenceTable                    %8.0f rows/s\n", e);
        std::printf("  bare ODBC, prepared once              %8.0f rows/s\n", b);
        std::printf("  python3-tds, row by row               %8.0f rows/s\n", p);
        std::printf("  ratio to the bare loop                %8.2f   (target >= 0.95); rounds:", ratios(engine, bare));
        for (size_t i = 0; i < engine.size(); ++i) std::printf(" %.2f", engine[i] / bare[i]);
        std::printf("\n");
        std::printf("  client CPU per row: LoadReferenceTable %.1f us, bare loop %.1f us\n", g_cpuEngine / rounds * 1e6,
                    g_cpuBare / rounds * 1e6);
        std::printf("  ratio to python3-tds                  %8.2f   (target >= 3)\n", ratios(engine, pytds));
        const double se = Median(schemaEngine), sb = Median(schemaBare);
        std::printf("Schema stage, 10000 small batches:\n");
        std::printf("  RunSchemaScript                       %8.0f batches/s\n", se);
        std::printf("  bare SQLExecDirectW                   %8.0f batches/s\n", sb);
        std::printf("  ratio                                 %8.2f   (target >= 0.95)\n", ratios(schemaEngine, schemaBare));

        MemoryFigure(s, big);
        harness::RemoveTree(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_engine: %s\n", e.what());
        return 1;
    }
    return 0;
}
