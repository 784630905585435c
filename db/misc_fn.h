// Connection strings: the one function that composes them from the server page's parameters.
#pragma once

#include <QString>

// Returns the connection string for a server, a database and a login:
// "Provider=SQLOLEDB.1;Data Source=<SERVER>;Initial Catalog=<database>;" followed by
// "Integrated Security=SSPI;Persist Security Info=False;" for Windows authentication, or by
// "Persist Security Info=True;User ID=<user>;" and (when includePassword) "Password=<password>;".
// The server is upper-cased (Latin and Cyrillic), nothing is trimmed. A value that contains ';' or
// begins with a double quote, an apostrophe or a blank is enclosed in double quotes with inner double
// quotes doubled, so that no value can add an attribute; every other value is written unchanged.
// Has no side effects and cannot fail.
QString BuildConnectionString(const QString& server, const QString& database, bool useWindowsAuth,
                              const QString& userName, const QString& password, bool includePassword = true);
