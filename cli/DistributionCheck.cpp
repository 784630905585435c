// The distribution check: batches of the script, rows of each table file and the lines that fail.
#include "DistributionCheck.h"

#include "Cp1251.h"
#include "CsvText.h"
#include "InstallStages.h"
#include "ParameterMarkers.h"
#include "ScriptText.h"

#include <QFile>

namespace {

void Print(std::FILE* out, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
}

// Reads a whole file; false (with the reason) when it cannot be opened or read.
bool ReadFile(const QString& path, QByteArray& bytes, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return false;
    }
    return true;
}

bool CheckScript(const QString& folder, std::FILE* out) {
    const QString path = folder + SchemaScriptName;
    QByteArray bytes;
    QString error;
    if (!ReadFile(path, bytes, error)) {
        Print(out, QStringLiteral("%1: ОШИБКА: не удалось прочитать (%2)\n").arg(SchemaScriptName, error));
        return false;
    }
    const ScriptBatches split = SplitBatches(cp1251::Decode(bytes));
    bool ok = true;
    Print(out, QStringLiteral("%1: пакетов: %2\n").arg(SchemaScriptName).arg(split.batches.size()));
    for (qsizetype i = 0; i < split.batches.size(); ++i) {
        if (split.batches[i].isEmpty()) {
            Print(out, QStringLiteral("  ОШИБКА: пакет %1 пуст, он не выполнится\n").arg(i + 1));
            ok = false;
        }
    }
    if (!split.tail.trimmed().isEmpty())
        Print(out, QStringLiteral("  внимание: текст после последнего разделителя не выполнится (%1 симв.)\n")
                       .arg(split.tail.size()));
    return ok;
}

bool CheckTable(const QString& folder, const QString& table, std::FILE* out) {
    const QString path = folder + table + QStringLiteral(".csv");
    QByteArray bytes;
    QString error;
    if (!ReadFile(path, bytes, error)) {
        Print(out, QStringLiteral("%1.csv: ОШИБКА: не удалось прочитать (%2)\n").arg(table, error));
        return false;
    }
    const CsvLines lines(std::move(bytes));
    if (lines.count() == 0) {
        Print(out, QStringLiteral("%1.csv: ОШИБКА: файл пуст, нет строки заголовка\n").arg(table));
        return false;
    }
    const CsvValues header = SplitCsvValues(lines.bytes(0));
    if (header.unclosedQuote) {
        Print(out, QStringLiteral("%1.csv: ОШИБКА: строка 1 (заголовок): кавычка не закрыта\n").arg(table));
        return false;
    }
    // The loader gives the insert one parameter per marker; rows are measured against that.
    const qsizetype columns = ParseParameterMarkers(InsertStatement(table, lines.text(0))).names.size();
    QString problems;
    qsizetype rows = 0, failing = 0;
    CsvRow values;
    for (qsizetype i = 1; i < lines.count(); ++i) {
        SplitCsvValuesInto(lines.bytes(i), values);
        const qsizetype n = values.size();
        QString why;
        if (values.unclosedQuote) why = QStringLiteral("кавычка не закрыта");
        else if (n == 0) continue;
        else if (n > columns) why = QStringLiteral("значений %1 больше, чем столбцов %2").arg(n).arg(columns);
        else if (n < columns) why = QStringLiteral("значений %1 меньше, чем столбцов %2").arg(n).arg(columns);
        if (why.isEmpty()) {
            ++rows;
        } else {
            ++failing;
            problems += QStringLiteral("  ОШИБКА: строка %1: %2\n").arg(i + 1).arg(why);
        }
    }
    Print(out, QStringLiteral("%1.csv: столбцов: %2, строк: %3%4\n")
                   .arg(table)
                   .arg(columns)
                   .arg(rows)
                   .arg(failing ? QStringLiteral(", с ошибками: %1").arg(failing) : QString()));
    Print(out, problems);
    return failing == 0;
}

}  // namespace

bool CheckDistribution(const QString& folder, std::FILE* out) {
    Print(out, QStringLiteral("Дистрибутив: %1\n").arg(folder));
    bool ok = CheckScript(folder, out);
    for (const TTbl_data& t : ReferenceTables)
        ok = CheckTable(folder, QString::fromLatin1(t.TableName), out) && ok;
    Print(out, ok ? QStringLiteral("Ошибок не найдено.\n") : QStringLiteral("Найдены ошибки.\n"));
    std::fflush(out);
    return ok;
}
