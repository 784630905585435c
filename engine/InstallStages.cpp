// The schema script runner and the reference data loader.
#include "InstallStages.h"

#include "ChunkedLoad.h"
#include "Cp1251.h"
#include "CsvText.h"
#include "DatabaseConnection.h"
#include "DistributionFiles.h"
#include "DistributionRules.h"
#include "NewDatabase.h"
#include "ParameterMarkers.h"
#include "ScriptText.h"

#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <exception>
#include <functional>

#include <optional>
#include <vector>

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

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// A failure of the loader's own checks or of reading a file, carrying its message.
struct LoadFailure {
    QString message;
};

}  // namespace

bool RunSchemaScript(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry) {
    (void)dbMain;  // every batch goes through qry, which is attached to dbMain
    InstallDisplay& display = run.display;
    display.setProgressPosition(ProgressBar::Current, 0);
    run.BeginStage(InstallStage::Schema, InstallText::CreatingObjects);

    // A batch that cannot be run (or a script that cannot be read once open) ends the stage with
    // the SQL error message, and with the details when they are asked for.
    auto batchFailed = [&](const QString& message, const QString& statement) {
        run.ShowError(InstallText::SqlError);
        run.ShowDetails(message + kCrLf + statement);
        return false;
    };

    // A name that would change the script's text is refused before any batch runs.
    const QString& database = run.job.target.database;
    if (const QString problem = DatabaseNameProblem(database); !problem.isEmpty()) {
        run.ShowError(problem);
        return false;
    }
    const DistributionFile found = FindDistributionFile(run.job.programFolder, SchemaScriptName);
    if (!found.error.isEmpty()) {
        run.ShowError(found.error);
        return false;
    }
    const QString& path = found.path;
    QByteArray bytes;
    bool opened = false;
    if (const QString error = ReadDistributionFile(path, bytes, &opened); !error.isEmpty()) {
        if (opened)
            return batchFailed(QStringLiteral("Ошибка при чтении файла \"%1\": %2").arg(path, error), QString());
        run.ShowError(MissingFileMessage(SchemaScriptName));
        return false;
    }
    // A byte no batch can carry, or text that is not in code page 1251, fails the stage before the
    // first batch runs.
    if (const LineProblem problem = ScriptTextProblem(bytes); problem.found())
        return batchFailed(problem.inFile(SchemaScriptName), QString());
    const QString script = cp1251::Decode(bytes);

    display.setProgressMax(ProgressBar::Current, 0);
    display.setProgressMax(ProgressBar::Current, CountSeparators(script));

    const QString text = ReplaceTemplateName(script, TemplateDatabaseName, database);
    int number = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype at = FindSeparator(text, pos);
        if (at < 0) break;  // text after the last separator never runs
        QString statement;
        QElapsedTimer timer;
        timer.start();
        ++number;
        try {
            statement = StatementText(QStringView(text).mid(pos, at - pos));
            pos = at + BatchSeparator.size();
            qry.ExecuteStatement(statement);
        } catch (const std::exception& e) {
            run.events.send(&InstallEvents::batchRun, BatchRun{number, statement, timer.elapsed(), &e});
            return batchFailed(ErrorMessage(e), statement);
        }
        run.events.send(&InstallEvents::batchRun, BatchRun{number, statement, timer.elapsed(), nullptr});
        display.stepProgress(ProgressBar::Current);
        display.processEvents();
        if (display.abortRequested()) return false;
    }
    display.stepProgress(ProgressBar::Main);
    run.events.send(&InstallEvents::stageDone, InstallStage::Schema, number);
    return true;
}

bool LoadReferenceData(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry) {
    InstallDisplay& display = run.display;
    run.BeginStage(InstallStage::Data, InstallText::LoadingTables);
    display.setProgressPosition(ProgressBar::Current, 0);
    display.setProgressMax(ProgressBar::Current, int(ReferenceTables.size()));
    display.repaint();
    // Each row and each chunk is one statement, which stores all its rows or none; XACT_ABORT
    // only makes the session's setting (a script or the server may have changed it) known.
    try {
        qry.ExecuteStatement(QStringLiteral("SET XACT_ABORT ON"));
    } catch (const std::exception&) {
        // Ignored: the loads do not depend on it, and a lost session fails the first table.
    }
    for (const TTbl_data& table : ReferenceTables) {
        if (!LoadReferenceTable(run, dbMain, qry, QString::fromLatin1(table.TableName), table.IdentityInsert))
            return false;
    }
    display.stepProgress(ProgressBar::Main);
    run.events.send(&InstallEvents::stageDone, InstallStage::Data, int(ReferenceTables.size()));
    return true;
}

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

void SetIdentityInsert(DatabaseQuery& qry, const QString& tableName, const QString& mode) {
    try {
        qry.ExecuteStatement(QStringLiteral("SET IDENTITY_INSERT ") + tableName + u' ' + mode);
    } catch (const std::exception&) {
        // Ignored: a listed table without an identity column is loaded without the switch.
    }
}

bool LoadReferenceTable(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry,
                        const QString& tableName, bool identityInsert) {
    InstallDisplay& display = run.display;
    display.setStatusText(InstallText::LoadingTables + u' ' + cp1251::UpperAnsi(tableName));
    run.events.send(&InstallEvents::tableStarted, tableName);
    display.repaint();

    std::optional<DatabaseQuery> statement;
    // Releases the table's statement object and then switches identity insertion off (only when the
    // statement object was made: before that, nothing was switched on).
    auto release = [&]() {
        if (!statement) return;
        statement.reset();
        if (identityInsert) SetIdentityInsert(qry, tableName, QStringLiteral("OFF"));
    };

    CsvRow values;
    bool failed = false;
    QString failure;
    QList<DiagnosticRecord> records;
    QElapsedTimer timer;
    timer.start();
    qint64 currentLine = 0;  // the file's line being checked last, 0 before the first data line
    try {
        const DistributionFile found =
            FindDistributionFile(run.job.programFolder, tableName + QStringLiteral(".csv"));
        if (!found.error.isEmpty()) throw LoadFailure{found.error};
        const QString& path = found.path;
        QByteArray bytes;
        bool opened = false;
        if (const QString error = ReadDistributionFile(path, bytes, &opened); !error.isEmpty())
            throw LoadFailure{(opened ? QStringLiteral("Ошибка при чтении файла \"%1\": %2")
                                      : QStringLiteral("Не удалось открыть файл \"%1\": %2"))
                                  .arg(path, error)};
        const CsvLines lines(std::move(bytes));
        if (lines.count() == 0) throw LoadFailure{QStringLiteral("Файл \"%1\" пуст: нет строки заголовка").arg(path)};
        // Text that is not in code page 1251 is refused before any row of the table is sent.
        if (const LineProblem problem = DataTextProblem(lines); problem.found()) {
            currentLine = problem.line;
            throw LoadFailure{problem.inFile(tableName + QStringLiteral(".csv"))};
        }
        const QString header = lines.text(0);
        const CsvValues headerItems = SplitCsvValues(lines.bytes(0));
        if (headerItems.unclosedQuote) throw LoadFailure{QStringLiteral("Строка 1 (заголовок): кавычка не закрыта")};
        std::vector<FieldType> itemTypes(size_t(headerItems.values.size()));

        statement.emplace(dbMain);
        DatabaseQuery& q = *statement;
        if (identityInsert) SetIdentityInsert(qry, tableName, QStringLiteral("ON"));

        // The probe does no work on the server: its time is the session's round trip.
        const auto probeStart = std::chrono::steady_clock::now();
        q.OpenRowset(ProbeStatement(tableName, header));
        const auto roundTrip =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - probeStart);
        for (int i = 0; i < q.fieldCount(); ++i) {
            if (size_t(i) >= itemTypes.size())
                throw LoadFailure{QStringLiteral("Столбцов в результате проверочного запроса (%1) больше, "
                                                 "чем имён в заголовке (%2)")
                                      .arg(q.fieldCount())
                                      .arg(itemTypes.size())};
            itemTypes[size_t(i)] = q.fieldType(i);
        }
        q.closeRowset();

        q.setParameterizedText(InsertStatement(tableName, header));
        const int paramCount = q.parameterCount();
        for (int i = 0; i < paramCount; ++i) {
            if (size_t(i) >= itemTypes.size())
                throw LoadFailure{QStringLiteral("Параметров вставки (%1) больше, чем имён в заголовке (%2)")
                                      .arg(paramCount)
                                      .arg(itemTypes.size())};
            q.setParameterType(i, itemTypes[size_t(i)]);
        }

        // The columns as the rows are checked against them: one per parameter, as many characters
        // as the probe says each holds.
        TableColumns columns;
        columns.names = ParseParameterMarkers(InsertStatement(tableName, header)).names;
        for (qsizetype i = 0; i < columns.count(); ++i)
            columns.capacity.push_back(size_t(i) < itemTypes.size() ? ColumnCapacity(itemTypes[size_t(i)]) : -1);
        const std::vector<qsizetype> keep = columns.keep();

        // The checks of one line on the client; a failure is thrown as LoadFailure. False for a
        // line that holds no row.
        auto checkLine = [&](qsizetype row) {
            const qsizetype lineNo = row + 1;
            currentLine = lineNo;
            if (const QString problem = DataRowProblem(lines.bytes(row), values, columns, keep); !problem.isEmpty())
                throw LoadFailure{QStringLiteral("Строка ") + QString::number(lineNo) + QStringLiteral(": ") + problem};
            const qsizetype valueCount = values.size();
            if (valueCount == 0) return false;  // an empty line (or blanks only) holds no row
            for (qsizetype i = 0; i < valueCount; ++i) {
                const QStringView v = values.value(i);
                if (v.isEmpty())
                    q.setParameterNull(int(i));
                else
                    q.setParameterValue(int(i), v);
            }
            return true;
        };

        const LoadChunking chunking = LoadChunkingFromEnvironment();
        const bool loaded = chunking.perRow
                                ? SendRowByRow(
                                      run, q, lines.count() - 1, [](qsizetype k) { return k + 1; }, checkLine)
                                : LoadInChunks(run, q, InsertRowsHead(tableName, header), lines.count(), chunking,
                                               roundTrip, checkLine);
        if (!loaded) {
            release();
            run.events.send(&InstallEvents::tableDone, TableLoad{tableName, timer.elapsed(), TableEnd::Stopped});
            return false;
        }
    } catch (const LoadFailure& f) {
        failed = true;
        failure = f.message;
    } catch (const std::exception& e) {
        failed = true;
        failure = ErrorMessage(e);
        records = ErrorRecords(e);
    }

    release();
    TableLoad load{tableName, timer.elapsed(), failed ? TableEnd::Failed : TableEnd::Loaded};
    if (failed) {
        load.failedLine = currentLine;
        for (qsizetype i = 0; i < values.size(); ++i) load.values << ShownValue(values.value(i), values.length(i));
        load.failure = failure;
        load.records = records;
    }
    run.events.send(&InstallEvents::tableDone, load);
    if (!failed) {
        display.stepProgress(ProgressBar::Current);
        return true;
    }
    QString detail = tableName + kCrLf + failure + kCrLf;
    for (const QString& value : load.values) detail += value + kCrLf;
    run.ShowDetails(detail);
    run.ShowError(InstallText::LoadError);
    return false;
}
