// Translation of the program's connection strings (BuildConnectionString) into what the ODBC driver
// needs to reach the server and log in.
//
// The FreeTDS driver's connection string parser cannot carry every value: inside braces it keeps "}}"
// as two characters, and a '}' followed by ';' ends the value, so a password "a};DATABASE=x;" would
// add an attribute. The server's address therefore goes into a data source section (a temporary
// odbc.ini, DataSourceText) with the database where a line of that file can hold it unchanged
// (otherwise the session changes to it once logged in). The login goes through SQLDriverConnect with
// a short connection string (DriverConnectionText) that names that section and carries the
// application name, the user and the password, each in a form every reader of the string takes
// back whole; a user or password that has no such form goes into SQLConnect's own arguments instead.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The application name every login sends, which the server shows for the session (APP_NAME(),
// sys.dm_exec_sessions): "velmira-setup" and the program's version.
QString ApplicationName();

// The ODBC driver name: $VELM_ODBC_DRIVER when set and not empty, otherwise "FreeTDS".
QString OdbcDriverName();

// The section of a FreeTDS configuration file (other than [global]) whose name equals the given one
// without regard to case, as the file writes it; empty when there is none. Files are read in the
// driver's order: $FREETDSCONF, $FREETDS/etc/freetds.conf, ~/.freetds.conf, /etc/freetds/freetds.conf.
QString FindFreeTdsSection(const QString& name);

// Where and as whom to connect, taken apart from a program connection string.
struct ConnectionTarget {
    QString driver;
    QString host;      // host name or address, with "\INSTANCE" when the driver resolves an instance
    int port = 0;      // 0 with an instance or a section
    QString section;   // a FreeTDS configuration section naming the server; host is then empty
    QString database;  // empty: the login's default database
    bool trusted = false;
    QString user;
    QString password;  // null when the text has no password
};

// Splits "Key=Value;Key=Value;" into its entries (keys compared without case, double-quoted and
// apostrophe-quoted values unquoted) and maps them. Server forms: "(local)", "." and "localhost"
// (any case, optionally with \INSTANCE or ,PORT) mean 127.0.0.1; a "tcp:" prefix is dropped;
// "HOST,PORT" gives the port; "HOST\INSTANCE" is passed for the driver to resolve; a plain name for
// which findSection returns a section is used as that section; otherwise the port is 1433. Throws
// DatabaseError, with a message in Russian, for a text that cannot be used: an unclosed quote, a bad
// port, a server name or driver name with characters no data source can hold, a database, login or
// password longer than 128 characters or holding a NUL (the driver would cut it short). Pure apart
// from findSection.
ConnectionTarget ParseConnectionTarget(const QString& text, const QString& driverName,
                                       const std::function<QString(const QString&)>& findSection);
// The same with OdbcDriverName() and FindFreeTdsSection.
ConnectionTarget ParseConnectionTarget(const QString& text);

// True when the database name can stand on a data source line unchanged: not empty, no control
// character, no blank at either end (the file's reader trims them).
bool DatabaseFitsDataSource(const QString& database);

// The odbc.ini text of one data source named dsnName for the target: driver, server (or the
// configuration section), port, protocol version, the database when DatabaseFitsDataSource, and the
// character set. It never holds the login or the password.
QByteArray DataSourceText(const ConnectionTarget& target, const QString& dsnName);

// The connection string for SQLDriverConnect: "DSN=<dsnName>;APP=<ApplicationName()>;" and, for a
// SQL Server login, "UID=<user>;PWD=<password>;". Three readers parse it: the driver manager, the
// FreeTDS driver (whose versions differ on "}}" inside braces) and the driver manager's trace, which
// masks a password only up to the next ';' or ']'. So every value is written as it is when it holds
// no ';' and does not start with '{', inside braces when it holds no '}', and a password also never
// holds ';' or ']'. Null when some value has no such form: the caller then logs in with SQLConnect,
// whose arguments carry any value (without the application name).
QString DriverConnectionText(const ConnectionTarget& target, const QString& dsnName);
