// Databases on disk: one SQLite file per database holding its metadata, the DDL statements that
// built its schema (replayed when the engine opens), the identity counters and one SQLite table of
// rows per table. Values are stored in forms that read back exactly (decimals and dates as text).
// Row changes are first appended to a change log beside the file (one write per batch, so a killed
// process keeps what it reported done) and folded into the SQLite tables at a checkpoint.
#include "storage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace standin::sql {

namespace {

void check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

}  // namespace

Table::~Table() {
    if (put) sqlite3_finalize(put);
    if (del) sqlite3_finalize(del);
}

int Table::column(const std::string& n) const {
    for (size_t k = 0; k < cols.size(); ++k)
        if (caseSensitive ? withoutTrailingBlanks(cols[k].name) == withoutTrailingBlanks(n) : sameName(cols[k].name, n))
            return static_cast<int>(k);
    return -1;
}

KeyDef* Table::primaryKey() {
    for (auto& k : keys)
        if (k.kind == KeyDef::Primary) return &k;
    return nullptr;
}

Database::~Database() {
    try {
        if (db) checkpoint(*this);
    } catch (std::exception&) {
        // the log keeps the changes; the next open applies them
    }
    if (logFd >= 0) close(logFd);
    tables.clear();
    if (identPut) sqlite3_finalize(identPut);
    if (beginStmt) sqlite3_finalize(beginStmt);
    if (commitStmt) sqlite3_finalize(commitStmt);
    if (db) {
        if (inWrite) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

void sqlExec(Database& d, const std::string& sql) {
    if (!d.db) return;
    char* msg = nullptr;
    int rc = sqlite3_exec(d.db, sql.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        std::string m = msg ? msg : "error";
        sqlite3_free(msg);
        throw std::runtime_error("SQLite: " + m + " in " + sql);
    }
}

static void sqlBegin(Database& d) {
    if (!d.beginStmt) check(d.db, sqlite3_prepare_v2(d.db, "BEGIN", -1, &d.beginStmt, nullptr), "prepare");
    int rc = sqlite3_step(d.beginStmt);
    sqlite3_reset(d.beginStmt);
    check(d.db, rc, "begin");
}

static void sqlCommit(Database& d) {
    if (!d.commitStmt) check(d.db, sqlite3_prepare_v2(d.db, "COMMIT", -1, &d.commitStmt, nullptr), "prepare");
    int rc = sqlite3_step(d.commitStmt);
    sqlite3_reset(d.commitStmt);
    check(d.db, rc, "commit");
}

// Writes the buffered log records to the file (the OS keeps them if the process is killed).
static void flushLog(Database& d) {
    size_t done = 0;
    while (done < d.logBuf.size()) {
        ssize_t n = ::write(d.logFd, d.logBuf.data() + done, d.logBuf.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot write the change log of " + d.name);
        }
        done += static_cast<size_t>(n);
    }
    d.logSize += static_cast<int64_t>(d.logBuf.size());
    d.logBuf.clear();
}

// A schema change: the rows logged so far go into SQLite first, so that the log never holds rows
// of an older shape of a table.
void beginWrite(Database& d) {
    if (!d.db || d.inWrite || d.replaying) return;
    if (!d.logBuf.empty() || !d.dirtyRows.empty() || !d.dirtyIdentity.empty()) checkpoint(d);
    sqlBegin(d);
    d.inWrite = true;
}

void endWrite(Database& d) {
    if (!d.db) return;
    if (!d.logBuf.empty()) flushLog(d);
    if (d.inWrite) {
        d.inWrite = false;
        sqlCommit(d);
    }
    if (d.logSize > (64 << 20)) checkpoint(d);
}

static Table* tableOf(Database& d, int64_t objectId) {
    for (auto& [k, t] : d.tables)
        if (t->objectId == objectId) return t.get();
    return nullptr;
}

static void bindValue(sqlite3_stmt* st, int idx, const Value& v);

void checkpoint(Database& d) {
    if (!d.db || d.replaying) return;
    if (!d.logBuf.empty()) flushLog(d);
    if (d.dirtyRows.empty() && d.dirtyIdentity.empty() && d.logSize == 0) return;
    bool own = !d.inWrite;
    if (own) sqlBegin(d);
    for (auto& [objectId, rowids] : d.dirtyRows) {
        Table* t = tableOf(d, objectId);
        if (!t || !t->put || !t->del) continue;
        std::sort(rowids.begin(), rowids.end());
        rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
        for (int64_t rowid : rowids) {
            auto it = t->rows.find(rowid);
            sqlite3_stmt* st = it == t->rows.end() ? t->del : t->put;
            sqlite3_bind_int64(st, 1, rowid);
            if (it != t->rows.end())
                for (size_t k = 0; k < it->second.size(); ++k) bindValue(st, static_cast<int>(k) + 2, it->second[k]);
            int rc = sqlite3_step(st);
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            check(d.db, rc, "checkpoint");
        }
    }
    for (int64_t objectId : d.dirtyIdentity) {
        Table* t = tableOf(d, objectId);
        if (!t) continue;
        sqlite3_bind_int64(d.identPut, 1, t->objectId);
        sqlite3_bind_int64(d.identPut, 2, t->current);
        sqlite3_bind_int64(d.identPut, 3, t->fresh ? 1 : 0);
        int rc = sqlite3_step(d.identPut);
        sqlite3_reset(d.identPut);
        check(d.db, rc, "checkpoint");
    }
    if (own)
        sqlCommit(d);
    else {
        // inside a schema change: its commit comes later; keep the log until then
        d.inWrite = true;
    }
    d.dirtyRows.clear();
    d.dirtyIdentity.clear();
    if (own && d.logFd >= 0) {
        if (ftruncate(d.logFd, 0) != 0) throw std::runtime_error("cannot empty the change log of " + d.name);
        d.logSize = 0;
    }
}

std::string fileNameFor(const std::string& name, int attempt) {
    std::string folded = foldCase(name), out;
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : folded) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // A long name (percent-encoding triples every byte of non-Latin text) would make a file name
    // over the file system's limit: such a database gets a name made of a hash instead. The real
    // name is in the file's metadata either way.
    if (out.size() <= 100 && attempt == 0) return out + ".sqlite";
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : folded) h = (h ^ c) * 1099511628211ull;
    out = "db-";
    for (int k = 60; k >= 0; k -= 4) out += hex[(h >> k) & 15];
    if (attempt > 0) out += "-" + std::to_string(attempt);
    return out + ".sqlite";
}

void openFile(Database& d, bool create) {
    if (d.path.empty()) return;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(d.path.c_str(), &d.db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string m = d.db ? sqlite3_errmsg(d.db) : "cannot open";
        if (d.db) sqlite3_close(d.db);
        d.db = nullptr;
        throw std::runtime_error("cannot open " + d.path + ": " + m);
    }
    sqlExec(d, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    sqlExec(d, "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);"
               "CREATE TABLE IF NOT EXISTS ddl(seq INTEGER PRIMARY KEY, firstid INTEGER, text TEXT);"
               "CREATE TABLE IF NOT EXISTS ident(obj INTEGER PRIMARY KEY, cur INTEGER, fresh INTEGER);");
    check(d.db, sqlite3_prepare_v2(d.db, "INSERT OR REPLACE INTO ident VALUES(?,?,?)", -1, &d.identPut, nullptr),
          "prepare");
    openLog(d);
}

void setMeta(Database& d, const std::string& k, const std::string& v) {
    if (!d.db) return;
    sqlite3_stmt* st = nullptr;
    check(d.db, sqlite3_prepare_v2(d.db, "INSERT OR REPLACE INTO meta VALUES(?,?)", -1, &st, nullptr), "prepare");
    sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, v.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    check(d.db, rc, "meta");
}

namespace {

std::string joined(const std::set<std::string>& words) {
    std::string out;
    for (auto& w : words) out += (out.empty() ? "" : ",") + w;
    return out;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t from = 0;
    while (true) {
        size_t k = text.find(sep, from);
        out.push_back(text.substr(from, k == std::string::npos ? std::string::npos : k - from));
        if (k == std::string::npos) return out;
        from = k + 1;
    }
}

}  // namespace

// One line a user: name, login, roles, database permissions, schema permissions, by tabs.
std::string usersText(const Database& d) {
    std::string out;
    for (auto& [key, u] : d.users)
        out += u.name + "\t" + u.login + "\t" + joined(u.roles) + "\t" + joined(u.granted) + "\t" +
               joined(u.schemaGranted) + "\n";
    return out;
}

void readUsers(Database& d, const std::string& text) {
    d.users.clear();
    for (auto& line : split(text, '\n')) {
        auto f = split(line, '\t');
        if (f.size() != 5 || f[0].empty()) continue;
        DatabaseUser u;
        u.name = f[0];
        u.login = f[1];
        for (int k = 2; k <= 4; ++k)
            for (auto& w : split(f[k], ','))
                if (!w.empty()) (k == 2 ? u.roles : k == 3 ? u.granted : u.schemaGranted).insert(w);
        d.users[foldCase(u.name)] = std::move(u);
    }
}

std::string getMeta(Database& d, const std::string& k) {
    if (!d.db) return "";
    sqlite3_stmt* st = nullptr;
    check(d.db, sqlite3_prepare_v2(d.db, "SELECT v FROM meta WHERE k=?", -1, &st, nullptr), "prepare");
    sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
    std::string v;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
}

std::string filesText(const std::vector<FileInfo>& files) {
    std::string s;
    for (const auto& f : files) {
        s += f.name + '\t' + f.filename + '\t' + std::to_string(f.fileid) + '\t' + (f.log ? "1" : "0") + '\t' +
             std::to_string(f.sizeKB) + '\t' + std::to_string(f.maxKB) + '\t' + std::to_string(f.growth) + '\t' +
             (f.growthPercent ? "1" : "0") + '\n';
    }
    return s;
}

std::vector<FileInfo> parseFiles(const std::string& s) {
    std::vector<FileInfo> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        if (nl == std::string::npos) nl = s.size();
        std::vector<std::string> parts;
        size_t a = pos;
        while (true) {
            size_t t = s.find('\t', a);
            if (t == std::string::npos || t > nl) {
                parts.push_back(s.substr(a, nl - a));
                break;
            }
            parts.push_back(s.substr(a, t - a));
            a = t + 1;
        }
        if (parts.size() == 8) {
            FileInfo f;
            f.name = parts[0];
            f.filename = parts[1];
            f.fileid = std::atoi(parts[2].c_str());
            f.log = parts[3] == "1";
            f.sizeKB = std::atoll(parts[4].c_str());
            f.maxKB = std::atoll(parts[5].c_str());
            f.growth = std::atoll(parts[6].c_str());
            f.growthPercent = parts[7] == "1";
            out.push_back(f);
        }
        pos = nl + 1;
    }
    return out;
}

void recordDdl(Database& d, int64_t firstId, const std::string& text) {
    if (!d.db || d.replaying) return;
    beginWrite(d);
    sqlite3_stmt* st = nullptr;
    check(d.db, sqlite3_prepare_v2(d.db, "INSERT INTO ddl(firstid, text) VALUES(?,?)", -1, &st, nullptr), "prepare");
    sqlite3_bind_int64(st, 1, firstId);
    sqlite3_bind_text(st, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    check(d.db, rc, "ddl");
}

std::vector<std::pair<int64_t, std::string>> readDdl(Database& d) {
    std::vector<std::pair<int64_t, std::string>> out;
    if (!d.db) return out;
    sqlite3_stmt* st = nullptr;
    check(d.db, sqlite3_prepare_v2(d.db, "SELECT firstid, text FROM ddl ORDER BY seq", -1, &st, nullptr), "prepare");
    while (sqlite3_step(st) == SQLITE_ROW) {
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        out.emplace_back(sqlite3_column_int64(st, 0), t ? t : "");
    }
    sqlite3_finalize(st);
    return out;
}

void prepareRowStatements(Database& d, Table& t) {
    if (!d.db) return;
    if (t.put) sqlite3_finalize(t.put);
    if (t.del) sqlite3_finalize(t.del);
    t.put = t.del = nullptr;
    std::string q = "INSERT OR REPLACE INTO " + t.sqlName + " VALUES(?";
    for (size_t k = 0; k < t.cols.size(); ++k) q += ",?";
    q += ")";
    check(d.db, sqlite3_prepare_v2(d.db, q.c_str(), -1, &t.put, nullptr), "prepare");
    q = "DELETE FROM " + t.sqlName + " WHERE rid=?";
    check(d.db, sqlite3_prepare_v2(d.db, q.c_str(), -1, &t.del, nullptr), "prepare");
}

void createRowTable(Database& d, Table& t) {
    if (!d.db) return;
    if (!d.replaying) {
        beginWrite(d);
        std::string q = "CREATE TABLE " + t.sqlName + "(rid INTEGER PRIMARY KEY";
        for (size_t k = 0; k < t.cols.size(); ++k) q += ",c" + std::to_string(k);
        q += ")";
        sqlExec(d, q);
        prepareRowStatements(d, t);
    }
}

void addRowColumn(Database& d, Table& t) {
    if (!d.db) return;
    if (!d.replaying) {
        beginWrite(d);
        sqlExec(d, "ALTER TABLE " + t.sqlName + " ADD COLUMN c" + std::to_string(t.cols.size() - 1));
        prepareRowStatements(d, t);
    }
}

void dropRowTable(Database& d, Table& t) {
    if (!d.db || d.replaying) return;
    beginWrite(d);
    if (t.put) sqlite3_finalize(t.put);
    if (t.del) sqlite3_finalize(t.del);
    t.put = t.del = nullptr;
    sqlExec(d, "DROP TABLE IF EXISTS " + t.sqlName);
    sqlExec(d, "DELETE FROM ident WHERE obj=" + std::to_string(t.objectId));
}

static void bindValue(sqlite3_stmt* st, int idx, const Value& v) {
    char buf[64];
    switch (v.kind) {
    case Value::Kind::Null: sqlite3_bind_null(st, idx); break;
    case Value::Kind::Int: sqlite3_bind_int64(st, idx, v.i); break;
    case Value::Kind::Float: sqlite3_bind_double(st, idx, v.f); break;
    case Value::Kind::Decimal: {
        std::string s = decimalText(v.dec, v.scale);
        sqlite3_bind_text(st, idx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case Value::Kind::String:
        sqlite3_bind_text(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_STATIC);
        break;
    case Value::Kind::DateTime: {
        int n = snprintf(buf, sizeof buf, "%04d-%02d-%02d %lld", v.dt.year, v.dt.month, v.dt.day,
                         static_cast<long long>(v.dt.nanos));
        sqlite3_bind_text(st, idx, buf, n, SQLITE_TRANSIENT);
        break;
    }
    }
}

// Change log records: u32 length of what follows, then a type byte ('P' row put, 'D' row
// delete, 'I' identity counter), the table's object id, the row id (identity: the counter), the
// values, and a u32 checksum of everything after the length. A torn last record is ignored.
namespace {

template <class T> void put(std::string& b, T v) { b.append(reinterpret_cast<const char*>(&v), sizeof v); }

template <class T> bool get(const char*& p, const char* end, T& v) {
    if (static_cast<size_t>(end - p) < sizeof v) return false;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return true;
}

uint32_t checksum(const char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t k = 0; k < n; ++k) h = (h ^ static_cast<unsigned char>(p[k])) * 16777619u;
    return h;
}

void putValue(std::string& b, const Value& v) {
    put<uint8_t>(b, static_cast<uint8_t>(v.kind));
    switch (v.kind) {
    case Value::Kind::Null: break;
    case Value::Kind::Int: put<int64_t>(b, v.i); break;
    case Value::Kind::Float: put<double>(b, v.f); break;
    case Value::Kind::Decimal:
        put<int8_t>(b, static_cast<int8_t>(v.scale));
        put<__int128>(b, v.dec);
        break;
    case Value::Kind::String:
        put<uint32_t>(b, static_cast<uint32_t>(v.s.size()));
        b += v.s;
        break;
    case Value::Kind::DateTime:
        put<int32_t>(b, v.dt.year);
        put<int8_t>(b, static_cast<int8_t>(v.dt.month));
        put<int8_t>(b, static_cast<int8_t>(v.dt.day));
        put<int64_t>(b, v.dt.nanos);
        break;
    }
}

bool getValue(const char*& p, const char* end, Value& v) {
    uint8_t kind;
    if (!get(p, end, kind)) return false;
    v = Value::null();
    switch (static_cast<Value::Kind>(kind)) {
    case Value::Kind::Null: return true;
    case Value::Kind::Int: {
        int64_t i;
        if (!get(p, end, i)) return false;
        v = Value::integer(i);
        return true;
    }
    case Value::Kind::Float: {
        double f;
        if (!get(p, end, f)) return false;
        v = Value::real(f);
        return true;
    }
    case Value::Kind::Decimal: {
        int8_t sc;
        __int128 dec;
        if (!get(p, end, sc) || !get(p, end, dec)) return false;
        v = Value::decimal(dec, sc);
        return true;
    }
    case Value::Kind::String: {
        uint32_t n;
        if (!get(p, end, n) || static_cast<size_t>(end - p) < n) return false;
        v = Value::string(std::string(p, n));
        p += n;
        return true;
    }
    case Value::Kind::DateTime: {
        DateTimeValue dt;
        int32_t y;
        int8_t m, dd;
        int64_t ns;
        if (!get(p, end, y) || !get(p, end, m) || !get(p, end, dd) || !get(p, end, ns)) return false;
        dt.year = y;
        dt.month = m;
        dt.day = dd;
        dt.nanos = ns;
        v = Value::datetime(dt);
        return true;
    }
    }
    return false;
}

void logRecord(Database& d, char type, int64_t objectId, int64_t second, const Row* r) {
    std::string& b = d.logBuf;
    size_t at = b.size();
    put<uint32_t>(b, 0);
    put<char>(b, type);
    put<int64_t>(b, objectId);
    put<int64_t>(b, second);
    if (r) {
        put<uint32_t>(b, static_cast<uint32_t>(r->size()));
        for (const Value& v : *r) putValue(b, v);
    }
    put<uint32_t>(b, checksum(b.data() + at + 4, b.size() - at - 4));
    uint32_t len = static_cast<uint32_t>(b.size() - at - 4);
    std::memcpy(&b[at], &len, 4);
}

}  // namespace

void openLog(Database& d) {
    if (d.path.empty()) return;
    d.logFd = ::open((d.path + ".log").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (d.logFd < 0) throw std::runtime_error("cannot open the change log " + d.path + ".log");
    off_t size = lseek(d.logFd, 0, SEEK_END);
    d.logSize = size > 0 ? size : 0;
}

void applyLog(Database& d) {
    if (d.logFd < 0 || d.logSize == 0) return;
    std::string data(static_cast<size_t>(d.logSize), '\0');
    if (pread(d.logFd, &data[0], data.size(), 0) != static_cast<ssize_t>(data.size()))
        throw std::runtime_error("cannot read the change log of " + d.name);
    const char* p = data.data();
    const char* end = p + data.size();
    while (true) {
        uint32_t len;
        const char* start = p;
        if (!get(p, end, len) || len < 4 || static_cast<size_t>(end - p) < len) break;
        const char* recEnd = p + len;
        uint32_t sum;
        std::memcpy(&sum, recEnd - 4, 4);
        if (checksum(p, len - 4) != sum) break;
        char type;
        int64_t objectId, second;
        const char* q = p;
        if (!get(q, recEnd, type) || !get(q, recEnd, objectId) || !get(q, recEnd, second)) break;
        Table* t = tableOf(d, objectId);
        if (type == 'P') {
            uint32_t n;
            if (!get(q, recEnd, n)) break;
            Row r;
            bool good = true;
            for (uint32_t k = 0; k < n && good; ++k) {
                Value v;
                good = getValue(q, recEnd - 4, v);
                r.push_back(std::move(v));
            }
            if (!good) break;
            if (t) {
                r.resize(t->cols.size());
                t->rows[second] = std::move(r);
                d.dirtyRows[objectId].push_back(second);
            }
        } else if (type == 'D') {
            if (t) {
                t->rows.erase(second);
                d.dirtyRows[objectId].push_back(second);
            }
        } else if (type == 'I') {
            uint32_t fresh;
            if (!get(q, recEnd, fresh)) break;
            if (t) {
                t->current = second;
                t->fresh = fresh != 0;
                d.dirtyIdentity.insert(objectId);
            }
        } else
            break;
        p = recEnd;
        (void)start;
    }
}

void putRow(Database& d, Table& t, int64_t rowid, const Row& r) {
    if (!d.db || d.replaying || !t.put) return;
    logRecord(d, 'P', t.objectId, rowid, &r);
    d.dirtyRows[t.objectId].push_back(rowid);
}

void deleteRow(Database& d, Table& t, int64_t rowid) {
    if (!d.db || d.replaying || !t.del) return;
    logRecord(d, 'D', t.objectId, rowid, nullptr);
    d.dirtyRows[t.objectId].push_back(rowid);
}

void putIdentity(Database& d, Table& t) {
    if (!d.db || d.replaying || !d.identPut) return;
    std::string& b = d.logBuf;
    size_t at = b.size();
    put<uint32_t>(b, 0);
    put<char>(b, 'I');
    put<int64_t>(b, t.objectId);
    put<int64_t>(b, t.current);
    put<uint32_t>(b, t.fresh ? 1 : 0);
    put<uint32_t>(b, checksum(b.data() + at + 4, b.size() - at - 4));
    uint32_t len = static_cast<uint32_t>(b.size() - at - 4);
    std::memcpy(&b[at], &len, 4);
    d.dirtyIdentity.insert(t.objectId);
}

static Value readValue(sqlite3_stmt* st, int idx, const TypeInfo& t) {
    if (sqlite3_column_type(st, idx) == SQLITE_NULL) return Value::null();
    switch (t.type) {
    case Type::Int:
    case Type::SmallInt:
    case Type::TinyInt:
    case Type::BigInt:
    case Type::Bit: return Value::integer(sqlite3_column_int64(st, idx));
    case Type::Float:
    case Type::Real: return Value::real(sqlite3_column_double(st, idx));
    case Type::Decimal:
    case Type::Numeric:
    case Type::Money:
    case Type::SmallMoney: {
        const char* s = reinterpret_cast<const char*>(sqlite3_column_text(st, idx));
        __int128 v = 0;
        bool neg = false, frac = false;
        int scale = 0;
        for (; *s; ++s) {
            if (*s == '-')
                neg = true;
            else if (*s == '.')
                frac = true;
            else if (*s >= '0' && *s <= '9') {
                v = v * 10 + (*s - '0');
                if (frac) ++scale;
            }
        }
        int want = (t.type == Type::Money || t.type == Type::SmallMoney) ? 4 : t.scale;
        while (scale < want) {
            v *= 10;
            ++scale;
        }
        return Value::decimal(neg ? -v : v, scale);
    }
    case Type::Date:
    case Type::DateTime:
    case Type::SmallDateTime:
    case Type::DateTime2: {
        const char* s = reinterpret_cast<const char*>(sqlite3_column_text(st, idx));
        DateTimeValue dt;
        long long nanos = 0;
        if (sscanf(s, "%d-%d-%d %lld", &dt.year, &dt.month, &dt.day, &nanos) >= 3) dt.nanos = nanos;
        return Value::datetime(dt);
    }
    default: {
        const unsigned char* s = sqlite3_column_text(st, idx);
        int n = sqlite3_column_bytes(st, idx);
        return Value::string(std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(n)));
    }
    }
}

void loadRows(Database& d, Table& t, const std::function<void(int64_t, Row&&)>& add) {
    if (!d.db) return;
    sqlite3_stmt* st = nullptr;
    std::string q = "SELECT * FROM " + t.sqlName + " ORDER BY rid";
    if (sqlite3_prepare_v2(d.db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) return;
    while (sqlite3_step(st) == SQLITE_ROW) {
        Row r(t.cols.size());
        int n = sqlite3_column_count(st);
        for (size_t k = 0; k < t.cols.size(); ++k)
            if (static_cast<int>(k) + 1 < n) r[k] = readValue(st, static_cast<int>(k) + 1, t.cols[k].type);
        add(sqlite3_column_int64(st, 0), std::move(r));
    }
    sqlite3_finalize(st);
    sqlite3_stmt* id = nullptr;
    q = "SELECT cur, fresh FROM ident WHERE obj=" + std::to_string(t.objectId);
    if (sqlite3_prepare_v2(d.db, q.c_str(), -1, &id, nullptr) == SQLITE_OK && sqlite3_step(id) == SQLITE_ROW) {
        t.current = sqlite3_column_int64(id, 0);
        t.fresh = sqlite3_column_int64(id, 1) != 0;
    }
    if (id) sqlite3_finalize(id);
}

void removeFiles(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path + ".log", ec);
    std::filesystem::remove(path + "-wal", ec);
    std::filesystem::remove(path + "-shm", ec);
}

}  // namespace standin::sql
