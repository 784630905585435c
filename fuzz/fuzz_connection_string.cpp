// BuildConnectionString followed by its translation into an ODBC connection string.
// Input: [flags][server][database][user][password], each text as [length byte][UTF-8 bytes].
// Properties, checked with a small ODBC connection string parser of this file: the translation is
// well-formed; it holds exactly the expected attributes, each once; the database, user and password
// come back as exactly the given values, whatever characters they hold; a text that cannot be
// translated is refused only for its server part.
#include "FuzzCheck.h"

#include "DatabaseError.h"
#include "OdbcConnectionString.h"
#include "misc_fn.h"

#include <QList>
#include <QPair>

#include <cstddef>
#include <cstdint>

namespace {

using Attributes = QList<QPair<QString, QString>>;

// KEY=VALUE pairs separated by ';'. A value starting with '{' runs to the '}' that is not doubled
// ("}}" stands for '}') and must be followed by ';' or the end; any other value runs to the next
// ';'. False for a text that breaks these rules.
bool ParseOdbc(const QString& s, Attributes& out) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const qsizetype eq = s.indexOf(u'=', i);
        if (eq < 0) return false;
        const QString key = s.mid(i, eq - i);
        if (key.isEmpty() || key.contains(u';') || key.contains(u'{') || key.contains(u'}')) return false;
        qsizetype p = eq + 1;
        QString value;
        if (p < n && s[p] == u'{') {
            ++p;
            for (;;) {
                if (p >= n) return false;
                if (s[p] == u'}') {
                    if (p + 1 < n && s[p + 1] == u'}') { value += u'}'; p += 2; continue; }
                    ++p;
                    break;
                }
                value += s[p++];
            }
            if (p < n && s[p] != u';') return false;
        } else {
            qsizetype end = s.indexOf(u';', p);
            if (end < 0) end = n;
            value = s.mid(p, end - p);
            if (value.contains(u'{') || value.contains(u'}')) return false;
            p = end;
        }
        out.append({key.toUpper(), value});
        i = p + 1;
    }
    return true;
}

QString Take(const uint8_t*& data, size_t& size) {
    if (size == 0) return {};
    size_t n = data[0];
    ++data;
    --size;
    if (n > size) n = size;
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(n));
    data += n;
    size -= n;
    return s;
}

const QString* Get(const Attributes& a, const char* key) {
    for (const auto& [k, v] : a)
        if (k == QLatin1String(key)) return &v;
    return nullptr;
}

QString Keys(const Attributes& a) {
    QStringList keys;
    for (const auto& kv : a) keys << kv.first;
    return keys.join(u',');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    ++data;
    --size;
    const bool windowsAuth = flags & 1;
    const bool includePassword = !(flags & 2);
    QString server = Take(data, size);
    switch ((flags >> 2) & 3) {
    case 1: server = QStringLiteral("(local)"); break;
    case 2: server = QStringLiteral("127.0.0.1,1433"); break;
    case 3: server = QStringLiteral("srv\\inst"); break;
    default: break;
    }
    const QString database = Take(data, size);
    const QString user = Take(data, size);
    const QString password = Take(data, size);

    const QString text = BuildConnectionString(server, database, windowsAuth, user, password, includePassword);
    QString odbc;
    try {
        odbc = TranslateConnectionString(text, QStringLiteral("FreeTDS"), {});
    } catch (const DatabaseError&) {
        // Only the server part may make a text unusable: the same values with a plain server go through.
        const QString plain = BuildConnectionString(QStringLiteral("(local)"), database, windowsAuth, user,
                                                    password, includePassword);
        try {
            (void)TranslateConnectionString(plain, QStringLiteral("FreeTDS"), {});
        } catch (const DatabaseError&) {
            FUZZ_CHECK(false, "refused for a value other than the server: " + fuzzcheck::Show(plain));
        }
        FUZZ_CHECK(server.contains(u','), "refused server " + fuzzcheck::Show(server));
        return 0;
    }

    Attributes a;
    FUZZ_CHECK(ParseOdbc(odbc, a), "malformed: " + fuzzcheck::Show(odbc));
    QStringList expected = {QStringLiteral("DRIVER"), QStringLiteral("SERVER")};
    const QString upperServer = server.toUpper().trimmed();
    const bool hasPort = upperServer.contains(u',') || !upperServer.contains(u'\\');
    if (hasPort) expected << QStringLiteral("PORT");
    if (!database.isEmpty()) expected << QStringLiteral("DATABASE");
    if (windowsAuth) {
        expected << QStringLiteral("TRUSTED_CONNECTION");
    } else {
        expected << QStringLiteral("UID");
        if (includePassword) expected << QStringLiteral("PWD");
    }
    expected << QStringLiteral("TDS_VERSION") << QStringLiteral("CLIENTCHARSET");
    FUZZ_CHECK(Keys(a) == expected.join(u','), fuzzcheck::Show(Keys(a)) + " in " + fuzzcheck::Show(odbc));

    FUZZ_CHECK(*Get(a, "DRIVER") == QLatin1String("FreeTDS"), fuzzcheck::Show(odbc));
    if (!database.isEmpty())
        FUZZ_CHECK(*Get(a, "DATABASE") == database, fuzzcheck::Show(database) + " in " + fuzzcheck::Show(odbc));
    if (windowsAuth) {
        FUZZ_CHECK(*Get(a, "TRUSTED_CONNECTION") == QLatin1String("Yes"), fuzzcheck::Show(odbc));
    } else {
        FUZZ_CHECK(*Get(a, "UID") == user, fuzzcheck::Show(user) + " in " + fuzzcheck::Show(odbc));
        if (includePassword)
            FUZZ_CHECK(*Get(a, "PWD") == password, fuzzcheck::Show(password) + " in " + fuzzcheck::Show(odbc));
    }
    if (server == QLatin1String("(local)"))
        FUZZ_CHECK(*Get(a, "SERVER") == QLatin1String("127.0.0.1") && *Get(a, "PORT") == QLatin1String("1433"),
                   fuzzcheck::Show(odbc));
    if (server == QLatin1String("127.0.0.1,1433"))
        FUZZ_CHECK(*Get(a, "SERVER") == QLatin1String("127.0.0.1") && *Get(a, "PORT") == QLatin1String("1433"),
                   fuzzcheck::Show(odbc));
    if (server == QLatin1String("srv\\inst"))
        FUZZ_CHECK(*Get(a, "SERVER") == QLatin1String("SRV\\INST"), fuzzcheck::Show(odbc));
    return 0;
}
