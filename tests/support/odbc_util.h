// Bare ODBC for the tests and the benchmarks, apart from the program's own database code: RAII
// handles, a checking helper that keeps every diagnostic record, and UTF-8 <-> SQLWCHAR conversions.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace odbc {

struct Diag {
    std::string state;
    SQLINTEGER native = 0;
    std::string text;
};

struct Error : std::runtime_error {
    Error(const std::string& what, std::vector<Diag> diags) : std::runtime_error(what), diags(std::move(diags)) {}
    std::vector<Diag> diags;
    // True when some record carries this native error number.
    bool has(SQLINTEGER native) const {
        for (const auto& d : diags)
            if (d.native == native) return true;
        return false;
    }
};

std::vector<SQLWCHAR> W(const std::string& utf8);
std::string U(const SQLWCHAR* w, size_t units);
std::vector<Diag> Diagnostics(SQLSMALLINT type, SQLHANDLE h);
// Every diagnostic record of a handle as one line: " [state native] text" each.
std::string DiagnosticText(const std::vector<Diag>& diags);
std::string DiagnosticText(SQLSMALLINT type, SQLHANDLE h);
// Throws Error with every diagnostic record of the handle.
[[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE h, const char* what);
// Throws when a call failed; SQL_NO_DATA counts as success. Inline, so that a benchmark's bare loop
// pays no call for it.
inline void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    Fail(type, h, what);
}

class Connection {
public:
    // loginTimeoutSeconds: 0 leaves the driver's own.
    explicit Connection(const std::string& connectionString, int loginTimeoutSeconds = 0);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    SQLHDBC dbc() const { return dbc_; }
    // Runs a statement without parameters and drops its results.
    void exec(const std::string& sql);
    // Runs a query and returns all rows as text ("NULL" for NULL), columns joined by '|'.
    std::vector<std::string> rows(const std::string& sql);

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
};

class Statement {
public:
    explicit Statement(const Connection& c);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT h() const { return stmt_; }
    // Fetches every row of every remaining result as text.
    std::vector<std::string> fetchAll();

private:
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

}  // namespace odbc
