// Which databases an installation may go into: never the server's system databases, a database
// snapshot (read-only), a database that is not online, or one the login cannot open. The wizard's
// list offers only the others; the command line refuses the rest before the installation connects.
#pragma once

#include <QString>

class DatabaseQuery;

// The databases an installation may go into, by name: what the wizard's database list shows.
inline const QString TargetDatabasesStatement = QStringLiteral(
    "SELECT name\r\n"
    "FROM sys.databases\r\n"
    "WHERE name NOT IN (N'master', N'model', N'msdb', N'tempdb') AND source_database_id IS NULL\r\n"
    "  AND state_desc = N'ONLINE' AND HAS_DBACCESS(name) = 1\r\n"
    "ORDER BY name");

// The refusal of a system database's name, given before anything reaches the server.
QString SystemDatabaseMessage(const QString& name);

// Why the server's database `name` is not a target, as a sentence naming it; empty when it is one or
// when the server lists no database of that name (the connection then reports it). Asks through the
// query, connected to master; throws what the query throws.
QString TargetDatabaseProblem(DatabaseQuery& query, const QString& name);
