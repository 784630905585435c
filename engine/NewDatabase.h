// Creating a new database next to the server's master database: the data folder lookup and the
// CREATE DATABASE statement. Shared by the new-database dialog and the command line.
#pragma once

#include <QString>

class DatabaseQuery;

// The folder used when "EXEC sp_helpfile" on master lists no files.
inline const QString DefaultDataFolder = QStringLiteral("C:\\MSSQL7\\Data\\");

// The folder part of a physical file name: up to and including its last '\', '/' or ':'; empty when
// it has none.
QString DataFolderOfFile(const QString& fileName);

// Runs "EXEC sp_helpfile" through the query (which must be connected to master) and returns the
// folder of the first file listed, or DefaultDataFolder when none is listed. Closes the rowset on
// every path; throws what the query throws (also when there is no "filename" field).
QString LookupDataFolder(DatabaseQuery& query);

// Why a database name cannot be installed into, or an empty string when it can. The name replaces
// the template name in the schema script as it is, where it stands inside [...] and '...': a name
// with ']', an apostrophe, a double quote or a control character would change the script, and SQL
// Server's names hold at most 128 characters. The reason is a sentence in Russian naming the name.
QString DatabaseNameProblem(const QString& name);

// Why a database of this name cannot be created, or an empty string when it can: on top of
// DatabaseNameProblem, the log file's logical name <name>_Log must fit in 128 characters too.
QString NewDatabaseNameProblem(const QString& name);
// Why the files of a new database of this name cannot be made in the folder: the physical names
// <folder><name>.mdf and <folder><name>_Log.ldf hold at most 260 characters. Empty when they fit.
QString NewDatabaseFilesProblem(const QString& name, const QString& folder);

// "name" as a delimited identifier: [name] with every ']' doubled.
QString QuoteIdentifier(const QString& name);
// "text" as a string literal: 'text' with every apostrophe doubled.
QString QuoteStringLiteral(const QString& text);

// The statement creating database `name` with one data file <folder><name>.mdf of dataSizeMb and one
// log file <folder><name>_Log.ldf of logSizeMb (logical names name and name_Log):
// CREATE DATABASE [name] ON (NAME = [name], FILENAME = '...', SIZE = n)
//   LOG ON (NAME = [name_Log], FILENAME = '...', SIZE = n) [COLLATE collation]
// The collation, when given, is one of the program's own names (NewDatabaseCollation).
QString CreateDatabaseStatement(const QString& name, const QString& folder, int dataSizeMb, int logSizeMb,
                                const QString& collation = QString());
