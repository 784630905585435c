// The distribution's table list, and its files found without regard to case.
#include "DistributionFiles.h"

#include "InstallTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

const std::array<TTbl_data, 20> ReferenceTables = {{
    {"subj_type", false},
    {"subj_param_type", false},
    {"subj_info_type", false},
    {"subj_agg_type", false},
    {"kl_data", true},
    {"kl_fld", true},
    {"vv5", false},
    {"vv4", false},
    {"vv3", false},
    {"kterr", true},
    {"kopf", true},
    {"kfs", true},
    {"kcprof", false},
    {"kokved", false},
    {"kregpl", true},
    {"form6brief", true},
    {"formokbv", true},
    {"verinfo", true},
    {"verchanges", true},
    {"users", true},
}};

DistributionFile FindDistributionFile(const QString& folder, const QString& name) {
    const QString exact = folder + name;
    if (QFileInfo::exists(exact)) return {exact, {}};
    QStringList matches;
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::System | QDir::Hidden))
        if (entry.compare(name, Qt::CaseInsensitive) == 0) matches << entry;
    if (matches.size() == 1) return {folder + matches.front(), {}};
    if (matches.size() > 1)
        return {{},
                QStringLiteral("Ошибка в дистрибутиве программы установки: файлу \"%1\" соответствуют "
                               "несколько файлов: \"%2\".")
                    .arg(name, matches.join(QStringLiteral("\", \"")))};
    return {exact, {}};
}

QString MissingFileMessage(const QString& name) { return InstallText::ScriptMissingPrefix + u'"' + name + u'"' + u'.'; }
