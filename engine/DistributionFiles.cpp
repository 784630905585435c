// Distribution files found without regard to case, and bytes no batch or value can carry.
#include "DistributionFiles.h"

#include "InstallStages.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

constexpr char kUndefinedByte = char(0x98);  // the one byte code page 1251 leaves undefined

}  // namespace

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

QString ScriptBytesProblem(QByteArrayView bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char b = bytes[i];
        if (b != '\0' && b != kUndefinedByte) continue;
        const qsizetype line = QByteArrayView(bytes.data(), i).count('\n') + 1;
        return b == '\0' ? QStringLiteral("Файл %1, строка %2: байт 0x00 (NUL), на нём текст пакета оборвался бы.")
                               .arg(SchemaScriptName)
                               .arg(line)
                         : QStringLiteral("Файл %1, строка %2: байт 0x98, которому в кодовой странице 1251 не "
                                          "соответствует ни один символ.")
                               .arg(SchemaScriptName)
                               .arg(line);
    }
    return {};
}

QString DataLineProblem(QByteArrayView line) {
    if (!line.contains(kUndefinedByte)) return {};
    return QStringLiteral("байт 0x98, которому в кодовой странице 1251 не соответствует ни один символ");
}
