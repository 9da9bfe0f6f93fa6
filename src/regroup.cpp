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
// two rows a key on average) the runs are then copied, each into one record of consecutive
// lines ending in one run end, keys in order of their first row, a piece of rows per thread:
// the records then hold each key's lines once more only while they are copied.
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "keyindex.h"
#include "records.h"

namespace {

constexpr size_t rowsPerPiece = 1 << 16;

size_t piecesOf(size_t rowCount) { return (rowCount + rowsPerPiece - 1) / rowsPerPiece; }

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

// Copies each key's run into new records: the first row's key lines, each line of the run and
// one run end; points each key's slot at its new record. `firstRows` holds each key's first
// row, in row order; the keys are shared among threads in groups of consecutive keys.
void compactRuns(recordBytes& records, const writtenRows& rows,
                 const largeArray<uint32_t>& firstRows, const largeArray<uint32_t>& slotOfRow,
                 keyIndex& index, size_t keyLines, const sharing& among) {
  const size_t keys = firstRows.size(), groups = std::min(keys, 16 * among.threads);
  auto firstKey = [&](size_t group) { return keys * group / groups; };
  // Every key of group `group`: its first row, its record, the start of its run, and the
  // bytes its new record takes.
  auto forKeys = [&](size_t group, const auto& each) {
    for (size_t key = firstKey(group); key < firstKey(group + 1); ++key) {
      size_t row = firstRows[key];
      uint64_t record = rows.recordOf[row], kept = keptLineOf(records, record, keyLines);
      size_t bytes = size_t(kept - record) + recordBytes::runEndSize;
      records.forLines(kept, [&](std::string_view line) { bytes += line.size() + 1; });
      each(row, record, kept, bytes);
    }
  };
  std::vector<size_t> groupStart(groups + 1, recordBytes::runEndSize);
  forEach(among, groups, [&](size_t group) {
    size_t total = 0;
    forKeys(group, [&](size_t, uint64_t, uint64_t, size_t bytes) { total += bytes; });
    groupStart[group + 1] = total;
  });
  for (size_t group = 0; group < groups; ++group) groupStart[group + 1] += groupStart[group];
  recordBytes compact;
  compact.reserve(groupStart[groups]);
  recordBytes::putRunEnd(compact.data(), 0);
  compact.setSize(groupStart[groups]);
  char* const start = compact.data();
  forEach(among, groups, [&](size_t group) {
    char* to = start + groupStart[group];
    forKeys(group, [&](size_t row, uint64_t record, uint64_t kept, size_t) {
      index.setRecord(slotOfRow[row], uint64_t(to - start));
      to = copyBytes(to, records.data() + record, size_t(kept - record));
      records.forLines(kept, [&](std::string_view line) {
        to = copyBytes(to, line.data(), line.size());
        *to++ = '\n';
      });
      to = recordBytes::putRunEnd(to, 0);
    });
  });
  records = std::move(compact);
}

}  // namespace

void linkRepeatedKeys(const stagePlan& plan, recordBytes& records, const writtenRows& rows,
                      const filledRows& filled, keyIndex& index, const sharing& among) {
  const size_t rowCount = rows.recordOf.size(), keyLines = plan.keyLines();
  const size_t pieces = piecesOf(rowCount);
  const rowsByRange& grouped = filled.byRange;
  std::vector<size_t> laterRows(grouped.ranges, 0);
  // Only the later rows of a key are visited; its slot holds its last row so far, and the run
  // end of that last row, whose link is otherwise 0, holds the key's first row meanwhile.
  forEach(among, grouped.ranges, [&](size_t range) {
    for (size_t at = grouped.rangeStart[range]; at < grouped.rangeStart[range + 1]; ++at) {
      size_t row = grouped.rowAt(at);
      if (filled.isFirst[row]) continue;
      ++laterRows[range];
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
  size_t keys = rowCount;
  for (size_t count : laterRows) keys -= count;
  if (keys == 0 || rowCount < 2 * keys) return;
  std::vector<size_t> keysBefore(pieces + 1, 0);
  forEach(among, pieces, [&](size_t number) {
    size_t to = std::min(rowCount, (number + 1) * rowsPerPiece);
    for (size_t row = number * rowsPerPiece; row < to; ++row)
      keysBefore[number + 1] += filled.isFirst[row];
  });
  for (size_t number = 0; number < pieces; ++number) keysBefore[number + 1] += keysBefore[number];
  largeArray<uint32_t> firstRows;
  firstRows.allocate(keys);
  forEach(among, pieces, [&](size_t number) {
    size_t to = std::min(rowCount, (number + 1) * rowsPerPiece), key = keysBefore[number];
    for (size_t row = number * rowsPerPiece; row < to; ++row)
      if (filled.isFirst[row]) firstRows[key++] = uint32_t(row);
  });
  compactRuns(records, rows, firstRows, filled.slotOf, index, keyLines, among);
}
