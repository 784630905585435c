// Which databases an installation may go into: never the server's system databases, a database
// snapshot (read-only), a database that is not online, or one the login cannot open. The wizard's
// list offers only the others; the command line refuses the rest before the installation connects.
#pragma once

#include <QString>

class DatabaseQuery;

// The databases an installation may go into, by name: what the wizard's database list shows, on a
// server of the given SERVERPROPERTY('EngineEdition'). Azure SQL Database (5) has no HAS_DBACCESS:
// there the list holds every online database but master, and the login's access shows at the
// connection.
QString TargetDatabasesStatement(int engineEdition);

// Asks the server's SERVERPROPERTY('EngineEdition') through the query; 0 when it gives none. Closes
// the rowset; throws what the query throws.
int AskEngineEdition(DatabaseQuery& query);

// The refusal of a system database's name, given before anything reaches the server.
QString SystemDatabaseMessage(const QString& name);

// Why the server's database `name` is not a target, as a sentence naming it; empty when it is one or
// when the server lists no database of that name (the connection then reports it). Asks through the
// query, connected to master; throws what the query throws.
QString TargetDatabaseProblem(DatabaseQuery& query, const QString& name);
