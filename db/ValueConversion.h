// Strict conversion of a parameter's text value to its type, done before the value reaches the
// driver (which converts loosely and would store wrong data).
#pragma once

#include "FieldType.h"

#include <QString>

// A value converted to the C form it is bound in.
struct ConvertedValue {
    enum class Kind { Integer, Bit, Float, Decimal, Date, Timestamp, Text };
    Kind kind = Kind::Text;
    qlonglong integer = 0;                 // Integer; Bit as 0 or 1
    double real = 0;                       // Float
    QString text;                          // Text as given; Decimal as exact text "-123.45" rounded to the scale
    int year = 0, month = 0, day = 0;      // Date, Timestamp
    int hour = 0, minute = 0, second = 0;  // Timestamp
    quint32 fraction = 0;                  // Timestamp: nanoseconds
};

// The form a parameter of this type is converted to and bound in.
ConvertedValue::Kind BindKind(const FieldType& type);

// True for date and datetime2, whose range starts at year 1 (datetime and smalldatetime start in
// 1753 and 1900).
bool HoldsDatesBefore1753(const FieldType& type);

// Converts a text value to the parameter's type, or throws DatabaseError (SQLSTATE 22018 for a
// value of the wrong form, 22003 for a number out of range, 22008 for a date out of range, 22001
// for text longer than the column) whose message names the value, its column (when given) and the type. Accepted forms:
// integers: optional sign and digits, within the type's range; decimal, numeric, money: optional
// sign, digits with at most one '.', at most the precision's integer digits, extra fraction digits
// rounded half away from zero; float, real: a decimal number with optional exponent, finite and
// within range; bit: 0, 1, true, false in any case; date: YYYY-MM-DD, YYYYMMDD, DD.MM.YYYY;
// date-time types: those, or "YYYY-MM-DD hh:mm[:ss[.fff]]" (also with 'T' for the blank; up to 7
// fraction digits for datetime2) or "DD.MM.YYYY hh:mm[:ss]"; only real calendar dates and times
// within the type's range; text types: as they are, refused when longer than the column.
ConvertedValue ConvertParameterValue(const QString& value, const FieldType& type, const QString& column = QString());
