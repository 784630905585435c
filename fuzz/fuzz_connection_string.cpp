// BuildConnectionString followed by its translation into a connection target and the data source
// text written for the driver.
// Input: [flags][server][database][user][password], each text as [length byte][UTF-8 bytes].
// Properties: the database, user and password come back as exactly the given values, whatever
// characters they hold; the data source text holds exactly the expected lines, each once (the
// database among them where a line can hold it unchanged), and never the login or the password;
// a text that cannot be translated is refused only for its server part or for a value the login
// cannot carry whole.
#include "FuzzCheck.h"

#include "DatabaseError.h"
#include "OdbcConnectionString.h"
#include "misc_fn.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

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

// The keys of the text's "key = value" lines, in order.
QString Keys(const QString& ini) {
    QStringList keys;
    for (const QString& line : ini.split(u'\n', Qt::SkipEmptyParts))
        if (!line.startsWith(u'[')) keys << line.section(QStringLiteral(" = "), 0, 0);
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
    ConnectionTarget target;
    try {
        target = ParseConnectionTarget(text, QStringLiteral("FreeTDS"), {});
    } catch (const DatabaseError&) {
        // Only the server part, or a value the login cannot carry whole (over 128 characters or with a
        // NUL), may make a text unusable: otherwise the same values with a plain server go through.
        const auto whole = [](const QString& v) { return v.size() <= 128 && !v.contains(QChar(0)); };
        if (!whole(database) || (!windowsAuth && (!whole(user) || (includePassword && !whole(password))))) return 0;
        const QString plain =
            BuildConnectionString(QStringLiteral("(local)"), database, windowsAuth, user, password, includePassword);
        try {
            (void)ParseConnectionTarget(plain, QStringLiteral("FreeTDS"), {});
        } catch (const DatabaseError&) {
            FUZZ_CHECK(false, "refused for a value other than the server: " + fuzzcheck::Show(plain));
        }
        return 0;
    }

    if (!database.isEmpty())
        FUZZ_CHECK(target.database == database,
                   fuzzcheck::Show(database) + " became " + fuzzcheck::Show(target.database));
    FUZZ_CHECK(target.trusted == windowsAuth, fuzzcheck::Show(text));
    if (!windowsAuth) {
        FUZZ_CHECK(target.user == user, fuzzcheck::Show(user) + " became " + fuzzcheck::Show(target.user));
        if (includePassword)
            FUZZ_CHECK(target.password == password,
                       fuzzcheck::Show(password) + " became " + fuzzcheck::Show(target.password));
        else
            FUZZ_CHECK(target.password.isNull(), fuzzcheck::Show(text));
    }

    const QString ini = QString::fromUtf8(DataSourceText(target, QStringLiteral("d")));
    QStringList expected = {QStringLiteral("Driver"), QStringLiteral("Server")};
    const QString upperServer = server.toUpper().trimmed();
    const bool hasPort = upperServer.contains(u',') || !upperServer.contains(u'\\');
    if (hasPort) expected << QStringLiteral("Port");
    expected << QStringLiteral("TDS_Version");
    if (DatabaseFitsDataSource(database)) {
        expected << QStringLiteral("Database");
        FUZZ_CHECK(ini.contains(QLatin1String("\nDatabase = ") + database + QLatin1Char('\n')), fuzzcheck::Show(ini));
    }
    if (windowsAuth) expected << QStringLiteral("Trusted_Connection");
    expected << QStringLiteral("ClientCharset");
    FUZZ_CHECK(Keys(ini) == expected.join(u','), fuzzcheck::Show(Keys(ini)) + " in " + fuzzcheck::Show(ini));
    if (server == QLatin1String("(local)") || server == QLatin1String("127.0.0.1,1433"))
        FUZZ_CHECK(ini.contains(QLatin1String("\nServer = 127.0.0.1\nPort = 1433\n")), fuzzcheck::Show(ini));
    if (server == QLatin1String("srv\\inst"))
        FUZZ_CHECK(ini.contains(QLatin1String("\nServer = SRV\\INST\n")), fuzzcheck::Show(ini));
    return 0;
}
