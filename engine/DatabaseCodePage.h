// The code page a database's varchar data is held in. The distribution's reference data is
// Cyrillic text in varchar and char columns, which only a collation of code page 1251 keeps: under
// another one every Cyrillic letter would be stored as '?' (or, under UTF-8, take two bytes and no
// longer fit its column). A new database is therefore given a Cyrillic collation when the server's
// default is not one, and an existing database of another code page is refused before any batch.
#pragma once

#include <QString>

class DatabaseQuery;
struct InstallContext;

// The collation a new database is given when the server's default lacks code page 1251.
inline const QString CyrillicCollation = QStringLiteral("Cyrillic_General_CI_AS");

// The COLLATE a new database needs: empty when the server's default collation has code page 1251
// (the CREATE DATABASE then stays as it was), CyrillicCollation otherwise. Asks the server through
// the query; throws what the query throws.
QString NewDatabaseCollation(DatabaseQuery& query);

// The refusal of a database whose collation's code page is not 1251, naming the database and its
// collation.
QString CodePageMessage(const QString& database, const QString& collation, int codePage);

// Reads the connected database's collation and its code page. True when the code page is 1251;
// otherwise shows CodePageMessage for the job's database as an error (or, when the server cannot be
// asked, the connection error with its details) and returns false: nothing is to run.
bool CheckDatabaseCodePage(const InstallContext& run, DatabaseQuery& query);
