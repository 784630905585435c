// The statements the data stage builds from a table's name and its file's header line, and the
// identity switch it sends.
#pragma once

#include <QString>

class DatabaseQuery;

// The statement checking a file's header against its table: SELECT <header> FROM <table> WHERE 1=0.
QString ProbeStatement(const QString& tableName, const QString& headerLine);
// The head of an insert of several rows: INSERT INTO <table> (<header>) VALUES .
QString InsertRowsHead(const QString& tableName, const QString& headerLine);
// The insert of one row: INSERT INTO <table> (<header>) SELECT :<header with every "," as ",:">.
QString InsertStatement(const QString& tableName, const QString& headerLine);

// "SET IDENTITY_INSERT <table> <mode>" (mode "ON" or "OFF").
QString IdentityStatement(const QString& tableName, const QString& mode);
// Sends "SET IDENTITY_INSERT <table> <mode>" (mode "ON" or "OFF") through qry; any error is ignored.
void SetIdentityInsert(DatabaseQuery& qry, const QString& tableName, const QString& mode);
