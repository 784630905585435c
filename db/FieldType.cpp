#include "FieldType.h"

#include <sql.h>
#include <sqlext.h>

QString FieldType::displayName() const {
    QString base = typeName;
    // The driver names a smalldatetime column "datetime"; its size tells them apart.
    if ((sqlType == SQL_TYPE_TIMESTAMP || sqlType == SQL_TIMESTAMP) && columnSize == 16 && decimalDigits == 0)
        base = QStringLiteral("smalldatetime");
    if (base.isEmpty()) {
        switch (sqlType) {
        case SQL_TINYINT: base = QStringLiteral("tinyint"); break;
        case SQL_SMALLINT: base = QStringLiteral("smallint"); break;
        case SQL_INTEGER: base = QStringLiteral("int"); break;
        case SQL_BIGINT: base = QStringLiteral("bigint"); break;
        case SQL_BIT: base = QStringLiteral("bit"); break;
        case SQL_DECIMAL: base = QStringLiteral("decimal"); break;
        case SQL_NUMERIC: base = QStringLiteral("numeric"); break;
        case SQL_REAL: base = QStringLiteral("real"); break;
        case SQL_FLOAT:
        case SQL_DOUBLE: base = QStringLiteral("float"); break;
        case SQL_TYPE_DATE:
        case SQL_DATE: base = QStringLiteral("date"); break;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            base = columnSize == 16 && decimalDigits == 0   ? QStringLiteral("smalldatetime")
                   : columnSize == 23 && decimalDigits == 3 ? QStringLiteral("datetime")
                                                            : QStringLiteral("datetime2");
            break;
        case SQL_CHAR: base = QStringLiteral("char"); break;
        case SQL_VARCHAR: base = QStringLiteral("varchar"); break;
        case SQL_LONGVARCHAR: base = QStringLiteral("text"); break;
        case SQL_WCHAR: base = QStringLiteral("nchar"); break;
        case SQL_WVARCHAR: base = QStringLiteral("nvarchar"); break;
        case SQL_WLONGVARCHAR: base = QStringLiteral("ntext"); break;
        default: base = QStringLiteral("type %1").arg(sqlType); break;
        }
    }
    switch (sqlType) {
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        if (base == QLatin1String("decimal") || base == QLatin1String("numeric"))
            return QStringLiteral("%1(%2,%3)").arg(base).arg(columnSize).arg(decimalDigits);
        return base;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        if (base.contains(QLatin1Char('('))) return base;
        return columnSize == 0 || columnSize >= (qulonglong(1) << 30)
                   ? base + QLatin1String("(max)")
                   : QStringLiteral("%1(%2)").arg(base).arg(columnSize);
    default: return base;
    }
}
