// The run of one batch or parameterized statement: name resolution, expression evaluation,
// queries, DML with SQL Server's constraint rules, DDL, and the reply items (exec_*.cpp).
#pragma once

#include <string>
#include <vector>

#include "engine_impl.h"

namespace standin::sql {

// Encoded form of a key for the unique maps: case and trailing blanks of text do not count.
// The key of a row's values in cols; with t, each column's strings as its collation compares them
// (without, folded).
std::string encodeKey(const Row& r, const std::vector<int>& cols, const Table* t = nullptr);
std::string keyDisplay(const Row& r, const std::vector<int>& cols, const Table& t);
// Whether any of the key's columns is NULL in the row (such a key references nothing).
bool keyHasNull(const Row& r, const std::vector<int>& cols);

// Runs every statement of a parsed batch, appending the reply items.
void runBatch(EngineImpl& e, SessionImpl& s, const Batch& b, const std::vector<Param>& params, std::vector<Item>& out);
// Runs the rows of a bulk load as the statement `rows` (Stmt::BulkRows, its INSERT BULK's table,
// columns and options).
void runBulkRows(EngineImpl& e, SessionImpl& s, Stmt& rows, const std::vector<Param>& columns,
                 const std::vector<std::vector<Value>>& values, std::vector<Item>& out);
// The result columns of the batch's first statement, without running it.
void describeBatch(EngineImpl& e, SessionImpl& s, const Batch& b, const std::vector<Param>& params,
                   std::vector<Item>& out);
// Runs a recorded DDL statement again while a database is opened.
void replayBatch(EngineImpl& e, Database& d, const Batch& b);

}  // namespace standin::sql
