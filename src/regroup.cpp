// Regrouping a join's records when some key repeats. Until then each row is its own record:
// its key lines, its kept line and its NUL. The new records hold, for each key in order of its
// first row, the key lines of that first row, then the kept line of each of the key's rows in
// row order, then a NUL; the index is pointed at them.
//
// The index's slots serve as the scratch space, so that nothing of the size of the slots or the
// keys is allocated: each slot holds in turn its key's record size, then the end of its new
// record, and, once every row of the key has been copied in backwards, the record's start. The
// rows are visited in the fill's grouping (a thread per range of slots, each range in row
// order), so each key is handled by one thread and sees its rows in order; offsets are given
// out in order of the keys' first rows, a piece of rows per thread.
#include <utility>
#include <vector>

#include "keyindex.h"
#include "records.h"

namespace {

constexpr size_t rowsPerPiece = 1 << 16;

size_t piecesOf(size_t rowCount) { return (rowCount + rowsPerPiece - 1) / rowsPerPiece; }

// One row's record as written first: its key lines, then its kept line with its line end.
struct oldRecord {
  const char* start;
  const char* kept;
  const char* end;  // past the kept line's line end
};

oldRecord recordOfRow(const recordBytes& old, uint64_t offset, size_t keyLines) {
  const char* start = old.data() + offset;
  const char* kept = start;
  for (size_t line = 0; line < keyLines; ++line) kept = lineEnd(kept, old.stop()) + 1;
  return {start, kept, lineEnd(kept, old.stop()) + 1};
}

}  // namespace

void regroupRecords(const stagePlan& plan, recordBytes& records, const writtenRows& rows,
                    const largeArray<uint32_t>& slotOfRow, const rowsByRange& grouped,
                    keyIndex& index, const sharing& among) {
  recordBytes old = std::move(records);
  records = recordBytes();
  const size_t rowCount = rows.recordOf.size(), keyLines = plan.keyLines();
  const size_t pieces = piecesOf(rowCount);
  auto piece = [rowCount](size_t number) {
    return std::pair<size_t, size_t>(number * rowsPerPiece,
                                     std::min(rowCount, (number + 1) * rowsPerPiece));
  };
  // A key's first row is the one whose record its slot points at.
  largeArray<uint8_t> isFirst;
  isFirst.allocate(rowCount);
  forEach(among, pieces, [&](size_t number) {
    auto [from, to] = piece(number);
    for (size_t row = from; row < to; ++row)
      isFirst[row] = index.recordAt(slotOfRow[row]) == rows.recordOf[row];
  });
  // Each slot sums its record's size: the first row's key lines, every kept line, a NUL.
  forEach(among, grouped.ranges, [&](size_t range) {
    for (size_t at = grouped.rangeStart[range]; at < grouped.rangeStart[range + 1]; ++at) {
      size_t row = grouped.rowAt(at);
      oldRecord record = recordOfRow(old, rows.recordOf[row], keyLines);
      size_t slot = slotOfRow[row];
      if (isFirst[row])
        index.setRecord(slot, uint64_t(record.end - record.start) + 1);
      else
        index.setRecord(slot, index.recordAt(slot) + uint64_t(record.end - record.kept));
    }
  });
  // Records go out in order of their keys' first rows: each piece's bytes, then their starts.
  std::vector<size_t> pieceStart(pieces + 1, 1);
  forEach(among, pieces, [&](size_t number) {
    auto [from, to] = piece(number);
    size_t bytes = 0;
    for (size_t row = from; row < to; ++row)
      if (isFirst[row]) bytes += index.recordAt(slotOfRow[row]);
    pieceStart[number + 1] = bytes;
  });
  for (size_t number = 0; number < pieces; ++number) pieceStart[number + 1] += pieceStart[number];
  records.reserve(pieceStart[pieces] + 1);
  records.push_back('\0');
  records.setSize(pieceStart[pieces]);
  char* const start = records.data();
  forEach(among, pieces, [&](size_t number) {
    auto [from, to] = piece(number);
    size_t offset = pieceStart[number];
    for (size_t row = from; row < to; ++row) {
      if (!isFirst[row]) continue;
      size_t slot = slotOfRow[row];
      offset += index.recordAt(slot);
      start[offset - 1] = '\0';
      index.setRecord(slot, offset - 1);  // the end of the record's last kept line
    }
  });
  // Each key's rows, from its last to its first, copied in front of what is already there.
  forEach(among, grouped.ranges, [&](size_t range) {
    for (size_t at = grouped.rangeStart[range + 1]; at-- > grouped.rangeStart[range];) {
      size_t row = grouped.rowAt(at);
      oldRecord record = recordOfRow(old, rows.recordOf[row], keyLines);
      size_t slot = slotOfRow[row];
      const char* from = isFirst[row] ? record.start : record.kept;
      uint64_t to = index.recordAt(slot) - uint64_t(record.end - from);
      copyBytes(start + to, from, size_t(record.end - from));
      index.setRecord(slot, to);
    }
  });
}
