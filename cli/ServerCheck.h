// --check-server: what an installation with the same options would meet on the server, asked
// without changing anything (no batch of the script, no CREATE), printed on standard output.
#pragma once

#include <QString>

struct CliOptions;
struct InstallTarget;

// Connects as the options say and checks the target: for an existing database the code page, the
// objects of the distribution's base.sql already there, the login's rights and the database's state;
// with --create-database whether the database could be created (name free, the right to create,
// the sizes against model's). The target's password is wiped once the connection strings are built.
// Returns 0 when the installation can go ahead, 1 when not (or when something could not be checked).
int RunServerCheck(const CliOptions& o, InstallTarget& target, const QString& programFolder);
