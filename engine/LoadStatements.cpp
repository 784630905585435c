// The data stage's statements.
#include "LoadStatements.h"

#include "DatabaseConnection.h"

QString ProbeStatement(const QString& tableName, const QString& headerLine) {
    return QStringLiteral("SELECT ") + headerLine + QStringLiteral(" FROM ") + tableName + QStringLiteral(" WHERE 1=0");
}

QString InsertRowsHead(const QString& tableName, const QString& headerLine) {
    return QStringLiteral("INSERT INTO ") + tableName + QStringLiteral(" (") + headerLine + QStringLiteral(") VALUES ");
}

QString InsertStatement(const QString& tableName, const QString& headerLine) {
    QString markers = headerLine;
    markers.replace(u',', QStringLiteral(",:"));
    return QStringLiteral("INSERT INTO ") + tableName + QStringLiteral(" (") + headerLine +
           QStringLiteral(") SELECT :") + markers;
}

QString IdentityStatement(const QString& tableName, const QString& mode) {
    return QStringLiteral("SET IDENTITY_INSERT ") + tableName + u' ' + mode;
}

void SetIdentityInsert(DatabaseQuery& qry, const QString& tableName, const QString& mode) {
    try {
        qry.ExecuteStatement(IdentityStatement(tableName, mode));
    } catch (const std::exception&) {
        // Ignored: a listed table without an identity column is loaded without the switch.
    }
}
