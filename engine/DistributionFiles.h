// The distribution: the names of its files, the twenty reference tables in load order, and
// finding its files in a folder (the rules the files must meet: DistributionRules.h).
#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>

// The schema script's file name and the database name it is written against.
inline const QString SchemaScriptName = QStringLiteral("base.sql");
inline const QString TemplateDatabaseName = QStringLiteral("VelmVUS2");

// One reference table: its name (also the base name of its .csv file) and whether its load is
// enclosed in SET IDENTITY_INSERT ON/OFF.
struct TTbl_data {
    const char* TableName;
    bool IdentityInsert;
};

// The twenty reference tables in load order.
extern const std::array<TTbl_data, 20> ReferenceTables;

// Where a distribution file is: folder + name when that exists; otherwise the one file of the folder
// whose name equals it without regard to case (files copied from Windows media often have upper-case
// names such as BASE.SQL); otherwise folder + name, which does not exist. With two or more files
// matching without regard to case, error names them and path is empty.
struct DistributionFile {
    QString path;
    QString error;
};
DistributionFile FindDistributionFile(const QString& folder, const QString& name);

// The text "не найден файл" message of a distribution file that is missing or cannot be opened.
QString MissingFileMessage(const QString& name);
