// DatabaseConnection and DatabaseQuery over ODBC. Every ODBC call's result goes through Check(),
// which turns a failure into a DatabaseError with all diagnostic records of the handle.
#include "DatabaseConnection.h"

#include "KerberosCheck.h"
#include "OdbcConnectionString.h"
#include "ParameterMarkers.h"
#include "ValueConversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include <sys/mman.h>
#include <unistd.h>

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the ODBC wide character must be UTF-16");

const SQLWCHAR* Wide(const QString& s) { return reinterpret_cast<const SQLWCHAR*>(s.utf16()); }
QString FromWide(const SQLWCHAR* s, qsizetype length) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), length);
}

// All diagnostic records of a handle, in the driver's order.
QList<DiagnosticRecord> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    QList<DiagnosticRecord> records;
    if (!handle) return records;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024];
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text, SQLSMALLINT(std::size(text)), &length);
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
        QString message;
        if (length >= SQLSMALLINT(std::size(text))) {
            // Longer than the first buffer: read the record again in full.
            std::vector<SQLWCHAR> big(size_t(length) + 1);
            if (SQL_SUCCEEDED(
                    SQLGetDiagRecW(type, handle, i, state, &native, big.data(), SQLSMALLINT(big.size()), &length)))
                message = FromWide(big.data(), qMin<qsizetype>(length, qsizetype(big.size()) - 1));
        } else {
            message = FromWide(text, length);
        }
        records.append(DiagnosticRecord{FromWide(state, 5), int(native), message});
    }
    return records;
}

// Raises a DatabaseError for a failed call. SQL_SUCCESS_WITH_INFO counts as success, and so does
// SQL_NO_DATA where the caller says so (a statement that affected nothing).
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* call, bool noDataOk = false) {
    if (SQL_SUCCEEDED(rc) || (noDataOk && rc == SQL_NO_DATA)) return;
    QList<DiagnosticRecord> records = rc == SQL_INVALID_HANDLE ? QList<DiagnosticRecord>{} : Diagnostics(type, handle);
    if (records.isEmpty())
        records.append(
            DiagnosticRecord{QStringLiteral("HY000"), 0,
                             QStringLiteral("Вызов %1 завершился с кодом %2.").arg(QLatin1String(call)).arg(rc)});
    throw DatabaseError(std::move(records));
}

// An ODBC handle freed when it goes out of scope, unless released.
class Handle {
public:
    Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
        SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
        if (!SQL_SUCCEEDED(rc)) {
            handle_ = SQL_NULL_HANDLE;
            Check(rc, type == SQL_HANDLE_ENV ? type : (type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC),
                  parent, "SQLAllocHandle");
        }
    }
    ~Handle() {
        if (handle_) SQLFreeHandle(type_, handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SQLHANDLE get() const { return handle_; }
    SQLHANDLE release() {
        SQLHANDLE h = handle_;
        handle_ = SQL_NULL_HANDLE;
        return h;
    }

private:
    SQLSMALLINT type_;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The odbc.ini text of a data source, held where no other process finds it and nothing is left
// behind however the program ends: a file in memory (memfd), named to the driver manager as
// /proc/self/fd/N, which unixODBC and the FreeTDS driver open by that name. Where that is not
// possible (no memfd, no /proc) it falls back to a temporary file of mode 600 in TMPDIR, removed
// when this object goes.
class DataSourceFile {
public:
    explicit DataSourceFile(const QByteArray& text) {
        fd_ = ::memfd_create("velm-odbc.ini", MFD_CLOEXEC);
        if (fd_ >= 0) {
            path_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
            if (WriteAll(text) && ::access(QFile::encodeName(path_).constData(), R_OK) == 0) return;
            ::close(fd_);
            fd_ = -1;
        }
        // TMPDIR as given: QDir::tempPath() would give an empty path for a folder that does not
        // exist, which puts the file at the root of the file system.
        const QString folder = qEnvironmentVariableIsEmpty("TMPDIR") ? QStringLiteral("/tmp")
                                                                     : qEnvironmentVariable("TMPDIR");
        file_.setFileTemplate(folder + QLatin1String("/velm-odbc-XXXXXX.ini"));
        if (!file_.open() || file_.write(text) != text.size() || !file_.flush())
            throw ClientSetupError(
                QStringLiteral("HY000"),
                QStringLiteral("Не удалось создать временный файл для драйвера ODBC в папке %1 (%2): %3. Укажите в "
                               "переменной окружения TMPDIR существующую папку, доступную для записи; соединение "
                               "с сервером не выполнялось.")
                    .arg(folder,
                         qEnvironmentVariableIsEmpty("TMPDIR") ? QStringLiteral("папка временных файлов")
                                                               : QStringLiteral("TMPDIR"),
                         file_.errorString()));
        file_.close();
        path_ = file_.fileName();
    }
    ~DataSourceFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    DataSourceFile(const DataSourceFile&) = delete;
    DataSourceFile& operator=(const DataSourceFile&) = delete;
    const QString& path() const { return path_; }

private:
    bool WriteAll(const QByteArray& text) {
        qsizetype done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.constData() + done, size_t(text.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }

    int fd_ = -1;
    QTemporaryFile file_;
    QString path_;
};

// Logs in through a data source written for this connection alone (DataSourceFile), which ODBCINI
// names while the driver reads it. The login and password travel in SQLDriverConnect's connection
// string with the application name (or as SQLConnect's own arguments) and never reach the file. A
// server whose certificate is verified is reached through a configuration section of its own, in a
// second such file that FREETDSCONF names during the login. Connections are opened one at a time,
// since the environment variables belong to the whole process.
void ConnectThroughDataSource(SQLHDBC dbc, const ConnectionTarget& target, const ConnectionEncryption& encryption) {
    static std::mutex mutex;
    static int counter = 0;
    const std::lock_guard<std::mutex> lock(mutex);
    // unixODBC keeps data source entries it has read; a name never used before is never stale.
    const QString dsn = QStringLiteral("velm%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    ConnectionTarget reached = target;
    const bool ownSection = NeedsOwnSection(target, encryption);
    std::optional<DataSourceFile> conf;
    if (ownSection) {
        reached.section = dsn;
        reached.host.clear();
        reached.port = 0;
        conf.emplace(OwnSectionText(target, encryption, dsn));
    }
    const DataSourceFile ini(DataSourceText(reached, dsn) + EncryptionDataSourceLines(target, encryption));
    const bool wasSet = qEnvironmentVariableIsSet("ODBCINI");
    const QByteArray saved = qgetenv("ODBCINI");
    qputenv("ODBCINI", QFile::encodeName(ini.path()));
    const bool confWasSet = qEnvironmentVariableIsSet("FREETDSCONF");
    const QByteArray savedConf = qgetenv("FREETDSCONF");
    if (ownSection) qputenv("FREETDSCONF", QFile::encodeName(conf->path()));
    // The connection string carries the application name; a user or password it cannot carry whole
    // goes through SQLConnect, whose arguments take any value.
    QString text = DriverConnectionText(target, dsn);
    const SQLRETURN rc =
        text.isNull()
            ? SQLConnectW(dbc, const_cast<SQLWCHAR*>(Wide(dsn)), SQL_NTS, const_cast<SQLWCHAR*>(Wide(target.user)),
                          SQL_NTS, const_cast<SQLWCHAR*>(Wide(target.password)), SQL_NTS)
            : SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(Wide(text)), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
    text.fill(u'\0');
    if (wasSet)
        qputenv("ODBCINI", saved);
    else
        qunsetenv("ODBCINI");
    if (confWasSet)
        qputenv("FREETDSCONF", savedConf);
    else
        qunsetenv("FREETDSCONF");
    Check(rc, SQL_HANDLE_DBC, dbc, "SQLConnect");
}

// Whether unixODBC knows a driver of this name (a section of odbcinst.ini), compared without case as
// the driver manager compares section names.
bool DriverRegistered(SQLHENV env, const QString& name) {
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR description[512];
        SQLWCHAR attributes[1024];
        SQLSMALLINT descriptionLength = 0, attributesLength = 0;
        const SQLRETURN rc =
            SQLDriversW(env, direction, description, SQLSMALLINT(std::size(description)), &descriptionLength,
                        attributes, SQLSMALLINT(std::size(attributes)), &attributesLength);
        if (!SQL_SUCCEEDED(rc)) return false;
        const qsizetype length = qMin<qsizetype>(descriptionLength, qsizetype(std::size(description)) - 1);
        if (FromWide(description, length).compare(name, Qt::CaseInsensitive) == 0) return true;
        direction = SQL_FETCH_NEXT;
    }
}

[[noreturn]] void RefuseEmptyText() {
    throw DatabaseError(QStringLiteral("HY090"), QStringLiteral("Текст команды пуст."));
}

// Reads all remaining results of a statement so that errors of later statements of a batch are
// raised. After the last result the statement is closed already (SQL_NO_DATA ends it).
void Drain(SQLHSTMT stmt) {
    for (;;) {
        SQLRETURN rc = SQLMoreResults(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            QList<DiagnosticRecord> records = Diagnostics(SQL_HANDLE_STMT, stmt);
            SQLFreeStmt(stmt, SQL_CLOSE);
            if (records.isEmpty()) Check(rc, SQL_HANDLE_STMT, stmt, "SQLMoreResults");
            throw DatabaseError(std::move(records));
        }
    }
}

// Runs a call on a statement; on failure closes the statement before raising the error.
void CheckStmt(SQLRETURN rc, SQLHSTMT stmt, const char* call) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    QList<DiagnosticRecord> records = Diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    if (records.isEmpty()) Check(rc, SQL_HANDLE_STMT, stmt, call);
    throw DatabaseError(std::move(records));
}

bool SameType(const FieldType& a, const FieldType& b) {
    return a.sqlType == b.sqlType && a.columnSize == b.columnSize && a.decimalDigits == b.decimalDigits &&
           a.typeName == b.typeName;
}

// The time-outs set for the whole process (SetProcessTimeouts); 0 where none is set.
std::atomic<int> g_loginTimeout{0};
std::atomic<int> g_queryTimeout{0};

int LoginTimeout(int asked) {
    const int forced = g_loginTimeout.load();
    return forced > 0 ? forced : asked;
}
int QueryTimeout(int asked) {
    const int forced = g_queryTimeout.load();
    return forced > 0 ? forced : asked;
}

// Text parameters up to this many characters are bound as nvarchar(n); longer ones as nvarchar(max).
constexpr qulonglong kMaxBoundedText = 4000;

}  // namespace

// --- DatabaseConnection ---------------------------------------------------------------------------

QString ClientSetupProblem(const std::exception& e) {
    auto* fault = dynamic_cast<const ClientSetupError*>(&e);
    return fault && !fault->records().isEmpty() ? fault->records().first().text : QString();
}

void SetProcessTimeouts(int loginSeconds, int querySeconds) {
    g_loginTimeout = qMax(0, loginSeconds);
    g_queryTimeout = qMax(0, querySeconds);
}

DatabaseConnection::DatabaseConnection() = default;

DatabaseConnection::DatabaseConnection(const QString& connectionString) : connectionString_(connectionString) {}

DatabaseConnection::~DatabaseConnection() noexcept {
    close();
    for (DatabaseQuery* q : queries_) q->connection_ = nullptr;
}

void DatabaseConnection::setConnectionString(const QString& text) {
    if (text != connectionString_) close();
    connectionString_ = text;
}

void DatabaseConnection::open() {
    if (dbc_) return;
    const ConnectionTarget target = ParseConnectionTarget(connectionString_);
    const int loginTimeout = LoginTimeout(connectionTimeout_);
    Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    Check(SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, env.get(), "SQLSetEnvAttr");
    Handle dbc(SQL_HANDLE_DBC, env.get());
    Check(SQLSetConnectAttrW(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                             reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(loginTimeout)), 0),
          SQL_HANDLE_DBC, dbc.get(), "SQLSetConnectAttr");
    // The time-out of requests other than statements; a driver that does not know it may refuse it.
    SQLSetConnectAttrW(dbc.get(), SQL_ATTR_CONNECTION_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(QueryTimeout(commandTimeout_))), 0);
    try {
        ConnectThroughDataSource(dbc.get(), target, encryption_);
    } catch (const ClientSetupError&) {
        throw;
    } catch (const DatabaseError& e) {
        // The driver manager finds no driver of the data source's name: it says that the data source
        // is not found, which points at the server's settings instead of this machine's.
        if ((e.sqlState() == QLatin1String("IM002") || e.sqlState() == QLatin1String("IM003")) &&
            !DriverRegistered(env.get(), target.driver)) {
            QList<DiagnosticRecord> records{DiagnosticRecord{
                QStringLiteral("IM002"), 0,
                QStringLiteral("Драйвер ODBC «%1» не зарегистрирован в unixODBC (команда odbcinst -q -d его не "
                               "показывает). Установите пакет tdsodbc или укажите в переменной окружения "
                               "VELM_ODBC_DRIVER зарегистрированный драйвер FreeTDS; соединение с сервером не "
                               "выполнялось.")
                    .arg(target.driver)}};
            records += e.records();
            throw ClientSetupError(std::move(records));
        }
        // Refused with encryption required: the driver's message does not say why; a probe that
        // sends no login finds out and names the cause first.
        const QString cause = DiagnoseEncryption(target, encryption_, loginTimeout > 0 ? loginTimeout : 15);
        if (cause.isEmpty() && target.trusted) {
            // An integrated login: the driver does not say when Kerberos gave it no ticket.
            const QString missing = DiagnoseKerberos(target);
            if (missing.isEmpty()) throw;
            QList<DiagnosticRecord> records{DiagnosticRecord{QStringLiteral("28000"), 0, missing}};
            records += e.records();
            throw KerberosError(std::move(records));
        }
        if (cause.isEmpty()) throw;
        QList<DiagnosticRecord> records{DiagnosticRecord{QStringLiteral("08001"), 0, cause}};
        records += e.records();
        throw EncryptionError(std::move(records));
    }
    // A name the data source cannot hold: the driver changes to it on the open session (USE [...]).
    // Before the login, the driver manager would hand it over in its narrow form, which the driver
    // then reads as Latin-1.
    if (!target.database.isEmpty() && !DatabaseFitsDataSource(target.database)) {
        const SQLRETURN rc = SQLSetConnectAttrW(dbc.get(), SQL_ATTR_CURRENT_CATALOG,
                                                const_cast<SQLWCHAR*>(Wide(target.database)), SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) {
            QList<DiagnosticRecord> records = Diagnostics(SQL_HANDLE_DBC, dbc.get());
            SQLDisconnect(dbc.get());
            if (records.isEmpty()) Check(rc, SQL_HANDLE_DBC, dbc.get(), "SQLSetConnectAttr");
            throw DatabaseError(std::move(records));
        }
    }
    env_ = env.release();
    dbc_ = dbc.release();
}

void DatabaseConnection::close() noexcept {
    if (!dbc_) return;
    for (DatabaseQuery* q : queries_) q->releaseStatements();
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = nullptr;
    env_ = nullptr;
}

bool DatabaseConnection::isLost() const noexcept {
    if (!dbc_) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

int DatabaseConnection::loginTimeoutInEffect() const { return LoginTimeout(connectionTimeout_); }

int DatabaseConnection::commandTimeoutInEffect() const { return QueryTimeout(commandTimeout_); }

namespace {

// FreeTDS's SQLGetInfo item for the TDS version of the session: major << 16 | minor.
constexpr SQLUSMALLINT kFreeTdsTdsVersion = 1300;

// A text item of SQLGetInfo, or "unknown".
QString InfoText(SQLHDBC dbc, SQLUSMALLINT item) {
    SQLWCHAR buf[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, item, buf, SQLSMALLINT(sizeof buf), &length))) return QStringLiteral("unknown");
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buf));
}

}  // namespace

DatabaseConnection::DriverFacts DatabaseConnection::driverFacts() const {
    const QString unknown = QStringLiteral("unknown");
    if (!dbc_) return {unknown, unknown, unknown};
    DriverFacts facts{InfoText(dbc_, SQL_DRIVER_NAME), InfoText(dbc_, SQL_DRIVER_VER), unknown};
    SQLUINTEGER tds = 0;
    if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, kFreeTdsTdsVersion, &tds, SQLSMALLINT(sizeof tds), nullptr)) && tds != 0)
        facts.tdsVersion = QStringLiteral("%1.%2").arg(tds >> 16).arg(tds & 0xFFFF);
    return facts;
}

static void RequireOpen(void* dbc) {
    if (!dbc) throw UsageError(QStringLiteral("The connection is not open."));
}

void DatabaseConnection::setAutoCommit(bool on) {
    RequireOpen(dbc_);
    Check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttr");
}

void DatabaseConnection::commit() {
    RequireOpen(dbc_);
    Check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_, "SQLEndTran");
}

void DatabaseConnection::rollback() {
    RequireOpen(dbc_);
    Check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_HANDLE_DBC, dbc_, "SQLEndTran");
}

void DatabaseConnection::attach(DatabaseQuery* query) { queries_.push_back(query); }

void DatabaseConnection::detach(DatabaseQuery* query) noexcept {
    for (auto it = queries_.begin(); it != queries_.end(); ++it)
        if (*it == query) {
            queries_.erase(it);
            return;
        }
}

namespace {

// How a parameter of a type is bound: its C and SQL types and the bytes one value takes.
struct BindForm {
    ConvertedValue::Kind kind = ConvertedValue::Kind::Text;
    bool dateAsText = false;
    SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR, digits = 0;
    SQLULEN columnSize = 0;
    SQLLEN capacity = 0;
};

// The form of a parameter of type t that must hold a text of neededChars characters; an unbounded
// text column takes the room it had (oldCapacity bytes) or 8000 characters, doubled as needed.
BindForm FormFor(const FieldType& t, qsizetype neededChars, SQLLEN oldCapacity) {
    BindForm f;
    f.kind = BindKind(t);
    // The FreeTDS driver encodes typed dates wrongly before 1600-03-01 (1599-12-31 arrives as
    // 1600-01-01, year 1 as year 45935). Columns that can hold such dates (date, datetime2) get the
    // value as canonical ISO text, which the server converts exactly; datetime and smalldatetime
    // start in 1753 and 1900 and keep the typed form.
    f.dateAsText = HoldsDatesBefore1753(t);
    switch (f.kind) {
    case ConvertedValue::Kind::Integer:
        f.cType = SQL_C_SBIGINT;
        f.sqlType = t.sqlType;
        f.capacity = sizeof(SQLBIGINT);
        break;
    case ConvertedValue::Kind::Bit:
        f.cType = SQL_C_BIT;
        f.sqlType = SQL_BIT;
        f.capacity = sizeof(unsigned char);
        break;
    case ConvertedValue::Kind::Float:
        f.cType = SQL_C_DOUBLE;
        f.sqlType = SQL_DOUBLE;
        f.columnSize = 15;
        f.capacity = sizeof(double);
        break;
    case ConvertedValue::Kind::Decimal:
        // Exact text, already rounded to the scale, so the driver's conversion has nothing to cut.
        f.cType = SQL_C_CHAR;
        f.sqlType = t.sqlType;
        f.columnSize = t.columnSize > 0 && t.columnSize <= 38 ? t.columnSize : 38;
        f.digits = t.decimalDigits;
        f.capacity = 48;
        break;
    case ConvertedValue::Kind::Date:
        f.cType = SQL_C_TYPE_DATE;
        f.sqlType = SQL_TYPE_DATE;
        f.columnSize = 10;
        f.capacity = sizeof(SQL_DATE_STRUCT);
        break;
    case ConvertedValue::Kind::Timestamp:
        // Sent with the full precision of datetime2; the server converts to the column's type.
        f.cType = SQL_C_TYPE_TIMESTAMP;
        f.sqlType = SQL_TYPE_TIMESTAMP;
        f.columnSize = 27;
        f.digits = 7;
        f.capacity = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
    case ConvertedValue::Kind::Text: {
        const bool bounded = t.columnSize > 0 && t.columnSize <= kMaxBoundedText;
        f.sqlType = bounded ? SQL_WVARCHAR : SQL_WLONGVARCHAR;
        f.columnSize = bounded ? t.columnSize : 1073741823;
        // An unbounded column starts with room for 8000 characters and doubles when a value needs
        // more. The driver prepares the statement again after such a re-binding, so this is rare.
        qsizetype chars = bounded ? qsizetype(t.columnSize) : qMax<qsizetype>(8000, qsizetype(oldCapacity) / 2 - 1);
        while (chars < neededChars) chars *= 2;
        f.capacity = SQLLEN((chars + 1) * qsizetype(sizeof(SQLWCHAR)));
        break;
    }
    }
    if (f.dateAsText) {
        f.cType = SQL_C_WCHAR;
        f.sqlType = SQL_WVARCHAR;
        f.columnSize = 27;
        f.digits = 0;
        f.capacity = 28 * SQLLEN(sizeof(SQLWCHAR));
    }
    return f;
}

// Writes a converted value into a bound buffer of the form; returns its length for the indicator.
SQLLEN StoreValue(const BindForm& f, const ConvertedValue& v, char* buffer, SQLLEN capacity) {
    if (f.dateAsText) {
        char text[32];
        int length = f.kind == ConvertedValue::Kind::Date
                         ? std::snprintf(text, sizeof text, "%04d-%02d-%02d", v.year, v.month, v.day)
                         : std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07u", v.year, v.month,
                                         v.day, v.hour, v.minute, v.second, unsigned(v.fraction / 100));
        auto* wide = reinterpret_cast<SQLWCHAR*>(buffer);
        for (int k = 0; k < length; ++k) wide[k] = SQLWCHAR(text[k]);
        return SQLLEN(length) * SQLLEN(sizeof(SQLWCHAR));
    }
    switch (f.kind) {
    case ConvertedValue::Kind::Integer: {
        const SQLBIGINT x = v.integer;
        std::memcpy(buffer, &x, sizeof x);
        return sizeof x;
    }
    case ConvertedValue::Kind::Bit: *reinterpret_cast<unsigned char*>(buffer) = v.integer ? 1 : 0; return 1;
    case ConvertedValue::Kind::Float: std::memcpy(buffer, &v.real, sizeof v.real); return sizeof v.real;
    case ConvertedValue::Kind::Decimal: {
        // The exact text holds only ASCII digits, a sign and a point.
        const qsizetype length = qMin<qsizetype>(v.text.size(), qsizetype(capacity) - 1);
        const QChar* digits = v.text.constData();
        for (qsizetype k = 0; k < length; ++k) buffer[k] = char(digits[k].unicode());
        buffer[length] = '\0';
        return SQLLEN(length);
    }
    case ConvertedValue::Kind::Date: {
        SQL_DATE_STRUCT d{SQLSMALLINT(v.year), SQLUSMALLINT(v.month), SQLUSMALLINT(v.day)};
        std::memcpy(buffer, &d, sizeof d);
        return sizeof d;
    }
    case ConvertedValue::Kind::Timestamp: {
        SQL_TIMESTAMP_STRUCT ts{SQLSMALLINT(v.year),    SQLUSMALLINT(v.month),  SQLUSMALLINT(v.day),
                                SQLUSMALLINT(v.hour),   SQLUSMALLINT(v.minute), SQLUSMALLINT(v.second),
                                SQLUINTEGER(v.fraction)};
        std::memcpy(buffer, &ts, sizeof ts);
        return sizeof ts;
    }
    case ConvertedValue::Kind::Text: {
        const SQLLEN textBytes = SQLLEN(v.text.size()) * SQLLEN(sizeof(SQLWCHAR));
        std::memcpy(buffer, v.text.utf16(), size_t(textBytes));
        std::memset(buffer + textBytes, 0, sizeof(SQLWCHAR));
        return textBytes;
    }
    }
    return 0;
}

static_assert(sizeof(SQLLEN) == sizeof(long), "SQLLEN is long on this platform");

// Bytes of value buffers the rows of one statement sent together may hold.
constexpr SQLLEN kArrayBudget = 2 << 20;

}  // namespace

// --- DatabaseQuery: handles and time-outs ---------------------------------------------------------

struct DatabaseQuery::Column {
    QString name;
    FieldType type;
};

struct DatabaseQuery::Param {
    enum class State { NoValue, Null, Value };
    QString name;
    FieldType type;
    State state = State::NoValue;
    QString value;

    // Binding: set by bindParameter, kept while the type stays.
    bool bound = false;
    ConvertedValue::Kind kind = ConvertedValue::Kind::Text;
    bool dateAsText = false;  // a date or datetime2 sent as canonical text (see bindParameter)
    std::unique_ptr<char[]> buffer;
    SQLLEN capacity = 0;  // bytes
    SQLLEN indicator = SQL_NULL_DATA;
    ConvertedValue converted;  // this execution's value, kept to spare an allocation per row
};

// The buffers the values of ExecuteParameterRows are bound from: for each parameter a column of
// values (one slot per row) and of indicators. They are made once for the most rows a statement
// may take, and made again only when a long text needs more room than its slot has.
struct DatabaseQuery::RowBuffers {
    struct Column {
        BindForm form;
        std::unique_ptr<char[]> data;
        std::unique_ptr<SQLLEN[]> indicators;
    };
    int rows = 0;       // slots of each column
    int boundRows = 0;  // rows whose parameters are bound on the handle now
    std::vector<Column> columns;
    QString text;  // the statement last sent: head and textRows lists of markers
    QString head;
    int textRows = 0;
    QString sentOnce;  // the text last sent as it is
    QString prepared;  // the text prepared on the handle, if any
};

DatabaseQuery::DatabaseQuery(DatabaseConnection& connection) : connection_(&connection) { connection.attach(this); }

DatabaseQuery::DatabaseQuery(const QString& connectionString)
    : ownConnection_(std::make_unique<DatabaseConnection>(connectionString)) {
    connection_ = ownConnection_.get();
    connection_->attach(this);
}

DatabaseQuery::~DatabaseQuery() noexcept {
    releaseStatements();
    if (connection_) connection_->detach(this);
}

DatabaseConnection& DatabaseQuery::openConnection() {
    if (!connection_) throw UsageError(QStringLiteral("Соединения этого объекта команды больше нет."));
    connection_->open();
    return *connection_;
}

void* DatabaseQuery::statement(void*& handle, int& appliedTimeout) {
    DatabaseConnection& c = openConnection();
    if (!handle) {
        Handle stmt(SQL_HANDLE_STMT, c.handle());
        handle = stmt.release();
        appliedTimeout = -1;
    }
    return handle;
}

void DatabaseQuery::releaseStatements() noexcept {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (pstmt_) SQLFreeHandle(SQL_HANDLE_STMT, pstmt_);
    if (astmt_) SQLFreeHandle(SQL_HANDLE_STMT, astmt_);
    stmt_ = pstmt_ = astmt_ = nullptr;
    stmtTimeout_ = pstmtTimeout_ = astmtTimeout_ = -1;
    buffers_.reset();
    prepared_ = false;
    for (Param& p : params_) p.bound = false;
}

void DatabaseQuery::applyTimeout(void* handle, int& appliedTimeout, int seconds) {
    seconds = QueryTimeout(seconds);
    if (appliedTimeout == seconds) return;
    Check(SQLSetStmtAttrW(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(seconds)),
                          0),
          SQL_HANDLE_STMT, handle, "SQLSetStmtAttr");
    appliedTimeout = seconds;
}

// --- Plain statements -------------------------------------------------------------------------------

void DatabaseQuery::ExecuteStatement(const QString& text) {
    if (text.isEmpty()) RefuseEmptyText();
    closeRowset();
    SQLHSTMT stmt = statement(stmt_, stmtTimeout_);
    applyTimeout(stmt, stmtTimeout_, ownConnection_ ? commandTimeout_ : connection_->commandTimeout());
    CheckStmt(SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(Wide(text)), SQLINTEGER(text.size())), stmt, "SQLExecDirect");
    Drain(stmt);
}

namespace {

// The name and type of a result's column (from 1) as the driver describes them.
FieldType DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT i, QString* columnName) {
    SQLWCHAR name[256];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    CheckStmt(
        SQLDescribeColW(stmt, i, name, SQLSMALLINT(std::size(name)), &nameLength, &type, &size, &digits, &nullable),
        stmt, "SQLDescribeCol");
    if (columnName) *columnName = FromWide(name, qMin<qsizetype>(nameLength, qsizetype(std::size(name)) - 1));
    FieldType t;
    t.sqlType = type;
    t.columnSize = size;
    t.decimalDigits = digits;
    t.nullable = nullable != SQL_NO_NULLS;
    SQLWCHAR typeName[128];
    SQLSMALLINT typeNameBytes = 0;
    if (SQL_SUCCEEDED(SQLColAttributeW(stmt, i, SQL_DESC_TYPE_NAME, typeName, SQLSMALLINT(sizeof typeName),
                                       &typeNameBytes, nullptr)))
        t.typeName =
            FromWide(typeName, qMin<qsizetype>(typeNameBytes / 2, qsizetype(std::size(typeName)) - 1)).toLower();
    return t;
}

}  // namespace

// --- Rowsets ----------------------------------------------------------------------------------------

void DatabaseQuery::OpenRowset(const QString& text) {
    if (text.isEmpty()) RefuseEmptyText();
    closeRowset();
    SQLHSTMT stmt = statement(stmt_, stmtTimeout_);
    applyTimeout(stmt, stmtTimeout_, commandTimeout_);
    CheckStmt(SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(Wide(text)), SQLINTEGER(text.size())), stmt, "SQLExecDirect");

    // The first result that has columns is the rowset (row counts before it are passed over).
    SQLSMALLINT count = 0;
    for (;;) {
        CheckStmt(SQLNumResultCols(stmt, &count), stmt, "SQLNumResultCols");
        if (count > 0) break;
        SQLRETURN rc = SQLMoreResults(stmt);
        if (rc == SQL_NO_DATA) break;
        CheckStmt(rc, stmt, "SQLMoreResults");
    }
    std::vector<Column> columns;
    std::vector<std::vector<std::optional<QString>>> rows;
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(count); ++i) {
        Column column;
        column.type = DescribeColumn(stmt, i, &column.name);
        columns.push_back(std::move(column));
    }
    if (count > 0) {
        std::vector<SQLWCHAR> buffer(1024);
        for (;;) {
            SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            CheckStmt(rc, stmt, "SQLFetch");
            std::vector<std::optional<QString>> row;
            row.reserve(size_t(count));
            for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(count); ++i) {
                // Read the field in pieces until the driver has given all of it.
                QString value;
                bool isNull = false;
                for (;;) {
                    SQLLEN indicator = 0;
                    rc = SQLGetData(stmt, i, SQL_C_WCHAR, buffer.data(), SQLLEN(buffer.size() * sizeof(SQLWCHAR)),
                                    &indicator);
                    if (rc == SQL_NO_DATA) break;
                    CheckStmt(rc, stmt, "SQLGetData");
                    if (indicator == SQL_NULL_DATA) {
                        isNull = true;
                        break;
                    }
                    const qsizetype room = qsizetype(buffer.size()) - 1;
                    const bool truncated = indicator == SQL_NO_TOTAL || indicator / SQLLEN(sizeof(SQLWCHAR)) > room;
                    value +=
                        FromWide(buffer.data(), truncated ? room : qsizetype(indicator / SQLLEN(sizeof(SQLWCHAR))));
                    if (!truncated) break;
                }
                row.push_back(isNull ? std::nullopt : std::optional<QString>(value));
            }
            rows.push_back(std::move(row));
        }
    }
    Drain(stmt);
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    current_ = 0;
    rowsetOpen_ = true;
}

bool DatabaseQuery::isRowsetOpen() const { return rowsetOpen_; }

void DatabaseQuery::requireRowset() const {
    if (!rowsetOpen_) throw UsageError(QStringLiteral("У этого объекта команды нет открытого набора строк."));
}

bool DatabaseQuery::isEmpty() const {
    requireRowset();
    return rows_.empty();
}

bool DatabaseQuery::atEnd() const {
    requireRowset();
    return current_ >= rows_.size();
}

void DatabaseQuery::next() {
    if (atEnd()) throw UsageError(QStringLiteral("В наборе строк больше нет строк."));
    ++current_;
}

int DatabaseQuery::fieldCount() const {
    requireRowset();
    return int(columns_.size());
}

QString DatabaseQuery::fieldName(int index) const {
    requireRowset();
    if (index < 0 || size_t(index) >= columns_.size())
        throw UsageError(QStringLiteral("Номер поля %1 вне диапазона (полей: %2).").arg(index).arg(columns_.size()));
    return columns_[size_t(index)].name;
}

FieldType DatabaseQuery::fieldType(int index) const {
    fieldName(index);
    return columns_[size_t(index)].type;
}

int DatabaseQuery::fieldIndex(const QString& name) const {
    requireRowset();
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

const std::optional<QString>& DatabaseQuery::field(int index) const {
    fieldName(index);
    if (current_ >= rows_.size()) throw UsageError(QStringLiteral("В наборе строк нет текущей строки."));
    return rows_[current_][size_t(index)];
}

QString DatabaseQuery::fieldText(int index) const {
    const std::optional<QString>& v = field(index);
    return v ? *v : QString(QLatin1String(""));
}

QString DatabaseQuery::fieldText(const QString& name) const {
    const int index = fieldIndex(name);
    if (index < 0) throw UsageError(QStringLiteral("В наборе строк нет поля \"%1\".").arg(name));
    return fieldText(index);
}

bool DatabaseQuery::fieldIsNull(int index) const { return !field(index).has_value(); }

void DatabaseQuery::closeRowset() noexcept {
    rowsetOpen_ = false;
    columns_.clear();
    rows_.clear();
    current_ = 0;
}

std::vector<std::vector<FieldType>> DatabaseQuery::ResultColumnTypes(const QString& text) {
    if (text.isEmpty()) RefuseEmptyText();
    closeRowset();
    SQLHSTMT stmt = statement(stmt_, stmtTimeout_);
    applyTimeout(stmt, stmtTimeout_, commandTimeout_);
    std::vector<std::vector<FieldType>> results;
    SQLRETURN rc = SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(Wide(text)), SQLINTEGER(text.size()));
    try {
        while (SQL_SUCCEEDED(rc)) {
            SQLSMALLINT count = 0;
            CheckStmt(SQLNumResultCols(stmt, &count), stmt, "SQLNumResultCols");
            if (count > 0) {
                std::vector<FieldType> types;
                for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(count); ++i)
                    types.push_back(DescribeColumn(stmt, i, nullptr));
                results.push_back(std::move(types));
            }
            rc = SQLMoreResults(stmt);
        }
    } catch (const DatabaseError&) {
        return results;  // the statement is closed already
    }
    // After an error the rest of the batch is read and passed over (a few errors at most; a lost
    // session ends it), so that the session is free again without a cancel.
    for (int calls = 0; rc != SQL_NO_DATA && calls < 100 && !connectionLost(); ++calls) rc = SQLMoreResults(stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    return results;
}

// --- Parameterized statements -------------------------------------------------------------------

void DatabaseQuery::setParameterizedText(const QString& text) {
    if (!text.isEmpty() && text == paramText_) return;  // same statement: keep its parameters
    ParsedStatement parsed = ParseParameterMarkers(text);
    if (pstmt_) SQLFreeStmt(pstmt_, SQL_RESET_PARAMS);
    if (astmt_) SQLFreeStmt(astmt_, SQL_RESET_PARAMS);
    prepared_ = false;
    buffers_.reset();
    pendingRows_.clear();
    paramText_ = text;
    odbcText_ = parsed.odbcText;
    std::vector<Param> params(size_t(parsed.names.size()));
    for (size_t i = 0; i < params.size(); ++i) params[i].name = parsed.names[qsizetype(i)];
    params_ = std::move(params);
}

int DatabaseQuery::parameterCount() const { return int(params_.size()); }

static void RequireParameter(size_t count, int index) {
    if (index < 0 || size_t(index) >= count)
        throw UsageError(QStringLiteral("Номер параметра %1 вне диапазона (параметров: %2).").arg(index).arg(count));
}

QString DatabaseQuery::parameterName(int index) const {
    RequireParameter(params_.size(), index);
    return params_[size_t(index)].name;
}

void DatabaseQuery::setParameterType(int index, const FieldType& type) {
    RequireParameter(params_.size(), index);
    Param& p = params_[size_t(index)];
    if (SameType(p.type, type)) return;
    p.type = type;
    p.bound = false;
    // A prepared statement carries its parameters' declarations: prepare it again.
    prepared_ = false;
    buffers_.reset();
    pendingRows_.clear();
}

FieldType DatabaseQuery::parameterType(int index) const {
    RequireParameter(params_.size(), index);
    return params_[size_t(index)].type;
}

void DatabaseQuery::setParameterValue(int index, const QString& value) {
    RequireParameter(params_.size(), index);
    params_[size_t(index)].state = Param::State::Value;
    params_[size_t(index)].value = value;
}

void DatabaseQuery::setParameterValue(int index, QStringView value) {
    RequireParameter(params_.size(), index);
    Param& p = params_[size_t(index)];
    p.state = Param::State::Value;
    // Writing into the string in place keeps its allocation from row to row (it is not shared:
    // ExecuteParameterized lets go of the converted copy after each execution).
    if (p.value.isDetached() && p.value.capacity() >= value.size()) {
        p.value.resize(value.size());
        if (!value.isEmpty()) std::memcpy(p.value.data(), value.data(), size_t(value.size()) * sizeof(QChar));
    } else {
        p.value = value.toString();
    }
}

void DatabaseQuery::setParameterNull(int index) {
    RequireParameter(params_.size(), index);
    Param& p = params_[size_t(index)];
    p.state = Param::State::Null;
    // An unshared string keeps its allocation for the next value.
    if (p.value.isDetached())
        p.value.resize(0);
    else
        p.value.clear();
}

// Binds one parameter in the C form of its type, with a buffer the parameter owns.
void DatabaseQuery::bindParameter(Param& p, int number) {
    const BindForm f = FormFor(p.type, p.state == Param::State::Value ? p.value.size() : 0, p.capacity);
    p.kind = f.kind;
    p.dateAsText = f.dateAsText;
    if (!p.buffer || p.capacity < f.capacity) {
        p.buffer.reset(new char[size_t(f.capacity)]);
        p.capacity = f.capacity;
    }
    Check(SQLBindParameter(pstmt_, SQLUSMALLINT(number), SQL_PARAM_INPUT, f.cType, f.sqlType, f.columnSize, f.digits,
                           p.buffer.get(), p.capacity, &p.indicator),
          SQL_HANDLE_STMT, pstmt_, "SQLBindParameter");
    p.bound = true;
}

void DatabaseQuery::prepareParameterized() {
    SQLFreeStmt(pstmt_, SQL_RESET_PARAMS);
    for (Param& p : params_) p.bound = false;
    CheckStmt(SQLPrepareW(pstmt_, const_cast<SQLWCHAR*>(Wide(odbcText_)), SQLINTEGER(odbcText_.size())), pstmt_,
              "SQLPrepare");
    prepared_ = true;
}

void DatabaseQuery::ExecuteParameterized() {
    if (paramText_.isEmpty()) RefuseEmptyText();
    // Values first: a refused value must not reach the server.
    for (size_t i = 0; i < params_.size(); ++i) {
        Param& p = params_[i];
        if (p.state == Param::State::NoValue)
            throw DatabaseError(QStringLiteral("07002"),
                                QStringLiteral("Не задано значение параметра %1 (%2).").arg(i + 1).arg(p.name));
        if (p.state == Param::State::Value) p.converted = ConvertParameterValue(p.value, p.type, p.name);
    }
    SQLHSTMT stmt = statement(pstmt_, pstmtTimeout_);
    applyTimeout(stmt, pstmtTimeout_, ownConnection_ ? commandTimeout_ : connection_->commandTimeout());
    if (!prepared_) prepareParameterized();
    for (size_t i = 0; i < params_.size(); ++i) {
        Param& p = params_[i];
        const ConvertedValue& v = p.converted;
        if (p.state == Param::State::Null) {
            if (!p.bound) bindParameter(p, int(i + 1));
            p.indicator = SQL_NULL_DATA;
            continue;
        }
        // A long text that outgrew its buffer gets a larger one.
        const SQLLEN textBytes = SQLLEN(v.text.size()) * SQLLEN(sizeof(SQLWCHAR));
        if (!p.bound || (p.kind == ConvertedValue::Kind::Text && textBytes + SQLLEN(sizeof(SQLWCHAR)) > p.capacity))
            bindParameter(p, int(i + 1));
        BindForm f;
        f.kind = p.kind;
        f.dateAsText = p.dateAsText;
        p.indicator = StoreValue(f, v, p.buffer.get(), p.capacity);
    }
    // The converted texts are copied into the bound buffers: let go of them, so that the values'
    // strings are not shared and the next row's values can be written into them in place.
    for (Param& p : params_) p.converted.text.clear();
    CheckStmt(SQLExecute(stmt), stmt, "SQLExecute");
    Drain(stmt);
}

void DatabaseQuery::ExecuteParameterized(const QString& text, const std::vector<std::optional<QString>>& values) {
    setParameterizedText(text);
    if (values.size() > params_.size())
        throw UsageError(QStringLiteral("%1 values given for a statement with %2 parameters.")
                             .arg(values.size())
                             .arg(params_.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i])
            setParameterValue(int(i), *values[i]);
        else
            setParameterNull(int(i));
    }
    ExecuteParameterized();
}

// --- Rows sent together ------------------------------------------------------------------------

// What one statement may hold: SQL Server takes at most 1,000 rows in a VALUES list and 2,100
// parameters in a request, two of which are sp_executesql's statement and declaration.
constexpr int kMaxStatementRows = 1000;
constexpr int kMaxStatementParameters = 2098;

int DatabaseQuery::parameterRowLimit(int wanted) const {
    SQLLEN rowBytes = 0;
    for (const Param& p : params_) rowBytes += FormFor(p.type, 0, 0).capacity + SQLLEN(sizeof(SQLLEN));
    SQLLEN fit = qMin<SQLLEN>(wanted, kMaxStatementRows);
    if (rowBytes > 0) fit = qMin<SQLLEN>(fit, kArrayBudget / rowBytes);
    if (!params_.empty()) fit = qMin<SQLLEN>(fit, kMaxStatementParameters / SQLLEN(params_.size()));
    return int(qMax<SQLLEN>(1, fit));
}

void DatabaseQuery::addParameterRow() {
    if (paramText_.isEmpty()) RefuseEmptyText();
    std::vector<std::optional<ConvertedValue>> row(params_.size());
    for (size_t i = 0; i < params_.size(); ++i) {
        const Param& p = params_[i];
        if (p.state == Param::State::NoValue)
            throw DatabaseError(QStringLiteral("07002"),
                                QStringLiteral("No value given for parameter %1 (%2).").arg(i + 1).arg(p.name));
        if (p.state == Param::State::Value) row[i] = ConvertParameterValue(p.value, p.type, p.name);
    }
    pendingRows_.push_back(std::move(row));
}

// Makes the value buffers for `rows` rows, each value of parameter i with capacities[i] bytes.
void DatabaseQuery::bindRowBuffers(int rows, const std::vector<long>& capacities) {
    auto state = std::make_unique<RowBuffers>();
    state->rows = rows;
    state->columns.resize(params_.size());
    for (size_t i = 0; i < params_.size(); ++i) {
        RowBuffers::Column& c = state->columns[i];
        c.form = FormFor(params_[i].type, 0, 0);
        c.form.capacity = qMax(c.form.capacity, capacities[i]);
        c.data.reset(new char[size_t(c.form.capacity) * size_t(rows)]);
        c.indicators.reset(new SQLLEN[size_t(rows)]);
    }
    SQLFreeStmt(astmt_, SQL_RESET_PARAMS);
    buffers_ = std::move(state);
}

// Binds the parameters of a statement of `rows` rows: row r's value of parameter i is marker
// r * parameters + i + 1, bound to slot r of column i. Nothing reaches the server.
void DatabaseQuery::bindRowParameters(int rows) {
    RowBuffers& b = *buffers_;
    SQLHSTMT stmt = astmt_;
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    b.boundRows = 0;
    const size_t count = params_.size();
    for (int r = 0; r < rows; ++r)
        for (size_t i = 0; i < count; ++i) {
            RowBuffers::Column& c = b.columns[i];
            const SQLUSMALLINT number = SQLUSMALLINT(size_t(r) * count + i + 1);
            Check(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, c.form.cType, c.form.sqlType, c.form.columnSize,
                                   c.form.digits, c.data.get() + size_t(r) * size_t(c.form.capacity), c.form.capacity,
                                   &c.indicators[r]),
                  SQL_HANDLE_STMT, stmt, "SQLBindParameter");
        }
    b.boundRows = rows;
}

void DatabaseQuery::ExecuteParameterRows(const QString& head) {
    if (pendingRows_.empty()) return;
    std::vector<std::vector<std::optional<ConvertedValue>>> rows;
    rows.swap(pendingRows_);
    const int count = int(rows.size());
    if (count > parameterRowLimit(count))
        throw UsageError(QStringLiteral("%1 rows are more than one statement may take.").arg(count));
    SQLHSTMT stmt = statement(astmt_, astmtTimeout_);
    applyTimeout(stmt, astmtTimeout_, ownConnection_ ? commandTimeout_ : connection_->commandTimeout());
    // The room each value needs: a long text in an unbounded column may need more than it has.
    std::vector<long> needed(params_.size(), 0);
    for (size_t i = 0; i < params_.size(); ++i) {
        qsizetype longest = 0;
        for (const auto& row : rows)
            if (row[i] && row[i]->kind == ConvertedValue::Kind::Text) longest = qMax(longest, row[i]->text.size());
        needed[i] = FormFor(params_[i].type, longest, buffers_ ? buffers_->columns[i].form.capacity : 0).capacity;
    }
    bool fits = buffers_ && buffers_->rows >= count;
    for (size_t i = 0; fits && i < params_.size(); ++i) fits = needed[i] <= buffers_->columns[i].form.capacity;
    // Made once for the most rows a statement may take, so that chunks of other sizes fit.
    if (!fits)
        bindRowBuffers(qMax(count, qMax(parameterRowLimit(kMaxStatementRows), buffers_ ? buffers_->rows : 0)), needed);
    RowBuffers& b = *buffers_;
    for (size_t i = 0; i < params_.size(); ++i) {
        RowBuffers::Column& c = b.columns[i];
        for (int r = 0; r < count; ++r) {
            const auto& v = rows[size_t(r)][i];
            c.indicators[r] =
                v ? StoreValue(c.form, *v, c.data.get() + size_t(r) * size_t(c.form.capacity), c.form.capacity)
                  : SQL_NULL_DATA;
        }
    }
    if (b.boundRows != count) bindRowParameters(count);
    if (b.head != head || b.textRows != count) {
        QString list = QStringLiteral("(?");
        for (size_t i = 1; i < params_.size(); ++i) list += QStringLiteral(",?");
        list += u')';
        QString text = head;
        text.reserve(head.size() + count * (list.size() + 1));
        for (int r = 0; r < count; ++r) {
            if (r > 0) text += u',';
            text += list;
        }
        b.text = std::move(text);
        b.head = head;
        b.textRows = count;
    }
    // A text sent once goes as it is (one request); the same text again is prepared and then
    // executed by its handle, which spares the server reading it again for every chunk.
    if (b.prepared == b.text) {
        CheckStmt(SQLExecute(stmt), stmt, "SQLExecute");
    } else if (b.sentOnce == b.text) {
        b.prepared.clear();
        CheckStmt(SQLPrepareW(stmt, const_cast<SQLWCHAR*>(Wide(b.text)), SQLINTEGER(b.text.size())), stmt,
                  "SQLPrepare");
        b.prepared = b.text;
        CheckStmt(SQLExecute(stmt), stmt, "SQLExecute");
    } else {
        // A text sent as it is takes the handle's place of a prepared one.
        b.prepared.clear();
        b.sentOnce = b.text;
        CheckStmt(SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(Wide(b.text)), SQLINTEGER(b.text.size())), stmt,
                  "SQLExecDirect");
    }
    Drain(stmt);
}
