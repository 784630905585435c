// How the reference data loader sends the rows of a table: one execution per row, or chunks of
// rows, each chunk one INSERT of several rows that stores all of them or none.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

class DatabaseQuery;
class QString;
struct InstallContext;

// The way chosen by VELM_LOAD_CHUNK: "row" for one execution per row, a number from 1 to 1000 for
// chunks of that many rows (fewer when one statement cannot take them); unset (or anything else),
// chunks sized by the time their rows take. Tests and benchmarks compare the ways on the same files.
struct LoadChunking {
    bool perRow = false;
    int fixedRows = 0;  // 0: sized by time
};
LoadChunking LoadChunkingFromEnvironment();

// A chunk's rows should take about this long on the server, so that the window and Cancel answer
// between chunks.
inline constexpr std::chrono::milliseconds kChunkRowsTime{50};

// The rows of the next chunk, from the last one: `rows` rows that took `took` in all, on a session
// whose round trip takes `roundTrip`. Every chunk pays the round trip whatever its size, so only
// the rest is the rows' own time: the next chunk takes as many rows as fit kChunkRowsTime at that
// time per row, at most four times as many as the last, at least 1 and at most `most`; rows that
// took up to twice kChunkRowsTime keep their size.
int NextChunkRows(int rows, std::chrono::microseconds took, std::chrono::microseconds roundTrip, int most);

// Sends the rows at rowAt(0) .. rowAt(count - 1) one execution each with the values that
// checkLine(row) sets on q (a row for which it returns false is passed over). Pending events and a
// stop are looked at before every row; false on a stop, before the row.
bool SendRowByRow(const InstallContext& run, DatabaseQuery& q, qsizetype count,
                  const std::function<qsizetype(qsizetype)>& rowAt, const std::function<bool(qsizetype)>& checkLine);

// Sends the rows of lines 1..lineCount-1 in chunks: `head` (INSERT INTO <table> (<header>) VALUES )
// with the rows of a chunk, one statement in autocommit. A chunk the server refuses stored nothing;
// its rows are sent again one execution each (q's own statement), so that the rows before the bad
// row are stored and the bad row's error ends the load as it would row by row. When the session is
// lost, nothing more can be sent: the error is thrown at once, with the chunk's first row as the
// row being loaded. A line the client refuses ends the chunk before it: those rows are sent, then
// the refusal is thrown. checkLine(row) checks a line and sets its values on q (false: no row on
// it). Pending events and a stop are looked at before every chunk and every row sent again; false
// on a stop. roundTrip: the time of one request that does no work on the server.
bool LoadInChunks(const InstallContext& run, DatabaseQuery& q, const QString& head, qsizetype lineCount,
                  const LoadChunking& chunking, std::chrono::microseconds roundTrip,
                  const std::function<bool(qsizetype)>& checkLine);
