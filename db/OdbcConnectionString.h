// Translation of the program's connection strings (BuildConnectionString) into ODBC connection
// strings for the driver.
#pragma once

#include <QString>

#include <functional>

// The ODBC driver name: $VELM_ODBC_DRIVER when set and not empty, otherwise "FreeTDS".
QString OdbcDriverName();

// The section of a FreeTDS configuration file (other than [global]) whose name equals the given one
// without regard to case, as the file writes it; empty when there is none. Files are read in the
// driver's order: $FREETDSCONF, $FREETDS/etc/freetds.conf, ~/.freetds.conf, /etc/freetds/freetds.conf.
QString FindFreeTdsSection(const QString& name);

// Splits "Key=Value;Key=Value;" into its entries (keys compared without case, double-quoted and
// apostrophe-quoted values unquoted), maps them to ODBC attributes and returns the ODBC string:
// DRIVER={driver};SERVER=host;PORT=n (or SERVERNAME=section);DATABASE=...;UID=...;PWD=... (or
// Trusted_Connection=Yes);TDS_Version=7.4;ClientCharset=UTF-8. Server forms: "(local)", "." and
// "localhost" (any case, optionally with \INSTANCE or ,PORT) mean 127.0.0.1; a "tcp:" prefix is
// dropped; "HOST,PORT" gives the port; "HOST\INSTANCE" is passed for the driver to resolve; a plain
// name for which findSection returns a section becomes SERVERNAME=<section> (without TDS_Version,
// which the section sets); otherwise the port is 1433. An empty database is left out. Values are
// braced where needed (with '}' doubled) so that no value adds an attribute. Throws DatabaseError
// for a text that cannot be used (an unclosed quote, a bad port). Pure apart from findSection.
QString TranslateConnectionString(const QString& text, const QString& driverName,
                                  const std::function<QString(const QString&)>& findSection);
// The same with OdbcDriverName() and FindFreeTdsSection.
QString TranslateConnectionString(const QString& text);
