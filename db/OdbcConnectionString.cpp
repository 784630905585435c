#include "OdbcConnectionString.h"

#include "DatabaseError.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>

namespace {

using Entries = QList<QPair<QString, QString>>;

// Splits "Key=Value;..." as the program writes it: keys trimmed, values taken as written unless
// they begin with a double quote or an apostrophe, in which case the quote encloses them and a
// doubled quote inside stands for one.
Entries ParseEntries(const QString& text) {
    Entries entries;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        const int eq = int(text.indexOf(QLatin1Char('='), i));
        const int semi = int(text.indexOf(QLatin1Char(';'), i));
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            // An entry without '=' (or blanks between ';'): nothing to take from it.
            if (semi < 0) break;
            i = semi + 1;
            continue;
        }
        const QString key = text.mid(i, eq - i).trimmed();
        int p = eq + 1;
        QString value;
        if (p < n && (text[p] == QLatin1Char('"') || text[p] == QLatin1Char('\''))) {
            const QChar quote = text[p++];
            bool closed = false;
            while (p < n) {
                if (text[p] == quote) {
                    if (p + 1 < n && text[p + 1] == quote) {
                        value += quote;
                        p += 2;
                        continue;
                    }
                    closed = true;
                    ++p;
                    break;
                }
                value += text[p++];
            }
            if (!closed)
                throw DatabaseError(QStringLiteral("08001"),
                                    QStringLiteral("В строке подключения не закрыта кавычка в значении %1.").arg(key));
            while (p < n && text[p] == QLatin1Char(' ')) ++p;
            if (p < n && text[p] != QLatin1Char(';'))
                throw DatabaseError(
                    QStringLiteral("08001"),
                    QStringLiteral("В строке подключения после значения %1 в кавычках есть лишний текст.").arg(key));
        } else {
            int end = int(text.indexOf(QLatin1Char(';'), p));
            if (end < 0) end = n;
            value = text.mid(p, end - p);
            p = end;
        }
        entries.append({key, value});
        i = p + 1;
    }
    return entries;
}

// The value of the last entry with one of the keys (later entries win), or a null string.
QString Find(const Entries& entries, std::initializer_list<const char*> keys) {
    QString found;
    for (const auto& [key, value] : entries)
        for (const char* k : keys)
            if (key.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
                found = value.isNull() ? QString(QLatin1String("")) : value;
    return found;
}

// The text with each control character shown as '?', for a message.
QString Printable(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'?';
    return text;
}

// Refuses a server, section or driver name holding a character that a data source line cannot
// carry as it is: a control character (a line break would start a new line), a bracket (a section
// header), '=' and the comment starters ';' and '#'. Such names are never real host names.
void RequirePlainName(const QString& value, const char* what) {
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == '[' || u == ']' || u == '=' || u == ';' || u == '#' || u == '{' || u == '}')
            throw DatabaseError(QStringLiteral("08001"),
                                QStringLiteral("%1 «%2» содержит недопустимый символ %3; соединение не выполнялось.")
                                    .arg(QString::fromUtf8(what), Printable(value),
                                         u < 0x20 || u == 0x7F ? QStringLiteral("с кодом %1").arg(unsigned(u))
                                                               : QStringLiteral("«%1»").arg(c)));
    }
}

// Refuses a login value the driver would not pass on whole: it is handed over as a terminated
// string (a NUL would cut it short), and the login packet holds at most 128 characters of each
// (the driver drops the rest without a word; SQL Server's names and passwords are no longer).
void RequireWhole(const QString& value, const char* what) {
    if (value.contains(QChar(0)))
        throw DatabaseError(
            QStringLiteral("08001"),
            QStringLiteral("%1 содержит символ с кодом 0; соединение не выполнялось.").arg(QString::fromUtf8(what)));
    if (value.size() > 128)
        throw DatabaseError(
            QStringLiteral("08001"),
            QStringLiteral("%1 длиннее 128 символов; соединение не выполнялось.").arg(QString::fromUtf8(what)));
}

bool IsLocalName(const QString& host) {
    return host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0 || host == QLatin1String(".") ||
           host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

QString HostOf(const QString& host) { return IsLocalName(host) ? QStringLiteral("127.0.0.1") : host; }

// Reads the section names of one FreeTDS configuration file.
QStringList SectionsOf(const QString& path) {
    QStringList sections;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return sections;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (!name.isEmpty() && name.compare(QLatin1String("global"), Qt::CaseInsensitive) != 0) sections << name;
        }
    }
    return sections;
}

// The value as the connection string writes it (see DriverConnectionText), or a null string when it
// has no form that every reader takes back whole.
QString DriverValue(const QString& value, bool secret) {
    if (secret && (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char(']')))) return {};
    if (!value.contains(QLatin1Char(';')) && !value.startsWith(QLatin1Char('{')))
        return value.isNull() ? QString(QLatin1String("")) : value;
    if (!value.contains(QLatin1Char('}'))) return QLatin1Char('{') + value + QLatin1Char('}');
    return {};
}

}  // namespace

QString ApplicationName() { return QStringLiteral("velmira-setup " VELM_VERSION); }

QString OdbcDriverName() {
    const QString name = qEnvironmentVariable("VELM_ODBC_DRIVER");
    return name.isEmpty() ? QStringLiteral("FreeTDS") : name;
}

QString FindFreeTdsSection(const QString& name) {
    QStringList files;
    if (qEnvironmentVariableIsSet("FREETDSCONF")) files << qEnvironmentVariable("FREETDSCONF");
    if (qEnvironmentVariableIsSet("FREETDS"))
        files << qEnvironmentVariable("FREETDS") + QLatin1String("/etc/freetds.conf");
    files << QDir::homePath() + QLatin1String("/.freetds.conf") << QStringLiteral("/etc/freetds/freetds.conf");
    for (const QString& f : files)
        for (const QString& section : SectionsOf(f))
            if (section.compare(name, Qt::CaseInsensitive) == 0) return section;
    return {};
}

ConnectionTarget ParseConnectionTarget(const QString& text, const QString& driverName,
                                       const std::function<QString(const QString&)>& findSection) {
    const Entries entries = ParseEntries(text);
    QString server = Find(entries, {"Data Source", "Server", "Address", "Addr", "Network Address"}).trimmed();
    ConnectionTarget target;
    target.driver = driverName;
    target.database = Find(entries, {"Initial Catalog", "Database"});
    target.user = Find(entries, {"User ID", "UID", "User"});
    target.password = Find(entries, {"Password", "PWD"});
    const QString integrated = Find(entries, {"Integrated Security", "Trusted_Connection"}).trimmed();
    target.trusted = integrated.compare(QLatin1String("SSPI"), Qt::CaseInsensitive) == 0 ||
                     integrated.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                     integrated.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    if (target.trusted) {
        target.user.clear();
        target.password = QString();
    }
    RequirePlainName(driverName, "Имя драйвера ODBC");
    RequireWhole(target.database, "Имя базы данных");
    RequireWhole(target.user, "Имя пользователя");
    RequireWhole(target.password, "Пароль");

    const bool tcpPrefix = server.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive);
    if (tcpPrefix) server = server.mid(4).trimmed();
    RequirePlainName(server, "Имя сервера");
    const int comma = int(server.indexOf(QLatin1Char(',')));
    const int backslash = int(server.indexOf(QLatin1Char('\\')));
    if (comma >= 0) {
        // With both an instance and a port, the port decides (as SQL Server's clients do).
        QString host = server.left(comma).trimmed();
        if (const int b = int(host.indexOf(QLatin1Char('\\'))); b >= 0) host = host.left(b).trimmed();
        const QString port = server.mid(comma + 1).trimmed();
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number <= 0 || number > 65535 || port.startsWith(QLatin1Char('+')))
            throw DatabaseError(QStringLiteral("08001"),
                                QStringLiteral("Неверный номер порта \"%1\" в имени сервера.").arg(port));
        target.host = HostOf(host);
        target.port = number;
    } else if (backslash >= 0) {
        target.host = HostOf(server.left(backslash).trimmed()) + server.mid(backslash);
    } else {
        const QString section = (tcpPrefix || !findSection) ? QString() : findSection(server);
        if (!section.isEmpty()) {
            RequirePlainName(section, "Имя раздела настроек FreeTDS");
            target.section = section;
        } else {
            target.host = HostOf(server);
            target.port = 1433;
        }
    }
    return target;
}

ConnectionTarget ParseConnectionTarget(const QString& text) {
    return ParseConnectionTarget(text, OdbcDriverName(), &FindFreeTdsSection);
}

bool DatabaseFitsDataSource(const QString& database) {
    if (database.isEmpty() || database.front().isSpace() || database.back().isSpace()) return false;
    for (const QChar c : database)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

QByteArray DataSourceText(const ConnectionTarget& target, const QString& dsnName) {
    QString ini = QLatin1Char('[') + dsnName + QLatin1String("]\nDriver = ") + target.driver + QLatin1Char('\n');
    if (!target.section.isEmpty()) {
        // A configuration section sets its own address and protocol version.
        ini += QLatin1String("Servername = ") + target.section + QLatin1Char('\n');
    } else {
        ini += QLatin1String("Server = ") + target.host + QLatin1Char('\n');
        if (target.port > 0) ini += QLatin1String("Port = ") + QString::number(target.port) + QLatin1Char('\n');
        ini += QLatin1String("TDS_Version = 7.4\n");
    }
    if (DatabaseFitsDataSource(target.database))
        ini += QLatin1String("Database = ") + target.database + QLatin1Char('\n');
    if (target.trusted) ini += QLatin1String("Trusted_Connection = Yes\n");
    ini += QLatin1String("ClientCharset = UTF-8\n");
    return ini.toUtf8();
}

QString DriverConnectionText(const ConnectionTarget& target, const QString& dsnName) {
    QString text;
    const auto add = [&text](const char* key, const QString& value, bool secret) {
        const QString written = DriverValue(value, secret);
        if (written.isNull()) return false;
        text += QLatin1String(key) + QLatin1Char('=') + written + QLatin1Char(';');
        return true;
    };
    if (!add("DSN", dsnName, false) || !add("APP", ApplicationName(), false)) return {};
    if (!target.trusted && (!add("UID", target.user, false) || !add("PWD", target.password, true))) return {};
    return text;
}
