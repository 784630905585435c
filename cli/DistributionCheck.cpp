// The distribution check: batches of the script, rows of each table file and the lines that fail.
#include "DistributionCheck.h"

#include "Cp1251.h"
#include "CsvText.h"
#include "DistributionFiles.h"
#include "DistributionRules.h"
#include "LoadStatements.h"
#include "ParameterMarkers.h"
#include "ScriptText.h"

#include <QFile>

namespace {

using Report = std::function<void(const QString&)>;

void Print(const Report& out, const QString& text) { out(text); }

// Reads a distribution file by the run's rules; false (with the reason) when it cannot be used.
bool ReadFile(const QString& path, QByteArray& bytes, QString& error) {
    error = ReadDistributionFile(path, bytes);
    return error.isEmpty();
}

// Line numbers for a report: the first few, then how many more.
QString LineList(const QList<qsizetype>& lines) {
    QStringList shown;
    for (qsizetype i = 0; i < lines.size() && i < 5; ++i) shown << QString::number(lines[i]);
    QString text = shown.join(QStringLiteral(", "));
    if (lines.size() > 5) text += QStringLiteral(" и ещё %1").arg(lines.size() - 5);
    return text;
}

// A line of the script that is nothing but the separator's word, in any case and with blanks.
bool IsGoLine(QStringView line) { return line.trimmed().compare(u"GO", Qt::CaseInsensitive) == 0; }

// What a run would do with the script's lines: "GO" lines that are no separator (their line does
// not end in CR LF, so the word goes to the server inside a batch), and whether text after the last
// separator holds more than blanks, comments and such a last "GO".
struct ScriptLines {
    QList<qsizetype> goByLf, goByCr;
    QList<qsizetype> tailStatements;
};

ScriptLines ReadScriptLines(const QString& script, qsizetype tailStart) {
    ScriptLines r;
    const qsizetype n = script.size();
    qsizetype lineNo = 1;
    for (qsizetype start = 0; start < n; ++lineNo) {
        qsizetype end = start;
        while (end < n && script[end] != u'\r' && script[end] != u'\n') ++end;
        const QStringView line = QStringView(script).mid(start, end - start);
        qsizetype next = end;
        const bool crlf = end + 1 < n && script[end] == u'\r' && script[end + 1] == u'\n';
        if (crlf)
            next += 2;
        else if (end < n)
            next += 1;
        if (IsGoLine(line) && !(crlf && line == u"GO")) {
            if (end < n && script[end] == u'\n')
                r.goByLf << lineNo;
            else if (end < n)
                r.goByCr << lineNo;
        }
        // The tail starts right after a separator, so a line lies wholly before it or wholly in it.
        if (start >= tailStart) {
            const QStringView t = line.trimmed();
            if (!t.isEmpty() && !t.startsWith(u"--") && !IsGoLine(t)) r.tailStatements << lineNo;
        }
        start = next;
    }
    return r;
}

bool CheckScript(const QString& folder, const Report& out, QString& script) {
    const DistributionFile found = FindDistributionFile(folder, SchemaScriptName);
    if (!found.error.isEmpty()) {
        Print(out, QStringLiteral("%1: ОШИБКА: %2\n").arg(SchemaScriptName, found.error));
        return false;
    }
    QByteArray bytes;
    QString error;
    if (!ReadFile(found.path, bytes, error)) {
        Print(out, QStringLiteral("%1: ОШИБКА: не удалось прочитать (%2)\n").arg(SchemaScriptName, error));
        return false;
    }
    script = cp1251::Decode(bytes);
    const ScriptBatches split = SplitBatches(script);
    bool ok = true;
    Print(out, QStringLiteral("%1: пакетов: %2\n").arg(SchemaScriptName).arg(split.batches.size()));
    if (const LineProblem problem = ScriptTextProblem(bytes); problem.found()) {
        Print(out, QStringLiteral("  ОШИБКА: ") + problem.inFile(SchemaScriptName) +
                       QStringLiteral(" Сценарий не выполнится.\n"));
        ok = false;
    }
    for (qsizetype i = 0; i < split.batches.size(); ++i) {
        if (split.batches[i].isEmpty()) {
            Print(out, QStringLiteral("  ОШИБКА: пакет %1 пуст, он не выполнится\n").arg(i + 1));
            ok = false;
        }
    }
    const ScriptLines lines = ReadScriptLines(script, script.size() - split.tail.size());
    if (split.batches.isEmpty() && !(lines.goByLf.isEmpty() && lines.goByCr.isEmpty())) {
        Print(out, QStringLiteral("  ОШИБКА: нет ни одного разделителя пакетов \"GO\" с концом строки CR LF: "
                                  "ни один пакет не выполнится\n"));
        ok = false;
    }
    const auto reportGo = [&](const QList<qsizetype>& at, const char* ending) {
        if (at.isEmpty()) return;
        Print(out, QStringLiteral("  ОШИБКА: строки \"GO\" с концом строки %1 вместо CR LF не разделяют пакеты, "
                                  "слово уйдёт на сервер внутри пакета (строк: %2; строки %3)\n")
                       .arg(QLatin1String(ending))
                       .arg(at.size())
                       .arg(LineList(at)));
        ok = false;
    };
    reportGo(lines.goByLf, "LF");
    reportGo(lines.goByCr, "CR");
    if (!lines.tailStatements.isEmpty()) {
        Print(out, QStringLiteral("  ОШИБКА: текст после последнего разделителя не выполнится (строки %1)\n")
                       .arg(LineList(lines.tailStatements)));
        ok = false;
    } else if (!split.tail.trimmed().isEmpty()) {
        Print(out, QStringLiteral("  внимание: текст после последнего разделителя не выполнится (%1 симв.)\n")
                       .arg(split.tail.size()));
    }
    return ok;
}

bool CheckTable(const QString& folder, const QString& table, const QString& script, const Report& out) {
    const DistributionFile found = FindDistributionFile(folder, table + QStringLiteral(".csv"));
    if (!found.error.isEmpty()) {
        Print(out, QStringLiteral("%1.csv: ОШИБКА: %2\n").arg(table, found.error));
        return false;
    }
    QByteArray bytes;
    QString error;
    if (!ReadFile(found.path, bytes, error)) {
        Print(out, QStringLiteral("%1.csv: ОШИБКА: не удалось прочитать (%2)\n").arg(table, error));
        return false;
    }
    const CsvLines lines(std::move(bytes));
    if (lines.count() == 0) {
        Print(out, QStringLiteral("%1.csv: ОШИБКА: файл пуст, нет строки заголовка\n").arg(table));
        return false;
    }
    // The run refuses such a file before any of its rows: so is it reported, at that line.
    if (const LineProblem problem = DataTextProblem(lines); problem.found()) {
        Print(out, table + QStringLiteral(".csv: ОШИБКА: строка ") + QString::number(problem.line) +
                       QStringLiteral(": ") + problem.what + u'\n');
        return false;
    }
    const CsvValues header = SplitCsvValues(lines.bytes(0));
    if (header.unclosedQuote) {
        Print(out, QStringLiteral("%1.csv: ОШИБКА: строка 1 (заголовок): кавычка не закрыта\n").arg(table));
        return false;
    }
    // The loader gives the insert one parameter per marker; rows are measured against that, and
    // each value against what its column holds as base.sql declares it.
    TableColumns columns;
    columns.names = ParseParameterMarkers(InsertStatement(table, lines.text(0))).names;
    columns.capacity = DeclaredCapacities(script, table, columns.names);
    const std::vector<qsizetype> keep = columns.keep();
    QString problems;
    qsizetype rows = 0, failing = 0;
    CsvRow values;
    for (qsizetype i = 1; i < lines.count(); ++i) {
        const QString why = DataRowProblem(lines.bytes(i), values, columns, keep);
        if (why.isEmpty()) {
            rows += values.isEmpty() ? 0 : 1;
        } else {
            ++failing;
            problems +=
                QStringLiteral("  ОШИБКА: строка ") + QString::number(i + 1) + QStringLiteral(": ") + why + u'\n';
        }
    }
    Print(out, QStringLiteral("%1.csv: столбцов: %2, строк: %3%4\n")
                   .arg(table)
                   .arg(columns.count())
                   .arg(rows)
                   .arg(failing ? QStringLiteral(", с ошибками: %1").arg(failing) : QString()));
    Print(out, problems);
    return failing == 0;
}

}  // namespace

bool CheckDistribution(const QString& folder, const std::function<void(const QString&)>& out) {
    Print(out, QStringLiteral("Дистрибутив: %1\n").arg(folder));
    QString script;
    bool ok = CheckScript(folder, out, script);
    for (const TTbl_data& t : ReferenceTables)
        ok = CheckTable(folder, QString::fromLatin1(t.TableName), script, out) && ok;
    Print(out, ok ? QStringLiteral("Ошибок не найдено.\n") : QStringLiteral("Найдены ошибки.\n"));
    return ok;
}

bool CheckDistribution(const QString& folder, std::FILE* out) {
    const bool ok = CheckDistribution(folder, [out](const QString& text) {
        const QByteArray bytes = text.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    });
    std::fflush(out);
    return ok;
}
