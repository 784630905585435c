// The databases an installation may go into.
#include "TargetDatabase.h"

#include "DatabaseConnection.h"
#include "NewDatabase.h"

QString SystemDatabaseMessage(const QString& name) {
    return QStringLiteral("База данных %1 — системная база данных сервера: установка в неё невозможна.").arg(name);
}

namespace {

constexpr int kSqlDatabase = 5;

}  // namespace

QString TargetDatabasesStatement(int engineEdition) {
    return QStringLiteral(
               "SELECT name\r\n"
               "FROM sys.databases\r\n"
               "WHERE name NOT IN (N'master', N'model', N'msdb', N'tempdb') AND source_database_id IS NULL\r\n"
               "  AND state_desc = N'ONLINE'%1\r\n"
               "ORDER BY name")
        .arg(engineEdition == kSqlDatabase ? QString() : QStringLiteral(" AND HAS_DBACCESS(name) = 1"));
}

int AskEngineEdition(DatabaseQuery& query) {
    ScopedRowset rowset(query, QStringLiteral("SELECT CAST(SERVERPROPERTY('EngineEdition') AS int) AS engine_edition"));
    if (query.isEmpty() || query.fieldIsNull(0)) return 0;
    return query.fieldText(0).toInt();
}

QString TargetDatabaseProblem(DatabaseQuery& query, const QString& name) {
    if (IsSystemDatabaseName(name)) return SystemDatabaseMessage(name);
    const bool access = AskEngineEdition(query) != kSqlDatabase;
    ScopedRowset rowset(
        query, QStringLiteral("SELECT name, CASE WHEN source_database_id IS NULL THEN 0 ELSE 1 END AS snapshot, "
                              "state_desc, %1 AS has_access FROM sys.databases WHERE name = N")
                       .arg(access ? QStringLiteral("HAS_DBACCESS(name)") : QStringLiteral("1")) +
                   QuoteStringLiteral(name));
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
