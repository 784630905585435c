// The databases an installation may go into.
#include "TargetDatabase.h"

#include "DatabaseConnection.h"
#include "NewDatabase.h"

QString SystemDatabaseMessage(const QString& name) {
    return QStringLiteral("База данных %1 — системная база данных сервера: установка в неё невозможна.").arg(name);
}

QString TargetDatabaseProblem(DatabaseQuery& query, const QString& name) {
    if (IsSystemDatabaseName(name)) return SystemDatabaseMessage(name);
    struct CloseRowset {
        DatabaseQuery& q;
        ~CloseRowset() { q.closeRowset(); }
    };
    query.closeRowset();
    query.OpenRowset(QStringLiteral("SELECT name, CASE WHEN source_database_id IS NULL THEN 0 ELSE 1 END AS snapshot, "
                                    "state_desc, HAS_DBACCESS(name) AS has_access FROM sys.databases WHERE name = N") +
                     QuoteStringLiteral(name));
    CloseRowset guard{query};
    if (query.isEmpty()) return QString();
    const QString listed = query.fieldText(QStringLiteral("name"));
    if (IsSystemDatabaseName(listed)) return SystemDatabaseMessage(listed);
    if (query.fieldText(QStringLiteral("snapshot")).toInt() != 0)
        return QStringLiteral("База данных %1 — моментальный снимок другой базы данных (только для чтения): "
                              "установка в неё невозможна.")
            .arg(listed);
    const QString state = query.fieldText(QStringLiteral("state_desc"));
    if (state != QLatin1String("ONLINE"))
        return QStringLiteral("База данных %1 недоступна (состояние %2): установка в неё невозможна.")
            .arg(listed, state);
    if (query.fieldText(QStringLiteral("has_access")).toInt() != 1)
        return QStringLiteral("У учетной записи нет доступа к базе данных %1: установка в неё невозможна.").arg(listed);
    return QString();
}
