// The data type of a result column, as the driver describes it, and of a parameter, which takes it
// over unchanged.
#pragma once

#include <QString>

struct FieldType {
    // The ODBC SQL type (SQL_INTEGER, SQL_DECIMAL, SQL_WVARCHAR, SQL_TYPE_TIMESTAMP, ...).
    // The default is a text parameter of unknown length, which the server converts itself.
    short sqlType = -9;  // SQL_WVARCHAR
    // Characters for text types, precision for numbers, characters of the literal for dates.
    // 0 for text types means no limit (MAX).
    qulonglong columnSize = 0;
    // Scale of decimal types, digits of the fraction of seconds for date and time types.
    short decimalDigits = 0;
    bool nullable = true;
    // The server's type name when the driver reports it ("int", "money", "datetime", ...),
    // lower-cased; empty when unknown.
    QString typeName;

    // A readable name for messages: "int", "decimal(10,2)", "varchar(40)", "datetime", ...
    QString displayName() const;
};
