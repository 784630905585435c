#include "misc_fn.h"

namespace {

// A value that could be read as more than itself (a ';' inside, or a leading quote or blank that
// the parser would strip) is enclosed in double quotes, inner double quotes doubled.
QString Value(const QString& v) {
    if (!v.contains(QLatin1Char(';')) && !v.startsWith(QLatin1Char('"')) && !v.startsWith(QLatin1Char('\'')) &&
        !v.startsWith(QLatin1Char(' ')))
        return v;
    QString quoted = v;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QString BuildConnectionString(const QString& server, const QString& database, bool useWindowsAuth,
                              const QString& userName, const QString& password, bool includePassword) {
    QString s = QLatin1String("Provider=SQLOLEDB.1;Data Source=") + Value(server.toUpper()) +
                QLatin1String(";Initial Catalog=") + Value(database) + QLatin1Char(';');
    if (useWindowsAuth) return s + QLatin1String("Integrated Security=SSPI;Persist Security Info=False;");
    s += QLatin1String("Persist Security Info=True;User ID=") + Value(userName) + QLatin1Char(';');
    if (includePassword) s += QLatin1String("Password=") + Value(password) + QLatin1Char(';');
    return s;
}
