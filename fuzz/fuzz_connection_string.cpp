// BuildConnectionString followed by its translation into a connection target and the data source
// text written for the driver.
// Input: [flags][server][database][user][password], each text as [length byte][UTF-8 bytes].
// Properties: the database, user and password come back as exactly the given values, whatever
// characters they hold; the data source text holds exactly the expected lines, each once (the
// database among them where a line can hold it unchanged), and never the login or the password;
// a text that cannot be translated is refused only for its server part or for a value the login
// cannot carry whole. The login's connection string (DriverConnectionText), where there is one,
// reads back as exactly its four entries with the given values under each of its readers' rules
// (unixODBC 2.3, FreeTDS 1.3 and the later FreeTDS parser), and unixODBC's trace masks the whole
// password.
#include "FuzzCheck.h"

#include "DatabaseError.h"
#include "OdbcConnectionString.h"
#include "misc_fn.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

using Entries = QList<QPair<QString, QString>>;

// Adds an entry as the readers keep them: a key given again replaces the earlier value.
void Put(Entries& entries, const QString& key, const QString& value) {
    for (auto& e : entries)
        if (e.first.compare(key, Qt::CaseInsensitive) == 0) {
            e.second = value;
            return;
        }
    entries.append({key, value});
}

// unixODBC 2.3 (__get_attr): blanks and ';' before a key are skipped; a value in braces ends at a
// '}' not followed by another, and "}}" inside stands for '}'; otherwise it ends at ';'.
Entries ReadAsDriverManager(const QString& t) {
    Entries entries;
    qsizetype i = 0;
    const qsizetype n = t.size();
    for (;;) {
        while (i < n && (t[i].isSpace() || t[i] == u';')) ++i;
        const qsizetype eq = t.indexOf(u'=', i);
        if (i >= n || eq < 0) break;
        const QString key = t.mid(i, eq - i);
        i = eq + 1;
        QString value;
        if (i < n && t[i] == u'{') {
            ++i;
            while (i < n && (t[i] != u'}' || (i + 1 < n && t[i + 1] == u'}'))) {
                if (t[i] == u'}') ++i;
                value += t[i++];
            }
            if (i < n) ++i;
        } else {
            while (i < n && t[i] != u';') value += t[i++];
        }
        Put(entries, key, value);
    }
    return entries;
}

// FreeTDS (odbc_parse_connect_string): ';' before a key and blanks at its start are skipped; a value
// in braces ends at "};" (1.3 keeps "}}" inside as two characters, later versions read it as '}' and
// refuse a lone '}' inside), otherwise at ';'. Null when the later parser refuses the text.
std::optional<Entries> ReadAsFreeTds(const QString& t, bool doubledBraces) {
    Entries entries;
    qsizetype i = 0;
    const qsizetype n = t.size();
    while (i < n) {
        while (i < n && t[i] == u';') ++i;
        const qsizetype eq = t.indexOf(u'=', i);
        if (eq < 0) break;
        while (i < eq && t[i] == u' ') ++i;
        const QString key = t.mid(i, eq - i);
        i = eq + 1;
        QString value;
        if (i < n && t[i] == u'{') {
            ++i;
            qsizetype end = i;
            for (;;) {
                end = t.indexOf(u'}', end);
                if (end < 0) {
                    if (doubledBraces) return std::nullopt;
                    end = n;
                    break;
                }
                if (end + 1 == n || t[end + 1] == u';') break;
                if (doubledBraces && t[end + 1] != u'}') return std::nullopt;
                end += doubledBraces ? 2 : 1;
            }
            value = t.mid(i, end - i);
            if (doubledBraces) value.replace(QStringLiteral("}}"), QStringLiteral("}"));
            i = end < n ? end + 2 : n;
        } else {
            qsizetype end = t.indexOf(u';', i);
            if (end < 0) end = n;
            value = t.mid(i, end - i);
            i = end + 1;
        }
        Put(entries, key, value);
    }
    return entries;
}

// What unixODBC writes to its trace (__wstring_with_length_hide_pwd): after each "PWD=", '*' up to
// the next ';' or ']'.
QString TraceMasked(QString t) {
    for (qsizetype at = t.indexOf(QLatin1String("PWD=")); at >= 0; at = t.indexOf(QLatin1String("PWD="), at)) {
        at += 4;
        while (at < t.size() && t[at] != u';' && t[at] != u']') t[at++] = u'*';
    }
    return t;
}

// The login's connection string for the values: read back whole by every reader, the password
// masked whole in the trace; or none, and then SQLConnect carries them.
void CheckDriverConnectionText(const QString& user, const QString& password) {
    ConnectionTarget target;
    target.user = user;
    target.password = password;
    const QString dsn = QStringLiteral("velm1_1");
    const QString text = DriverConnectionText(target, dsn);
    if (text.isNull()) return;
    const Entries expected = {{QStringLiteral("DSN"), dsn},
                              {QStringLiteral("APP"), ApplicationName()},
                              {QStringLiteral("UID"), user},
                              {QStringLiteral("PWD"), password}};
    FUZZ_CHECK(ReadAsDriverManager(text) == expected, "unixODBC reads otherwise: " + fuzzcheck::Show(text));
    for (const bool doubled : {false, true})
        FUZZ_CHECK(ReadAsFreeTds(text, doubled) == expected,
                   std::string(doubled ? "a later FreeTDS" : "FreeTDS 1.3") + " reads otherwise: " +
                       fuzzcheck::Show(text));
    const QString masked = TraceMasked(text);
    const qsizetype value = text.lastIndexOf(QLatin1String(";PWD=")) + 5;
    FUZZ_CHECK(masked.mid(value, text.size() - 1 - value) == QString(text.size() - 1 - value, u'*'),
               "the trace shows part of the password: " + fuzzcheck::Show(masked));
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
    CheckDriverConnectionText(user, password);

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
