// The reference data loader's chunks: their size, and what happens to a chunk the server refuses.
#include "ChunkedLoad.h"

#include "DatabaseConnection.h"
#include "InstallContext.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <vector>

namespace {

constexpr int kMaxChunkRows = 1000;

}  // namespace

LoadChunking LoadChunkingFromEnvironment() {
    const QByteArray text = qgetenv("VELM_LOAD_CHUNK");
    LoadChunking c;
    if (text == "row") {
        c.perRow = true;
        return c;
    }
    bool ok = false;
    const int n = text.toInt(&ok);
    if (ok && n >= 1 && n <= kMaxChunkRows) c.fixedRows = n;
    return c;
}

int NextChunkRows(int rows, std::chrono::microseconds took, std::chrono::microseconds roundTrip, int most) {
    rows = qMax(rows, 1);
    const int grown = int(qMin<qint64>(qint64(rows) * 4, most));
    const qint64 work = (took - roundTrip).count();
    if (work <= 0) return qMax(1, grown);
    const double perRow = double(work) / double(rows);
    const double fit = double(std::chrono::microseconds(kChunkRowsTime).count()) / perRow;
    if (fit >= double(grown)) return qMax(1, grown);
    // Rows that took up to twice the time keep their size: one slow chunk (the machine or the
    // network busy for a moment) is not worth the statements that smaller chunks send.
    if (fit * 2 >= double(rows)) return qMin(rows, qMax(1, most));
    return qBound(1, int(fit), qMax(1, most));
}

bool SendRowByRow(const InstallContext& run, DatabaseQuery& q, qsizetype count,
                  const std::function<qsizetype(qsizetype)>& rowAt, const std::function<bool(qsizetype)>& checkLine) {
    for (qsizetype k = 0; k < count; ++k) {
        run.display.processEvents();
        if (run.display.abortRequested()) return false;
        if (!checkLine(rowAt(k))) continue;
        q.ExecuteParameterized();
        run.events.send(&InstallEvents::rowsStored, qint64(1));
    }
    return true;
}

bool LoadInChunks(const InstallContext& run, DatabaseQuery& q, const QString& head, qsizetype lineCount,
                  const LoadChunking& chunking, std::chrono::microseconds roundTrip,
                  const std::function<bool(qsizetype)>& checkLine) {
    const int most = q.parameterRowLimit(chunking.fixedRows ? chunking.fixedRows : kMaxChunkRows);
    // The first chunk takes the most rows: most tables are one chunk, sent in one request.
    int size = most;
    std::vector<qsizetype> chunk;
    chunk.reserve(size_t(most));

    // Sends the chunk; false on a stop while its rows are sent again.
    auto send = [&]() {
        if (chunk.empty()) return true;
        const auto start = std::chrono::steady_clock::now();
        try {
            q.ExecuteParameterRows(head);
        } catch (const DatabaseError&) {
            q.clearParameterRows();
            if (q.connectionLost()) {
                checkLine(chunk.front());  // the values shown are those of the first row not stored
                throw;
            }
            std::vector<qsizetype> rows;
            rows.swap(chunk);
            return SendRowByRow(
                run, q, qsizetype(rows.size()), [&](qsizetype k) { return rows[size_t(k)]; }, checkLine);
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        run.events.send(&InstallEvents::rowsStored, qint64(chunk.size()));
        if (!chunking.fixedRows) size = NextChunkRows(int(chunk.size()), took, roundTrip, most);
        chunk.clear();
        return true;
    };

    for (qsizetype row = 1; row < lineCount; ++row) {
        if (chunk.empty()) {
            run.display.processEvents();
            if (run.display.abortRequested()) return false;
        }
        bool hasRow = false;
        try {
            hasRow = checkLine(row);
            if (hasRow) q.addParameterRow();
        } catch (...) {
            // The rows before the refused line go first (a server error among them comes first),
            // then the refusal itself, made again so that the line's values are the ones shown.
            const std::exception_ptr refusal = std::current_exception();
            if (!send()) return false;
            if (checkLine(row)) q.addParameterRow();
            std::rethrow_exception(refusal);
        }
        if (!hasRow) continue;
        chunk.push_back(row);
        if (int(chunk.size()) >= size && !send()) return false;
    }
    return send();
}
