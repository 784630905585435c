// Creating a new database: what the server says about new databases (its edition, the size of its
// model database), the folders of the new files, and the CREATE DATABASE statement. Shared by the
// new-database dialog and the command line.
#pragma once

#include <QString>

class DatabaseQuery;

// What a new database on one server must respect.
struct NewDatabaseServer {
    // SERVERPROPERTY('EngineEdition'); 0 when not known.
    int engineEdition = 0;
    // The size of model's data file in MB, rounded up: a new database's data file cannot be smaller
    // (error 1803). 0 when not known (the login may not see the server's files).
    int minDataSizeMb = 0;

    // Whether CREATE DATABASE takes file lists: Azure SQL Database (5) and Managed Instance (8) place
    // the files themselves and refuse them.
    bool fileLists() const { return engineEdition != 5 && engineEdition != 8; }
    // The data file's size a new database starts with: 2 MB, or the server's minimum when larger.
    int defaultDataSizeMb() const { return minDataSizeMb > 2 ? minDataSizeMb : 2; }
    // Whether a data file of this size is too small for the server.
    bool dataSizeTooSmall(int sizeMb) const { return fileLists() && sizeMb < minDataSizeMb; }
};

// Asks the server through the query (connected to master): its edition and, where files are listed,
// the size of model's data file. Closes the rowset on every path; throws what the query throws.
NewDatabaseServer AskNewDatabaseServer(DatabaseQuery& query);

// The refusal of a data file smaller than the server's minimum, naming the minimum.
QString DataSizeTooSmallMessage(int minimumMb);

// Where the new database's files go: the data file into `data`, the log file into `log`, each a
// folder ending with its separator. Both empty: the server's own default folders (no file list).
struct DatabaseFolders {
    QString data;
    QString log;
};

// The folder part of a physical file name: up to and including its last '\', '/' or ':'; empty when
// it has none.
QString DataFolderOfFile(const QString& fileName);

// Runs "EXEC sp_helpfile" through the query (which must be connected to master): both files go to
// the folder of the first file it lists. When it lists none, they go to the instance's default data
// and log folders (SERVERPROPERTY 'InstanceDefaultDataPath' and 'InstanceDefaultLogPath'); when the
// server names neither, the folders are empty. Closes the rowset on every path; throws what the
// query throws (also when there is no "filename" field).
DatabaseFolders LookupDatabaseFolders(DatabaseQuery& query);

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
// Whether the name is one of the server's system databases (master, model, msdb, tempdb), letters
// compared without regard to case.
bool IsSystemDatabaseName(const QString& name);

// "name" as a delimited identifier: [name] with every ']' doubled.
QString QuoteIdentifier(const QString& name);
// "text" as a string literal: 'text' with every apostrophe doubled.
QString QuoteStringLiteral(const QString& text);

// The statement creating database `name` with one data file <data folder><name>.mdf of dataSizeMb
// and one log file <log folder><name>_Log.ldf of logSizeMb (logical names name and name_Log):
// CREATE DATABASE [name] ON (NAME = [name], FILENAME = '...', SIZE = n)
//   LOG ON (NAME = [name_Log], FILENAME = '...', SIZE = n) [COLLATE collation]
// With empty folders it names no files and no sizes: CREATE DATABASE [name] [COLLATE collation].
// The collation, when given, is one of the program's own names (NewDatabaseCollation).
QString CreateDatabaseStatement(const QString& name, const DatabaseFolders& folders, int dataSizeMb, int logSizeMb,
                                const QString& collation = QString());

// The creation as it was sent, for the log: the statement, the files it names (none where the
// server places them) and the collation it asks for (empty: the server's default).
struct NewDatabaseCreation {
    QString statement;
    QString dataFile;
    QString logFile;
    QString collation;
};

// Creates database `name` through the query (connected to master) on a server as `server` describes
// it: in the folders LookupDatabaseFolders finds where the server takes file lists, else without one,
// with the collation NewDatabaseCollation gives. Returns why the files cannot be made there
// (NewDatabaseFilesProblem), with nothing sent, or an empty string once the database is created.
// Throws what the query throws. `sent`, when given, gets the creation before the statement goes out
// (so also when the server refuses it).
QString CreateNewDatabaseOn(DatabaseQuery& query, const NewDatabaseServer& server, const QString& name, int dataSizeMb,
                            int logSizeMb, NewDatabaseCreation* sent = nullptr);
