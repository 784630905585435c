// Finding the distribution's files (their rules: DistributionRules.h).
#pragma once

#include <QByteArrayView>
#include <QString>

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
