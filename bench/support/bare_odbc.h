// The bare ODBC pieces that the benchmarks measure the program against: a check of a call's result
// and a session of its own. Header only; every benchmark links unixODBC itself.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <stdexcept>
#include <string>

namespace bare {

// Throws with the first diagnostic record when a call failed; SQL_NO_DATA counts as success.
inline void Ok(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRecA(type, h, 1, state, &native, text, sizeof text, &len);
    throw std::runtime_error(std::string(what) + ": " + reinterpret_cast<char*>(state) + " " + std::to_string(native) +
                             " " + reinterpret_cast<char*>(text));
}

// An ASCII text as UTF-16 for the W functions.
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// An ODBC environment and connection of their own, opened from an ODBC connection string.
struct Odbc {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    explicit Odbc(const std::string& cs) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        Ok(SQLDriverConnectA(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
           SQL_HANDLE_DBC, dbc, "connect");
    }
    ~Odbc() {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Odbc(const Odbc&) = delete;
    Odbc& operator=(const Odbc&) = delete;
};

}  // namespace bare
