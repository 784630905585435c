// Figures of the installation stages, printed side by side in one run:
//  - reference data loading (LoadReferenceTable) in rows/s against the stand-in, next to a bare ODBC
//    loop preparing the same insert once and executing it per row, and next to python3-tds doing
//    the same row-by-row inserts (targets: >= 0.95 of the bare loop, >= 3x python3-tds);
//  - the schema stage on 10,000 small batches next to a bare SQLExecDirectW loop (target >= 0.95);
//  - splitting and decoding a generated 100 MB file next to plain line-counting passes over the
//    same bytes (target >= 0.25);
//  - peak memory while loading that file, above the idle process (target < 1.5x the file size).
// Each stage and its bare loop run in turns of a few hundred rows or batches (see Interleaving), with
// this process and the stand-in each on a processor of their own (see PinProcesses); the ratios are
// the medians of the turns' ratios (see Comparison), and a second bare loop in the loader's place
// shows the method's own error.
//  - the loader in chunks against the loader row by row at 100,000 rows on a stand-in with 0 ms and
//    10 ms of latency (targets: >= 3x and >= 30x, client CPU per row <= 0.25x), and the whole
//    installation of the distribution at 10 ms (target >= 5x).
//  - the loader's three ways (chunks sized by time, VELM_LOAD_CHUNK=1000, row by row) on 100,000
//    rows of kokved's shape and on the whole installation by build/setup at 0, 1, 10, 50 and 100 ms
//    of latency, with the requests each sent (targets: the default within 1.1x of the fixed size;
//    the installation at 50 ms within 1.2x of its requests x 50 ms plus its time at 0 ms).
// Usage: bench_engine [--rows N] [--rounds N] [--mb N] [--piece N] [--chunk-rows N] [--chunk-rounds N]
//                     [--install-rounds N] [--distance-rows N] [--chunks] [--distance [--latency MS]]
//        (--chunks: only the chunk figures, the memory and the distances; --distance: only the
//        distances, at every latency or at the one given)
#include "CsvText.h"
#include "DatabaseConnection.h"
#include "DistributionFiles.h"
#include "misc_fn.h"
#include "odbc_util.h"
#include "ReferenceData.h"
#include "SchemaScript.h"
#include "standin_harness.h"
#include "tds_proxy.h"

#include <sql.h>
#include <sqlext.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The program's session gives every statement a time-out of 600 seconds; the bare loops' statements
// get the same, so that both ask the driver for the same work. (With a time-out the driver waits for
// replies in poll() with a timer, which on a virtual machine costs about 2% of a row's time.)
constexpr int kStatementTimeout = 600;
void SetStatementTimeout(SQLHSTMT st) {
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(kStatementTimeout)),
                   0);
}

// Puts this process on one processor and every thread of the stand-in on another. Each session has
// a server thread of its own; left to the scheduler, the two sessions' threads land on different
// processors for a whole run, and which one is nearer to the client moves a run's ratio by up to 10%.
void PinProcesses(pid_t standin) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    cpu_set_t client, server;
    CPU_ZERO(&client);
    CPU_ZERO(&server);
    CPU_SET(cpus[cpus.size() - 2], &client);
    CPU_SET(cpus[cpus.size() - 1], &server);
    // The stand-in's threads so far; the sessions' threads, started later, inherit the setting.
    if (DIR* d = opendir(("/proc/" + std::to_string(standin) + "/task").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') sched_setaffinity(pid_t(std::atoi(e->d_name)), sizeof server, &server);
        closedir(d);
    }
    sched_setaffinity(0, sizeof client, &client);
    std::printf("client on processor %d, stand-in on processor %d\n", cpus[cpus.size() - 2], cpus[cpus.size() - 1]);
}

// A front end that shows nothing; it can stop a load after a number of rows. It is the display and
// a listener of a job on `folder` (database "bench" unless set); the stages take it as their context.
class QuietFrontEnd : public InstallDisplay, public InstallEvents {
public:
    explicit QuietFrontEnd(QString folder)
        : job{{QString(), QStringLiteral("bench"), false, QString(), QString()}, std::move(folder), true, {}},
          stream_{this}, context_{job, *this, stream_} {}
    QuietFrontEnd(const QuietFrontEnd&) = delete;
    QuietFrontEnd& operator=(const QuietFrontEnd&) = delete;
    operator const InstallContext&() const { return context_; }

    void setStatusText(const QString&) override {}
    void setProgressPosition(ProgressBar, int) override {}
    void setProgressMax(ProgressBar, int) override {}
    void stepProgress(ProgressBar) override {}
    void repaint() override {}
    void processEvents() override {
        if (stopAfterRows > 0 && rows_ >= stopAfterRows) abort_ = true;
    }
    void rowsStored(qint64 rows) override { rows_ += long(rows); }
    bool abortRequested() const override { return abort_; }
    void setAbortRequested(bool v) override { abort_ = v; }
    int ShowMessageBox(const QString& text, MessageKind, MessageButtons, int) override {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
        return ModalResult::Ok;
    }
    void ShowPlainMessage(const QString& text) override {
        std::fprintf(stderr, "detail: %s\n", text.toUtf8().constData());
    }
    long stopAfterRows = 0;
    InstallJob job;

private:
    InstallEventStream stream_;
    InstallContext context_;
    long rows_ = 0;
    bool abort_ = false;
};

using odbc::Check;
using odbc::W;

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

// --- Interleaving ---------------------------------------------------------------------------------
//
// The machine's speed drifts by more than the difference being measured (single runs of the same
// loop a second apart differ by up to 20%), so the stage and the bare loop run in turns of a few
// hundred rows or batches, next to each other in time. The stages call processEvents once before
// each data row and once after each batch; every `piece` calls, the front end notes how long the
// stage took for its last piece and lets the bare loop do the same amount of work on its own
// session. The stage's time excludes the bare loop's turns; both include their own set-up.

struct Pieces {
    std::vector<double> stage, bare;  // seconds per piece, paired by index
    double stageTotal = 0, bareTotal = 0;
};

class InterleavingFrontEnd : public QuietFrontEnd {
public:
    InterleavingFrontEnd(QString folder, int piece, bool markBeforeWork, std::function<double(int)> bareTurn)
        : QuietFrontEnd(std::move(folder)), piece_(piece), markBeforeWork_(markBeforeWork),
          bareTurn_(std::move(bareTurn)) {}

    // Runs the stage, then the bare loop's last turn; returns the figures.
    Pieces run(const std::function<bool()>& stage) {
        pieces_ = Pieces();
        calls_ = accounted_ = 0;
        bareInStage_ = 0;
        const auto t0 = Clock::now();
        resume_ = t0;
        if (!stage()) throw std::runtime_error("the stage failed");
        const auto t1 = Clock::now();
        // The stage's last piece: its work after the last turn, and its closing statements.
        const int last = calls_ - accounted_;
        pieces_.stageTotal = Seconds(t0, t1) - bareInStage_;
        if (last > 0) {
            const double b = bareTurn_(last);
            pieces_.bareTotal += b;
            if (last == piece_) {
                pieces_.stage.push_back(Seconds(resume_, t1));
                pieces_.bare.push_back(b);
            }
        }
        return pieces_;
    }

    void processEvents() override {
        ++calls_;
        // The loader calls before each row: the call that starts a piece's first row ends the last piece.
        const int done = markBeforeWork_ ? calls_ - 1 : calls_;
        if (done == 0 || done % piece_ != 0) return;
        const auto now = Clock::now();
        const double stage = Seconds(resume_, now);
        const double bare = bareTurn_(piece_);
        // The first piece also holds the stage's set-up (reading the file, the probe, the prepare).
        if (done > piece_) {
            pieces_.stage.push_back(stage);
            pieces_.bare.push_back(bare);
        }
        pieces_.bareTotal += bare;
        accounted_ += piece_;
        resume_ = Clock::now();
        bareInStage_ += Seconds(now, resume_);
    }

private:
    int piece_;
    bool markBeforeWork_;
    std::function<double(int)> bareTurn_;
    Pieces pieces_;
    int calls_ = 0, accounted_ = 0;  // calls so far; work units the bare loop has matched
    double bareInStage_ = 0;
    Clock::time_point resume_;
};

// Figures over all rounds. The ratio of rates for a pair of pieces is the bare loop's time over the
// stage's time for the same work. The target is checked on the median of these: now and then the
// machine stalls for tens of milliseconds, and a stall falls on whichever loop is running, which moves
// the ratio of whole rounds' times by up to 15% from one run to the next; the median is not moved by
// a few stalled pieces. The ratio of the whole times is printed beside it.
struct Comparison {
    double stageTime = 0, bareTime = 0;
    long work = 0;
    std::vector<double> pieceRatios, roundRatios, stageTimes;
    void add(const Pieces& p, long units) {
        stageTime += p.stageTotal;
        bareTime += p.bareTotal;
        work += units;
        for (size_t i = 0; i < p.stage.size(); ++i) pieceRatios.push_back(p.bare[i] / p.stage[i]);
        roundRatios.push_back(p.bareTotal / p.stageTotal);
        stageTimes.push_back(p.stageTotal);
    }
    double quantile(double q) const {
        std::vector<double> r = pieceRatios;
        std::sort(r.begin(), r.end());
        return r.empty() ? 0.0 : r[size_t(q * double(r.size() - 1) + 0.5)];
    }
    void print(const char* stageName, const char* bareName, const char* unit, bool target) const {
        std::printf("  %-38s%8.0f %s/s\n", stageName, double(work) / stageTime, unit);
        std::printf("  %-38s%8.0f %s/s\n", bareName, double(work) / bareTime, unit);
        std::printf("  ratio to the bare loop                %8.3f   %s\n", quantile(0.5),
                    target ? "(target >= 0.95; median of the pieces)" : "(median of the pieces)");
        std::printf("  pieces: %zu, quartiles %.3f-%.3f; whole times: %.3f; rounds:", pieceRatios.size(),
                    quantile(0.25), quantile(0.75), bareTime / stageTime);
        for (double x : roundRatios) std::printf(" %.3f", x);
        std::printf("\n");
    }
};

// --- Loading --------------------------------------------------------------------------------------

// VELM_LOAD_CHUNK for a scope: "row" for one execution per row; unset for the adapted chunks.
class LoaderSetting {
public:
    explicit LoaderSetting(const char* value) {
        if (value)
            setenv("VELM_LOAD_CHUNK", value, 1);
        else
            unsetenv("VELM_LOAD_CHUNK");
    }
    ~LoaderSetting() { unsetenv("VELM_LOAD_CHUNK"); }
    LoaderSetting(const LoaderSetting&) = delete;
    LoaderSetting& operator=(const LoaderSetting&) = delete;
};

// The bare loop: its own session, the same insert prepared once and executed per row, the text
// bound as 8-bit characters. Each turn inserts the next rows.
class BareInserter {
public:
    BareInserter(const Setup& s, const std::string& table)
        : odbc_(s.standin.odbcConnectionString(s.database)),
          sql_(W("INSERT INTO " + table + " (id,name,amount) SELECT ?,?,?")) {
        SQLAllocHandle(SQL_HANDLE_STMT, odbc_.dbc(), &st_);
        SetStatementTimeout(st_);
    }
    ~BareInserter() { SQLFreeHandle(SQL_HANDLE_STMT, st_); }

    // Inserts the next `rows` rows; returns the seconds taken (the names are made before the clock starts).
    double turn(int rows) {
        makeNames(rows);
        const double c0 = CpuSeconds();
        const auto t0 = Clock::now();
        for (int i = 0; i < rows; ++i) insertNext();
        const double t = Seconds(t0, Clock::now());
        cpu += CpuSeconds() - c0;
        return t;
    }
    // The same in single rows, for a caller that keeps the time itself: names first, then one row a call.
    void makeNames(int rows) {
        names_.clear();
        taken_ = 0;
        for (int i = 1; i <= rows; ++i) names_.push_back(RowName(next_ + i));
    }
    void insertNext() {
        if (!prepared_) {
            Check(SQLPrepareW(st_, sql_.data(), SQL_NTS), SQL_HANDLE_STMT, st_, "prepare");
            SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id_, 0, nullptr);
            SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name_, sizeof name_, &nameLen_);
            SQLBindParameter(st_, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &amount_, 0, nullptr);
            prepared_ = true;
        }
        id_ = ++next_;
        amount_ = id_ * 3;
        const std::string& n = names_[taken_++];
        std::memcpy(name_, n.data(), n.size());
        nameLen_ = SQLLEN(n.size());
        Check(SQLExecute(st_), SQL_HANDLE_STMT, st_, "execute");
    }
    double cpu = 0;

private:
    odbc::Connection odbc_;
    std::vector<SQLWCHAR> sql_;
    SQLHSTMT st_ = nullptr;
    bool prepared_ = false;
    SQLINTEGER id_ = 0, amount_ = 0, next_ = 0;
    char name_[64] = {};
    SQLLEN nameLen_ = 0;
    std::vector<std::string> names_;
    size_t taken_ = 0;
};

std::string LoadFile(int rows) {
    std::string text = "id,name,amount\r\n";
    for (int i = 1; i <= rows; ++i)
        text += std::to_string(i) + ",\"" + RowName(i) + "\"," + std::to_string(i * 3) + "\r\n";
    return text;
}

// LoadReferenceTable on one table and the bare loop on another, in turns of `piece` rows.
Pieces InterleavedLoad(const Setup& s, const std::string& table, const std::string& bareTable, int rows, int piece,
                       double& stageCpu, double& bareCpu) {
    std::ofstream(s.folder + table + ".csv", std::ios::binary) << LoadFile(rows);
    BareInserter bare(s, bareTable);
    DatabaseConnection db(s.connection());
    db.setCommandTimeout(kStatementTimeout);
    db.open();
    DatabaseQuery qry(db);
    InterleavingFrontEnd fe(QString::fromStdString(s.folder), piece, true, [&](int n) { return bare.turn(n); });
    // Turns of rows need the loader's call before each row: one execution per row here.
    const LoaderSetting perRow("row");
    const double c0 = CpuSeconds();
    const Pieces p = fe.run([&] { return LoadReferenceTable(fe, db, qry, QString::fromStdString(table), false); });
    stageCpu += CpuSeconds() - c0 - bare.cpu;
    bareCpu += bare.cpu;
    return p;
}

// The method against itself: a second bare loop in the stage's place, on a session of its own and
// with the same processEvents call before each row, shows how far the measurement strays when both
// sides do the same work.
Pieces InterleavedSelf(const Setup& s, const std::string& table, const std::string& bareTable, int rows, int piece) {
    BareInserter bare(s, bareTable), self(s, table);
    InterleavingFrontEnd fe(QString::fromStdString(s.folder), piece, true, [&](int n) { return bare.turn(n); });
    self.makeNames(rows);
    return fe.run([&] {
        for (int i = 0; i < rows; ++i) {
            fe.processEvents();
            self.insertNext();
        }
        return true;
    });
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

// --- Chunks against rows --------------------------------------------------------------------------
//
// The loader as it is (rows in adapted chunks) and the loader sending one execution per row, on one
// stand-in holding every reply `latency` ms. Rounds alternate the two; each loads a table of its
// own. At 10 ms a row by row load takes 10 ms a row, so it loads fewer rows (its rate is linear in
// the rows: one round trip each).

struct LoadRun {
    double seconds = 0, cpu = 0;
    long rows = 0;
};

LoadRun TimedLoad(const Setup& s, const std::string& table, int rows, const char* setting) {
    s.exec("CREATE TABLE " + table + " (id int NOT NULL PRIMARY KEY, name varchar(40) NULL, amount int NULL)");
    std::ofstream(s.folder + table + ".csv", std::ios::binary) << LoadFile(rows);
    DatabaseConnection db(s.connection());
    db.setCommandTimeout(kStatementTimeout);
    db.open();
    DatabaseQuery qry(db);
    QuietFrontEnd fe(QString::fromStdString(s.folder));
    const LoaderSetting chosen(setting);
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    if (!LoadReferenceTable(fe, db, qry, QString::fromStdString(table), false)) throw std::runtime_error("load failed");
    LoadRun r;
    r.seconds = Seconds(t0, Clock::now());
    r.cpu = CpuSeconds() - c0;
    r.rows = rows;
    return r;
}

// A stand-in without a trace that holds every reply `latency` ms, as a distant server would.
harness::StandinOptions LatencyOptions(int latency) {
    harness::StandinOptions options;
    options.trace = false;
    options.extraArgs = {"--latency", std::to_string(latency)};
    return options;
}

void ChunkFigures(int latency, int rows, int perRowRows, int rounds) {
    harness::Standin standin(LatencyOptions(latency));
    PinProcesses(standin.pid());
    const std::string folder = harness::MakeTempDir("velm-bench") + "/";
    Setup s{standin, "chunks", folder};
    Setup{standin, "master", folder}.exec("CREATE DATABASE chunks");
    std::vector<double> chunkRate, rowRate, chunkCpu, rowCpu;
    for (int r = 0; r < rounds; ++r) {
        const LoadRun c = TimedLoad(s, "cr" + std::to_string(r), rows, nullptr);
        const LoadRun p = TimedLoad(s, "pr" + std::to_string(r), perRowRows, "row");
        chunkRate.push_back(double(c.rows) / c.seconds);
        rowRate.push_back(double(p.rows) / p.seconds);
        chunkCpu.push_back(c.cpu / double(c.rows) * 1e6);
        rowCpu.push_back(p.cpu / double(p.rows) * 1e6);
    }
    std::vector<double> ratios, cpuRatios;
    for (int r = 0; r < rounds; ++r) {
        ratios.push_back(chunkRate[size_t(r)] / rowRate[size_t(r)]);
        cpuRatios.push_back(chunkCpu[size_t(r)] / rowCpu[size_t(r)]);
    }
    std::printf("Loader in chunks against row by row, stand-in latency %d ms, %d rounds:\n", latency, rounds);
    std::printf("  in chunks, %6d rows                %9.0f rows/s\n", rows, Median(chunkRate));
    std::printf("  row by row, %6d rows               %9.0f rows/s\n", perRowRows, Median(rowRate));
    std::printf("  ratio (median of rounds)               %8.1f   (target >= %s)\n", Median(ratios),
                latency == 0 ? "3" : "30");
    std::printf("  client CPU per row: in chunks %.1f us, row by row %.1f us, ratio %.3f (target <= 0.25)\n",
                Median(chunkCpu), Median(rowCpu), Median(cpuRatios));
    harness::RemoveTree(folder);
}

// The whole installation of the shipped distribution (schema script and reference data) on a
// stand-in holding every reply `latency` ms, in chunks and row by row, rounds alternating.
void InstallationFigures(int latency, int rounds) {
    harness::Standin standin(LatencyOptions(latency));
    PinProcesses(standin.pid());
    const std::string folder = harness::MakeTempDir("velm-bench") + "/";
    const std::string source = VELM_DISTRIBUTION_DIR "/";
    for (const char* name : {"base.sql"}) std::filesystem::copy_file(source + name, folder + name);
    for (const TTbl_data& t : ReferenceTables)
        std::filesystem::copy_file(source + t.TableName + ".csv", folder + t.TableName + ".csv");
    std::vector<double> chunked, perRow;
    int made = 0;
    auto install = [&](const char* setting) {
        const std::string name = "inst" + std::to_string(made++);
        Setup{standin, "master", folder}.exec("CREATE DATABASE " + name);
        Setup s{standin, name, folder};
        DatabaseConnection db(s.connection());
        db.setCommandTimeout(kStatementTimeout);
        db.open();
        DatabaseQuery qry(db);
        QuietFrontEnd fe(QString::fromStdString(folder));
        fe.job.target.database = QString::fromStdString(name);
        const LoaderSetting chosen(setting);
        const auto t0 = Clock::now();
        if (!RunSchemaScript(fe, db, qry) || !LoadReferenceData(fe, db, qry))
            throw std::runtime_error("installation failed");
        return Seconds(t0, Clock::now());
    };
    for (int r = 0; r < rounds; ++r) {
        chunked.push_back(install(nullptr));
        perRow.push_back(install("row"));
    }
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(perRow[size_t(r)] / chunked[size_t(r)]);
    std::printf("Whole installation of the distribution, stand-in latency %d ms, %d rounds:\n", latency, rounds);
    std::printf("  in chunks %.2f s, row by row %.2f s, ratio %.2f (median of rounds; target >= 5)\n", Median(chunked),
                Median(perRow), Median(ratios));
    harness::RemoveTree(folder);
}

// --- Chunks at a distance --------------------------------------------------------------------------
//
// The loader's three ways (chunks sized by time, chunks of VELM_LOAD_CHUNK=1000 rows, one execution
// per row) on 100,000 rows of kokved's shape and on the whole installation of the distribution,
// on a stand-in holding every reply 0, 1, 10, 50 and 100 ms. Each figure is timed on a direct
// session; the requests are counted on one more run through a relay that counts them (so the
// relay's own cost is not in the times). Row by row takes a round trip a row, so it loads fewer
// rows (a fifth at 0 ms, 10,000 / latency from 1 ms; its rate is linear in them) and the
// installation row by row is left out at 50 and 100 ms (it would take minutes: its requests times
// the latency).

const char* const kWays[] = {nullptr, "1000", "row"};
const char* WayName(const char* way) { return !way ? "default" : std::strcmp(way, "row") == 0 ? "row by row" : way; }

// kokved's table with its key and the key of its parent, and a file of `rows` rows for it whose
// names are those of the distribution's kokved.csv in turn.
const char* const kKokvedTable =
    " (code varchar(8) NOT NULL PRIMARY KEY, parent_code varchar(8) NULL, section char(1) NOT NULL,"
    " name varchar(500) NOT NULL, is_group bit NOT NULL)";
std::string KokvedFile(int rows) {
    std::ifstream in(VELM_DISTRIBUTION_DIR "/kokved.csv", std::ios::binary);
    std::vector<std::string> names;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t q = line.find('"');
        if (q != std::string::npos) names.push_back(line.substr(q, line.rfind('"') - q + 1));
    }
    if (names.empty()) names.push_back("name");
    std::string text = "code,parent_code,section,name,is_group\r\n";
    for (int i = 1; i <= rows; ++i) {
        const std::string parent = i > 10 ? "K" + std::to_string(i / 10) : "";
        text += "K" + std::to_string(i) + "," + parent + ",A," + names[size_t(i) % names.size()] + "," +
                (i % 7 == 0 ? "1" : "0") + "\r\n";
    }
    return text;
}

// The whole installation of the distribution through build/setup into a new database: seconds.
double RunInstallation(const std::string& server, const std::string& password, const std::string& database,
                       const std::string& folder, const char* way) {
    const std::string setup = std::filesystem::canonical("/proc/self/exe").parent_path() / "setup";
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (way)
            setenv("VELM_LOAD_CHUNK", way, 1);
        else
            unsetenv("VELM_LOAD_CHUNK");
        execl(setup.c_str(), setup.c_str(), "--unattended", "--server", server.c_str(), "--database", database.c_str(),
              "--user", "sa", "--password-stdin", "--create-database", "--distribution", folder.c_str(), "--no-log",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    const std::string line = password + "\n";
    (void)!write(in[1], line.data(), line.size());
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Seconds(t0, Clock::now());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("installation failed");
    return seconds;
}

void DistanceFigures(const std::vector<int>& latencies, int rows) {
    const std::string source = VELM_DISTRIBUTION_DIR "/";
    const std::string folder = harness::MakeTempDir("velm-bench") + "/";
    std::filesystem::copy_file(source + "base.sql", folder + "base.sql");
    for (const TTbl_data& t : ReferenceTables)
        std::filesystem::copy_file(source + t.TableName + ".csv", folder + t.TableName + ".csv");
    std::printf("The loader's ways at a distance (rows/s and seconds: medians of rounds that alternate the ways):\n");
    std::printf("  %-7s %-10s | %-36s | %-28s\n", "latency", "way", "kokved-shaped rows", "whole installation");
    int made = 0;
    double installAtZero = -1;
    for (const int latency : latencies) {
        harness::Standin standin(LatencyOptions(latency));
        PinProcesses(standin.pid());
        harness::TdsProxy proxy(standin.port());
        Setup master{standin, "master", folder};
        master.exec("CREATE DATABASE distance");
        Setup s{standin, "distance", folder};
        const int rounds = latency <= 1 ? 5 : latency <= 10 ? 3 : 1;
        auto rowsOf = [&](const char* way) {
            const bool perRow = way && std::strcmp(way, "row") == 0;
            return !perRow ? rows : latency == 0 ? rows / 5 : std::max(100, 10000 / latency);
        };
        // Row by row the installation takes its requests times the latency: left out far away.
        auto installs = [&](const char* way) { return !(way && std::strcmp(way, "row") == 0) || latency <= 10; };
        // One load: a table of its own, through the relay when counting; seconds and requests.
        auto load = [&](const char* way, bool counted) {
            const std::string table = "kokved" + std::to_string(made++);
            s.exec("CREATE TABLE " + table + kKokvedTable);
            std::ofstream(folder + table + ".csv", std::ios::binary) << KokvedFile(rowsOf(way));
            const std::string server = counted ? proxy.server() : standin.server();
            const long before = proxy.requests();
            DatabaseConnection db(BuildConnectionString(QString::fromStdString(server), QStringLiteral("distance"),
                                                        false, QStringLiteral("sa"),
                                                        QString::fromStdString(standin.password()), true));
            db.setCommandTimeout(kStatementTimeout);
            db.open();
            DatabaseQuery qry(db);
            QuietFrontEnd fe(QString::fromStdString(folder));
            const LoaderSetting chosen(way);
            const auto t0 = Clock::now();
            if (!LoadReferenceTable(fe, db, qry, QString::fromStdString(table), false))
                throw std::runtime_error("load failed");
            const double seconds = Seconds(t0, Clock::now());
            db.close();
            std::filesystem::remove(folder + table + ".csv");
            return std::make_pair(seconds, proxy.requests() - before);
        };
        auto install = [&](const char* way, bool counted) {
            const long before = proxy.requests();
            const double seconds = RunInstallation(counted ? proxy.server() : standin.server(), standin.password(),
                                                   "inst" + std::to_string(made++), folder, way);
            return std::make_pair(seconds, proxy.requests() - before);
        };
        constexpr size_t kWayCount = std::size(kWays);
        std::vector<double> loadTimes[kWayCount], installTimes[kWayCount];
        std::vector<double> loadRatios, installRatios;  // default against 1000, round by round
        for (int r = 0; r < rounds; ++r) {
            for (size_t w = 0; w < kWayCount; ++w) {
                loadTimes[w].push_back(load(kWays[w], false).first);
                if (installs(kWays[w])) installTimes[w].push_back(install(kWays[w], false).first);
            }
            loadRatios.push_back(loadTimes[0].back() / loadTimes[1].back());
            installRatios.push_back(installTimes[0].back() / installTimes[1].back());
        }
        for (size_t w = 0; w < kWayCount; ++w) {
            const char* way = kWays[w];
            const long requests = load(way, true).second;
            char installed[64] = "not run";
            const long installRequests = installs(way) ? install(way, true).second : -1;
            if (installs(way))
                std::snprintf(installed, sizeof installed, "%7.2f s %5ld requests", Median(installTimes[w]),
                              installRequests);
            std::printf("  %4d ms %-10s | %6d rows %8.0f rows/s %6ld requests | %s\n", latency, WayName(way),
                        rowsOf(way), rowsOf(way) / Median(loadTimes[w]), requests, installed);
            if (w == 0 && latency == 50 && installAtZero >= 0) {
                const double bound = double(installRequests) * 0.050 + installAtZero;
                std::printf("  %4d ms installation %.2f s against %ld requests x 50 ms + %.2f s at 0 ms = %.2f s: "
                            "%.2fx (target <= 1.2)\n",
                            latency, Median(installTimes[w]), installRequests, installAtZero, bound,
                            Median(installTimes[w]) / bound);
            }
        }
        if (latency == 0) installAtZero = Median(installTimes[0]);
        std::printf("  %4d ms default against 1000: rows %.2fx the time, installation %.2fx (median of the rounds' "
                    "ratios; target <= 1.1)\n",
                    latency, Median(loadRatios), Median(installRatios));
    }
    harness::RemoveTree(folder);
}

// --- Schema stage ---------------------------------------------------------------------------------

std::string SchemaBatch(const std::string& table, int i) {
    return "INSERT INTO " + table + " (x) VALUES (" + std::to_string(i) + ")\r\n";
}

// RunSchemaScript on small batches for one table and a bare SQLExecDirectW loop on the same
// batches for another, in turns of `piece` batches.
Pieces InterleavedSchema(const Setup& s, const std::string& table, const std::string& bareTable, int batches,
                         int piece) {
    std::string script;
    for (int i = 1; i <= batches; ++i) script += SchemaBatch(table, i) + "GO\r\n";
    std::ofstream(s.folder + "base.sql", std::ios::binary) << script;

    odbc::Connection o(s.standin.odbcConnectionString(s.database));
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, o.dbc(), &st);
    SetStatementTimeout(st);
    int next = 0;
    auto bareTurn = [&](int n) {
        std::vector<std::vector<SQLWCHAR>> texts;
        for (int i = 1; i <= n; ++i) texts.push_back(W(SchemaBatch(bareTable, next + i)));
        next += n;
        const auto t0 = Clock::now();
        for (auto& t : texts) {
            Check(SQLExecDirectW(st, t.data(), SQL_NTS), SQL_HANDLE_STMT, st, "exec");
            SQLFreeStmt(st, SQL_CLOSE);
        }
        return Seconds(t0, Clock::now());
    };
    DatabaseConnection db(s.connection());
    db.setCommandTimeout(kStatementTimeout);
    db.open();
    DatabaseQuery qry(db);
    InterleavingFrontEnd fe(QString::fromStdString(s.folder), piece, false, bareTurn);
    const Pieces p = fe.run([&] { return RunSchemaScript(fe, db, qry); });
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return p;
}

// --- CSV ------------------------------------------------------------------------------------------

// Rows of the large file: numbers, Cyrillic text, quoted values with commas, empty values.
QByteArray GenerateCsv(size_t bytes) {
    static const char* names[] = {"\xc8\xe2\xe0\xed\xee\xe2", "\"\xcf\xe5\xf2\xf0\xee\xe2, \xd1\xe8\xe4\xee\xf0\"",
                                  "Smith"};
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
void MemoryFigure(const Setup& s, const QByteArray& bytes, const char* setting) {
    const std::string table = setting ? "bench_big_rows" : "bench_big";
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
            const LoaderSetting chosen(setting);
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
    std::printf("Peak memory while loading a %.0f MiB file (%s):\n", mb, setting ? "row by row" : "in chunks");
    if (!ok || idle < 0 || peak < 0) {
        std::printf("  measurement failed\n");
        return;
    }
    std::printf("  idle %.1f MiB, peak %.1f MiB, above idle %.1f MiB = %.2f x the file (target < 1.5)\n", idle / 1024.0,
                peak / 1024.0, (peak - idle) / 1024.0, (peak - idle) / 1024.0 / mb);
}

int ArgInt(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
    const int rows = ArgInt(argc, argv, "--rows", 20000);
    const int rounds = ArgInt(argc, argv, "--rounds", 7);
    const int csvMb = ArgInt(argc, argv, "--mb", 100);
    // --chunks: only the figures of the chunks against rows (and the installation).
    bool chunksOnly = false, distanceOnly = false;
    for (int i = 1; i < argc; ++i) chunksOnly = chunksOnly || std::strcmp(argv[i], "--chunks") == 0;
    for (int i = 1; i < argc; ++i) distanceOnly = distanceOnly || std::strcmp(argv[i], "--distance") == 0;
    try {
        if (distanceOnly) {
            std::vector<int> latencies = {0, 1, 10, 50, 100};
            if (const int only = ArgInt(argc, argv, "--latency", -1); only >= 0) latencies = {only};
            DistanceFigures(latencies, ArgInt(argc, argv, "--distance-rows", 100000));
            return 0;
        }
        const QByteArray big = GenerateCsv(size_t(csvMb) * 1024 * 1024);
        if (!chunksOnly) CsvFigures(big, rounds);

        harness::StandinOptions options;
        options.trace = false;
        harness::Standin standin(options);
        PinProcesses(standin.pid());
        const std::string folder = harness::MakeTempDir("velm-bench") + "/";
        Setup s{standin, "bench", folder};
        {
            Setup master{standin, "master", folder};
            master.exec("CREATE DATABASE bench");
        }

        const int piece = ArgInt(argc, argv, "--piece", 250);
        Comparison load, schema, self;
        std::vector<double> pytds;
        double stageCpu = 0, bareCpu = 0;
        for (int r = 0; r < (chunksOnly ? 0 : rounds); ++r) {
            const std::string n = std::to_string(r);
            for (const char* prefix : {"le", "lb", "lp", "la", "lc"})
                s.exec(std::string("CREATE TABLE ") + prefix + n +
                       " (id int NOT NULL PRIMARY KEY, name varchar(40) NULL, amount int NULL)");
            s.exec("CREATE TABLE se" + n + " (x int NOT NULL)");
            s.exec("CREATE TABLE sb" + n + " (x int NOT NULL)");
            load.add(InterleavedLoad(s, "le" + n, "lb" + n, rows, piece, stageCpu, bareCpu), rows);
            self.add(InterleavedSelf(s, "la" + n, "lc" + n, rows / 2, piece), rows / 2);
            // python3-tds alone; its rate is set against the stage's rate of the same round.
            pytds.push_back(PytdsLoad(s, "lp" + n, std::max(rows / 4, 1000)));
            schema.add(InterleavedSchema(s, "se" + n, "sb" + n, 10000, piece), 10000);
        }
        if (!chunksOnly) {
            std::printf("Loading %d rows into the stand-in, %d rounds, in turns of %d rows:\n", rows, rounds, piece);
            load.print("LoadReferenceTable", "bare ODBC, prepared once", "rows", true);
            std::printf("  client CPU per row: LoadReferenceTable %.1f us, bare loop %.1f us\n",
                        stageCpu / (double(rows) * rounds) * 1e6, bareCpu / (double(rows) * rounds) * 1e6);
            std::vector<double> overPytds;
            for (size_t i = 0; i < pytds.size(); ++i) overPytds.push_back(rows / load.stageTimes[i] / pytds[i]);
            std::printf("  python3-tds, row by row               %8.0f rows/s\n", Median(pytds));
            std::printf("  ratio to python3-tds (median of rounds) %6.2f   (target >= 3)\n", Median(overPytds));
            std::printf("The method against itself (a second bare loop in the stage's place, %d rows a round):\n",
                        rows / 2);
            self.print("bare ODBC in the stage's place", "bare ODBC, prepared once", "rows", false);
            std::printf("Schema stage, 10000 small batches, %d rounds, in turns of %d batches:\n", rounds, piece);
            schema.print("RunSchemaScript", "bare SQLExecDirectW", "batches", true);
        }

        MemoryFigure(s, big, nullptr);
        MemoryFigure(s, big, "row");
        harness::RemoveTree(folder);

        const int chunkRows = ArgInt(argc, argv, "--chunk-rows", 100000);
        const int chunkRounds = ArgInt(argc, argv, "--chunk-rounds", 3);
        ChunkFigures(0, chunkRows, chunkRows, chunkRounds);
        ChunkFigures(10, chunkRows, 1000, chunkRounds);
        InstallationFigures(10, ArgInt(argc, argv, "--install-rounds", 2));
        DistanceFigures({0, 1, 10, 50, 100}, ArgInt(argc, argv, "--distance-rows", 100000));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_engine: %s\n", e.what());
        return 1;
    }
    return 0;
}
