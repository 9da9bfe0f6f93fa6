// Gathering the rows of repeated keys into one run each. As written, each row is its own record
// and its own run: its key lines, its kept line and a run end whose link is 0. Where a key
// repeats, the run end of each of its rows is linked to the kept line of the key's next row, in
// row order, so that the run the index finds at the key's first row goes through all of them;
// no byte moves, and nothing of the size of the records is allocated again.
//
// The rows are visited in the fill's grouping (a thread per range of slots, each range in row
// order), so each key is handled by one thread and meets its rows in order; only the rows after
// a key's first are visited. The key's slot holds its last row so far while the links are made,
// and that row's run end (whose link is otherwise 0) the key's first row, to which the slot is
// pointed back afterwards.
//
// A linked run costs a cache miss per row where a run of consecutive lines costs one per run,
// and a run is walked once for each left row of its key. So where keys repeat often (at least
// two rows a key on average) the rows are instead copied, each key's into one record of
// consecutive lines ending in one run end, keys in order of their first row: the records then
// hold each key's lines twice only while they are copied.
#include "join/regroup.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "join/rowranges.h"
namespace {

// The line end of the line at `at`. While the links are set, threads write the run ends of
// neighbouring records, so no line is scanned past its end (as a vector scan would read):
// the C library's search reads only up to the byte it finds, as far as the program can tell.
const char* exactLineEnd(const recordBytes& records, const char* at) {
  return static_cast<const char*>(std::memchr(at, '\n', size_t(records.stop() - at)));
}

// Where the kept line of the record at `record` begins, past its `keyLines` key lines.
uint64_t keptLineOf(const recordBytes& records, uint64_t record, size_t keyLines) {
  const char* at = records.data() + record;
  for (size_t line = 0; line < keyLines; ++line) at = exactLineEnd(records, at) + 1;
  return uint64_t(at - records.data());
}

// Where the run end of the record whose kept line is at `kept` begins.
uint64_t runEndOf(const recordBytes& records, uint64_t kept) {
  return uint64_t(exactLineEnd(records, records.data() + kept) + 1 - records.data());
}

// One row's record as written: its key lines, then its kept line with its line end.
struct writtenRecord {
  const char* start;
  const char* kept;
  const char* end;  // past the kept line's line end
};

writtenRecord recordOfRow(const recordBytes& records, uint64_t record, size_t keyLines) {
  const char* start = records.data() + record;
  const char* kept = start;
  for (size_t line = 0; line < keyLines; ++line) kept = lineEnd(kept, records.stop()) + 1;
  return {start, kept, lineEnd(kept, records.stop()) + 1};
}

// Copies the rows of each key into one new record: the first row's key lines, each row's kept
// line in row order, one run end; points each key's slot at its new record. The slots serve as
// scratch: each holds in turn its record's size, then the end of its lines, and, once the rows
// of the key have been copied in from the last to the first, the record's start. The new
// records only are written, the old ones only read.
void compactRuns(recordBytes& records, const writtenRows& rows, const filledRows& filled,
                 keyIndex& index, size_t keyLines, const sharing& among) {
  const size_t rowCount = rows.recordOf.size(), pieces = piecesOf(rowCount);
  const rowsByRange& grouped = filled.byRange;
  auto forRows = [&](size_t range, bool backwards, const auto& each) {
    size_t from = grouped.rangeStart[range], to = grouped.rangeStart[range + 1];
    for (size_t at = from; at < to; ++at) {
      size_t row = grouped.rowAt(backwards ? to - 1 - (at - from) : at);
      each(row, filled.slotOf[row], recordOfRow(records, rows.recordOf[row], keyLines));
    }
  };
  forEach(among, grouped.ranges, [&](size_t range) {
    forRows(range, false, [&](size_t row, size_t slot, const writtenRecord& record) {
      if (filled.isFirst[row])
        index.setRecord(slot, uint64_t(record.end - record.start) + recordBytes::runEndSize);
      else
        index.setRecord(slot, index.recordAt(slot) + uint64_t(record.end - record.kept));
    });
  });
  // Records go out in order of their keys' first rows: each piece's bytes, then their ends.
  auto forFirstRows = [&](size_t piece, const auto& each) {
    auto [from, to] = rowsOfPiece(piece, rowCount);
    for (size_t row = from; row < to; ++row)
      if (filled.isFirst[row]) each(filled.slotOf[row]);
  };
  std::vector<size_t> pieceStart(pieces + 1, recordBytes::runEndSize);
  forEach(among, pieces, [&](size_t piece) {
    size_t bytes = 0;
    forFirstRows(piece, [&](size_t slot) { bytes += index.recordAt(slot); });
    pieceStart[piece + 1] = bytes;
  });
  for (size_t piece = 0; piece < pieces; ++piece) pieceStart[piece + 1] += pieceStart[piece];
  recordBytes compact;
  compact.reserve(pieceStart[pieces]);
  recordBytes::putRunEnd(compact.data(), 0);
  compact.setSize(pieceStart[pieces]);
  char* const start = compact.data();
  forEach(among, pieces, [&](size_t piece) {
    size_t offset = pieceStart[piece];
    forFirstRows(piece, [&](size_t slot) {
      offset += index.recordAt(slot);
      uint64_t runEnd = offset - recordBytes::runEndSize;
      recordBytes::putRunEnd(start + runEnd, 0);
      index.setRecord(slot, runEnd);
    });
  });
  forEach(among, grouped.ranges, [&](size_t range) {
    forRows(range, true, [&](size_t row, size_t slot, const writtenRecord& record) {
      const char* from = filled.isFirst[row] ? record.start : record.kept;
      uint64_t to = index.recordAt(slot) - uint64_t(record.end - from);
      copyBytes(start + to, from, size_t(record.end - from));
      index.setRecord(slot, to);
    });
  });
  records = std::move(compact);
}

}  // namespace

void linkRepeatedKeys(const stagePlan& plan, recordBytes& records, const writtenRows& rows,
                      const filledRows& filled, keyIndex& index, const sharing& among) {
  const size_t rowCount = rows.recordOf.size(), keyLines = plan.keyLines();
  const size_t pieces = piecesOf(rowCount);
  std::vector<size_t> firstRows(pieces, 0);
  forEach(among, pieces, [&](size_t piece) {
    auto [from, to] = rowsOfPiece(piece, rowCount);
    for (size_t row = from; row < to; ++row) firstRows[piece] += filled.isFirst[row];
  });
  size_t keys = 0;
  for (size_t count : firstRows) keys += count;
  if (rowCount >= 2 * keys) return compactRuns(records, rows, filled, index, keyLines, among);
  const rowsByRange& grouped = filled.byRange;
  // Only the later rows of a key are visited; its slot holds its last row so far, and the run
  // end of that last row, whose link is otherwise 0, holds the key's first row meanwhile.
  forEach(among, grouped.ranges, [&](size_t range) {
    for (size_t at = grouped.rangeStart[range]; at < grouped.rangeStart[range + 1]; ++at) {
      size_t row = grouped.rowAt(at);
      if (filled.isFirst[row]) continue;
      size_t slot = filled.slotOf[row];
      uint64_t record = rows.recordOf[row], kept = keptLineOf(records, record, keyLines);
      uint64_t last = index.recordAt(slot);
      uint64_t lastEnd = runEndOf(records, keptLineOf(records, last, keyLines));
      uint64_t first = records.linkAt(lastEnd) == 0 ? last : records.linkAt(lastEnd);
      records.link(lastEnd, kept);
      records.link(runEndOf(records, kept), first);
      index.setRecord(slot, record);
    }
  });
  // Each repeated key's slot back at its first row, found at its last row's run end.
  forEach(among, grouped.ranges, [&](size_t range) {
    for (size_t at = grouped.rangeStart[range]; at < grouped.rangeStart[range + 1]; ++at) {
      size_t row = grouped.rowAt(at);
      if (filled.isFirst[row] || index.recordAt(filled.slotOf[row]) != rows.recordOf[row]) continue;
      uint64_t end = runEndOf(records, keptLineOf(records, rows.recordOf[row], keyLines));
      index.setRecord(filled.slotOf[row], records.linkAt(end));
      records.link(end, 0);
    }
  });
}
