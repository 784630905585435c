// The data stage: the batch of probes and the identity switches of the whole stage, and one table's
// load.
#include "ReferenceData.h"

#include "ChunkedLoad.h"
#include "Cp1251.h"
#include "CsvText.h"
#include "DatabaseConnection.h"
#include "DistributionFiles.h"
#include "DistributionRules.h"
#include "InstallTexts.h"
#include "LoadStatements.h"
#include "ParameterMarkers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>

#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// A failure of the loader's own checks or of reading a file, carrying its message.
struct LoadFailure {
    QString message;
};

// What the data stage learns of all its tables in one request before the first, and the table
// whose identity insertion is still on between tables.
struct DataStageState {
    struct Probe {
        QString header;                // the file's header line the columns were asked for with
        std::vector<FieldType> types;  // what the table's probe gives for it
    };
    QHash<QString, Probe> probes;  // by table; a table missing here is probed on its own
    std::chrono::microseconds roundTrip{0};
    QString identityOn;  // switched on and not yet off; the switch-off goes with the next request
};

// Sends the switch-off the state holds, if any; errors are ignored as SetIdentityInsert's are.
void SwitchIdentityOff(DatabaseQuery& qry, DataStageState& stage) {
    if (stage.identityOn.isEmpty()) return;
    const QString table = std::exchange(stage.identityOn, QString());
    SetIdentityInsert(qry, table, QStringLiteral("OFF"));
}

// Switches identity insertion on for the table: in one batch with the switch-off of the table left
// on before it, which must come first (one table at a time may have it on). When that batch is
// refused the two go again one by one, so that one refused does not keep the other from running.
// False when the server refused the switch-on (ignored as SetIdentityInsert ignores it).
bool SwitchIdentityOn(DatabaseQuery& qry, DataStageState* stage, const QString& tableName) {
    if (stage && !stage->identityOn.isEmpty()) {
        try {
            qry.ExecuteStatement(IdentityStatement(stage->identityOn, QStringLiteral("OFF")) + kCrLf +
                                 IdentityStatement(tableName, QStringLiteral("ON")));
            stage->identityOn.clear();
            return true;
        } catch (const std::exception&) {
            SwitchIdentityOff(qry, *stage);
        }
    }
    try {
        qry.ExecuteStatement(IdentityStatement(tableName, QStringLiteral("ON")));
        return true;
    } catch (const std::exception&) {
        return false;  // a listed table without an identity column is loaded without the switch
    }
}

// A header that can go into a batch of probes beside others: names (a letter or '_', then letters,
// digits, '_') separated by commas, with blanks around them only, so that each probe is one
// statement with one result, whatever the names.
bool PlainHeader(QByteArrayView header) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    qsizetype at = 0;
    for (;;) {
        while (at < header.size() && blank(header[at])) ++at;
        if (at == header.size() || !letter(header[at])) return false;
        while (at < header.size() && (letter(header[at]) || (header[at] >= '0' && header[at] <= '9'))) ++at;
        while (at < header.size() && blank(header[at])) ++at;
        if (at == header.size()) return true;
        if (header[at++] != ',') return false;
    }
}

// The first bytes (up to `most`) of a regular file; empty for anything else (a pipe or a device is
// never opened: that could wait, or take what the table's own read should get) or an error.
QByteArray RegularFileStart(const QString& path, qsizetype most) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(most);
        const ssize_t n = ::read(fd, bytes.data(), size_t(most));
        bytes.resize(n > 0 ? qsizetype(n) : 0);
    }
    ::close(fd);
    return bytes;
}

// The header lines of the tables' files (the first line, read up to its line break), for the
// tables whose file can be read and whose header is plain.
std::vector<std::pair<QString, QString>> PlainHeaders(const QString& programFolder) {
    std::vector<std::pair<QString, QString>> headers;
    for (const TTbl_data& table : ReferenceTables) {
        const QString name = QString::fromLatin1(table.TableName);
        const DistributionFile found = FindDistributionFile(programFolder, name + QStringLiteral(".csv"));
        if (!found.error.isEmpty()) continue;
        const QByteArray start = RegularFileStart(found.path, 4096);
        qsizetype end = 0;
        while (end < start.size() && start[end] != '\r' && start[end] != '\n' && start[end] != '\0') ++end;
        if (end == start.size()) continue;  // no line break in the first bytes: probed on its own
        const QByteArrayView header(start.constData(), end);
        if (PlainHeader(header)) headers.emplace_back(name, QString::fromLatin1(header));
    }
    return headers;
}

// Sends `first` (a statement without results) and, in the same batch, the probes of every table
// whose header is plain, and keeps the columns they give. A refused probe ends the batch: the tables
// from it on are probed on their own at their turn, which gives their error as it always has.
// Nothing is raised. True when the batch ran to its end (`first` then ran too).
bool ProbeReferenceTables(const InstallContext& run, DatabaseQuery& qry, const QString& first, DataStageState& stage) {
    const std::vector<std::pair<QString, QString>> headers = PlainHeaders(run.job.programFolder);
    QString batch = first + kCrLf;
    for (const auto& [table, header] : headers) batch += ProbeStatement(table, header) + kCrLf;
    std::vector<std::vector<FieldType>> results;
    const auto start = std::chrono::steady_clock::now();
    try {
        results = qry.ResultColumnTypes(batch);
    } catch (const std::exception&) {
        return false;
    }
    // The probes do no work on the server: the batch's time is the session's round trip.
    stage.roundTrip = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    for (size_t i = 0; i < results.size() && i < headers.size(); ++i)
        stage.probes.insert(headers[i].first, {headers[i].second, std::move(results[i])});
    return results.size() == headers.size();
}

bool LoadTable(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry, const QString& tableName,
               bool identityInsert, DataStageState* stage);

}  // namespace

bool LoadReferenceData(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry) {
    InstallDisplay& display = run.display;
    run.BeginStage(InstallStage::Data, InstallText::LoadingTables);
    display.setProgressPosition(ProgressBar::Current, 0);
    display.setProgressMax(ProgressBar::Current, int(ReferenceTables.size()));
    display.repaint();
    // Each row and each chunk is one statement, which stores all its rows or none; XACT_ABORT
    // only makes the session's setting (a script or the server may have changed it) known. It goes
    // with the columns of all tables, asked for in one request; and a table's identity switch-off
    // goes with the next table's switch-on: fewer requests, which count on a distant server.
    const QString xactAbort = QStringLiteral("SET XACT_ABORT ON");
    DataStageState stage;
    if (!ProbeReferenceTables(run, qry, xactAbort, stage)) {
        // The batch stopped early (perhaps before its first statement): that one goes on its own.
        try {
            qry.ExecuteStatement(xactAbort);
        } catch (const std::exception&) {
            // Ignored: the loads do not depend on it, and a lost session fails the first table.
        }
    }
    for (const TTbl_data& table : ReferenceTables) {
        if (!LoadTable(run, dbMain, qry, QString::fromLatin1(table.TableName), table.IdentityInsert, &stage))
            return false;
    }
    SwitchIdentityOff(qry, stage);
    display.stepProgress(ProgressBar::Main);
    run.events.send(&InstallEvents::stageDone, InstallStage::Data, int(ReferenceTables.size()));
    return true;
}

bool LoadReferenceTable(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry,
                        const QString& tableName, bool identityInsert) {
    return LoadTable(run, dbMain, qry, tableName, identityInsert, nullptr);
}

namespace {

// LoadReferenceTable within the data stage (stage set): the table's columns may be known from the
// stage's probes, and the identity switch-off of a table loaded in full waits in the stage for the
// next request that switches one on, or the stage's end. Without a stage, the table sends its own
// probe and switches. On a failure or a stop the switch-off (this table's or one left waiting) is
// sent before the messages, as it always was.
bool LoadTable(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry, const QString& tableName,
               bool identityInsert, DataStageState* stage) {
    InstallDisplay& display = run.display;
    display.setStatusText(InstallText::LoadingTables + u' ' + cp1251::UpperAnsi(tableName));
    run.events.send(&InstallEvents::tableStarted, tableName);
    display.repaint();

    std::optional<DatabaseQuery> statement;
    bool switchedOn = false;  // the server took this table's switch-on
    // Releases the table's statement object and then switches identity insertion off (only when the
    // statement object was made: before that, nothing was switched on). After a whole table the
    // switch-off of a switch the server took may wait in the stage.
    auto release = [&](bool loadedInFull) {
        if (statement) {
            statement.reset();
            if (identityInsert && stage && switchedOn && loadedInFull)
                stage->identityOn = tableName;
            else if (identityInsert)
                SetIdentityInsert(qry, tableName, QStringLiteral("OFF"));
        }
        if (stage && !loadedInFull) SwitchIdentityOff(qry, *stage);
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
        if (identityInsert) switchedOn = SwitchIdentityOn(qry, stage, tableName);

        std::vector<FieldType> probed;
        std::chrono::microseconds roundTrip{0};
        const DataStageState::Probe* known = nullptr;
        if (stage)
            if (const auto it = stage->probes.constFind(tableName); it != stage->probes.cend() && it->header == header)
                known = &*it;
        if (known) {
            probed = known->types;
            roundTrip = stage->roundTrip;
        } else {
            // The probe does no work on the server: its time is the session's round trip.
            const auto probeStart = std::chrono::steady_clock::now();
            q.OpenRowset(ProbeStatement(tableName, header));
            roundTrip =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - probeStart);
            for (int i = 0; i < q.fieldCount(); ++i) probed.push_back(q.fieldType(i));
            q.closeRowset();
        }
        for (size_t i = 0; i < probed.size(); ++i) {
            if (i >= itemTypes.size())
                throw LoadFailure{QStringLiteral("Столбцов в результате проверочного запроса (%1) больше, "
                                                 "чем имён в заголовке (%2)")
                                      .arg(probed.size())
                                      .arg(itemTypes.size())};
            itemTypes[i] = probed[i];
        }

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
            release(false);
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

    release(!failed);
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

}  // namespace
