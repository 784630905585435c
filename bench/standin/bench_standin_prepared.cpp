// Measures what a client that prepares many large statements and never unprepares them costs the
// stand-in: N statement handles (default 4,000), each prepared with a statement of S bytes
// (default 50 KB) and executed once through the FreeTDS ODBC driver, all kept open. Prints the
// stand-in's resident memory before and after, how many were kept and how many refused (701,
// the per-connection bound), and the size of the request trace.
#include "odbc_util.h"
#include "standin_harness.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using odbc::Check;

// Resident memory of a process in MB (VmRSS of /proc/PID/status).
double RssMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

double FileMb(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) / (1024.0 * 1024.0) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 4000;
    const size_t bytes = argc > 2 ? size_t(std::atol(argv[2])) : 50 * 1024;
    try {
        harness::Standin standin;
        odbc::Connection db(standin.odbcConnectionString());
        const double before = RssMb(standin.pid());
        // One parameter, so that the driver prepares (sp_prepexec) rather than running the text.
        std::vector<SQLWCHAR> sql = odbc::W("SELECT ? AS v /* " + std::string(bytes, 'x') + " */");
        std::vector<SQLHSTMT> handles;
        int kept = 0, refused = 0;
        SQLINTEGER value = 1;
        SQLLEN ind = 0;
        for (int k = 0; k < count; ++k) {
            SQLHSTMT st;
            SQLAllocHandle(SQL_HANDLE_STMT, db.dbc(), &st);
            handles.push_back(st);
            Check(SQLPrepareW(st, sql.data(), SQL_NTS), SQL_HANDLE_STMT, st, "prepare");
            Check(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &ind),
                  SQL_HANDLE_STMT, st, "bind");
            SQLRETURN rc = SQLExecute(st);
            if (SQL_SUCCEEDED(rc)) {
                ++kept;
                while (SQLFetch(st) == SQL_SUCCESS) {}
            } else {
                ++refused;
            }
            SQLFreeStmt(st, SQL_CLOSE);
        }
        const double after = RssMb(standin.pid());
        std::printf("stand-in, %d statements of %zu KB prepared and kept on one connection: %d kept, %d refused "
                    "(701); resident memory %.0f MB before, %.0f MB after; trace %.1f MB\n",
                    count, bytes / 1024, kept, refused, before, after, FileMb(standin.tracePath()));
        for (SQLHSTMT st : handles) SQLFreeHandle(SQL_HANDLE_STMT, st);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_standin_prepared: %s\n", e.what());
        return 1;
    }
    return 0;
}
