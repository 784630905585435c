// Checking a distribution folder without a server: what the stages would read and where they would fail.
#pragma once

#include <QString>

#include <cstdio>
#include <functional>

// Reads base.sql and the reference table files of `folder` (ending with a separator) as the stages
// would, writes a report to `out` and returns true when nothing would fail.
bool CheckDistribution(const QString& folder, std::FILE* out);
// The same, with the report's pieces of text handed to `out`.
bool CheckDistribution(const QString& folder, const std::function<void(const QString&)>& out);
