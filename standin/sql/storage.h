// The SQLite side of a database: its file, metadata, DDL records, identity counters and rows.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"

namespace standin::sql {

// The file name (without folder) for a database of this name: short enough for any file system
// with the suffixes SQLite adds. A later attempt gives another name for the same database.
std::string fileNameFor(const std::string& name, int attempt = 0);
// Opens d.path (creating it when `create`), switches to WAL and creates the bookkeeping tables.
void openFile(Database& d, bool create);
void removeFiles(const std::string& path);

void sqlExec(Database& d, const std::string& sql);
// Opens a SQLite transaction when none is open; endWrite commits it.
void beginWrite(Database& d);
void endWrite(Database& d);

void setMeta(Database& d, const std::string& k, const std::string& v);
// The users of a database as kept in its meta table ("users"), and back.
std::string usersText(const Database& d);
void readUsers(Database& d, const std::string& text);
std::string getMeta(Database& d, const std::string& k);
std::string filesText(const std::vector<FileInfo>& files);
std::vector<FileInfo> parseFiles(const std::string& s);

// DDL statements in the order they ran, each with the first object id it may use.
void recordDdl(Database& d, int64_t firstId, const std::string& text);
std::vector<std::pair<int64_t, std::string>> readDdl(Database& d);

// The change log: opened with the file; its records are applied to the loaded rows by applyLog.
void openLog(Database& d);
void applyLog(Database& d);
// Writes every logged change into the SQLite tables and empties the log.
void checkpoint(Database& d);

// Creates the SQLite table of t's rows (not while replaying: it exists) and prepares its statements.
void createRowTable(Database& d, Table& t);
void prepareRowStatements(Database& d, Table& t);
void addRowColumn(Database& d, Table& t);
void dropRowTable(Database& d, Table& t);
void putRow(Database& d, Table& t, int64_t rowid, const Row& r);
void deleteRow(Database& d, Table& t, int64_t rowid);
void putIdentity(Database& d, Table& t);
// Reads every stored row of t (in row id order) and its identity counter.
void loadRows(Database& d, Table& t, const std::function<void(int64_t, Row&&)>& add);

}  // namespace standin::sql
