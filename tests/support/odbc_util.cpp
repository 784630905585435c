#include "odbc_util.h"

namespace odbc {

std::vector<SQLWCHAR> W(const std::string& s) {
    std::vector<SQLWCHAR> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t c;
        int n;
        if (b < 0x80) {
            c = b;
            n = 0;
        } else if (b < 0xE0) {
            c = b & 0x1F;
            n = 1;
        } else if (b < 0xF0) {
            c = b & 0x0F;
            n = 2;
        } else {
            c = b & 0x07;
            n = 3;
        }
        ++i;
        for (int k = 0; k < n && i < s.size(); ++k, ++i) c = c << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(SQLWCHAR(0xD800 + (c >> 10)));
            out.push_back(SQLWCHAR(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(SQLWCHAR(c));
        }
    }
    out.push_back(0);
    return out;
}

std::string U(const SQLWCHAR* w, size_t units) {
    std::string out;
    for (size_t k = 0; k < units; ++k) {
        uint32_t c = w[k];
        if (c >= 0xD800 && c < 0xDC00 && k + 1 < units) c = 0x10000 + ((c - 0xD800) << 10) + (w[++k] - 0xDC00);
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<Diag> Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<Diag> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {}, text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecA(type, h, i, state, &native, text, sizeof text, &len))) break;
        out.push_back({reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(text)});
    }
    return out;
}

std::string DiagnosticText(const std::vector<Diag>& diags) {
    std::string text;
    for (const auto& d : diags) text += " [" + d.state + " " + std::to_string(d.native) + "] " + d.text;
    return text;
}

std::string DiagnosticText(SQLSMALLINT type, SQLHANDLE h) { return DiagnosticText(Diagnostics(type, h)); }

void Fail(SQLSMALLINT type, SQLHANDLE h, const char* what) {
    auto diags = Diagnostics(type, h);
    throw Error(what + DiagnosticText(diags), diags);
}

Connection::Connection(const std::string& cs, int loginTimeoutSeconds) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    if (loginTimeoutSeconds > 0)
        SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(loginTimeoutSeconds)), 0);
    auto w = W(cs);
    SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, w.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        auto diags = Diagnostics(SQL_HANDLE_DBC, dbc_);
        const std::string text = "connect" + DiagnosticText(diags);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        throw Error(text, diags);
    }
}

Connection::~Connection() {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

void Connection::exec(const std::string& sql) {
    Statement s(*this);
    auto w = W(sql);
    Check(SQLExecDirectW(s.h(), w.data(), SQL_NTS), SQL_HANDLE_STMT, s.h(), sql.c_str());
    s.fetchAll();
}

std::vector<std::string> Connection::rows(const std::string& sql) {
    Statement s(*this);
    auto w = W(sql);
    Check(SQLExecDirectW(s.h(), w.data(), SQL_NTS), SQL_HANDLE_STMT, s.h(), sql.c_str());
    return s.fetchAll();
}

Statement::Statement(const Connection& c) { SQLAllocHandle(SQL_HANDLE_STMT, c.dbc(), &stmt_); }
Statement::~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }

std::vector<std::string> Statement::fetchAll() {
    std::vector<std::string> out;
    for (;;) {
        SQLSMALLINT cols = 0;
        SQLNumResultCols(stmt_, &cols);
        if (cols > 0) {
            for (;;) {
                SQLRETURN rc = SQLFetch(stmt_);
                if (rc == SQL_NO_DATA) break;
                Check(rc, SQL_HANDLE_STMT, stmt_, "fetch");
                std::string line;
                for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(cols); ++c) {
                    if (c > 1) line += '|';
                    std::string value;
                    SQLLEN ind = 0;
                    SQLWCHAR buf[4096];
                    bool null = false;
                    for (;;) {
                        rc = SQLGetData(stmt_, c, SQL_C_WCHAR, buf, sizeof buf, &ind);
                        if (rc == SQL_NO_DATA) break;
                        Check(rc, SQL_HANDLE_STMT, stmt_, "get data");
                        if (ind == SQL_NULL_DATA) {
                            null = true;
                            break;
                        }
                        size_t units = (ind == SQL_NO_TOTAL || size_t(ind) >= sizeof buf)
                                           ? sizeof buf / sizeof(SQLWCHAR) - 1
                                           : size_t(ind) / sizeof(SQLWCHAR);
                        value += U(buf, units);
                        if (rc == SQL_SUCCESS) break;
                    }
                    line += null ? "NULL" : value;
                }
                out.push_back(line);
            }
        }
        SQLRETURN rc = SQLMoreResults(stmt_);
        if (rc == SQL_NO_DATA) break;
        Check(rc, SQL_HANDLE_STMT, stmt_, "more results");
    }
    return out;
}

}  // namespace odbc
