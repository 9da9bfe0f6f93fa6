// Regrouping a join's records when some key repeats. Until then each row is its own record:
// its key lines, its kept line and its NUL. The new records hold, for each key in order of its
// first row, the key lines of that first row, then the kept line of each of the key's rows in
// row order, then a NUL; the index is pointed at them. Keys go out in groups of consecutive
// keys, each group written by one thread from an offset that the groups before it give.
#include <vector>

#include "keyindex.h"
#include "records.h"

namespace {

constexpr size_t rowsPerPiece = 1 << 16;

// The rows in their new order: keys numbered in order of their first row, the rows of each key
// in row order; the rows of key k are rowAt[keyStart[k]] to rowAt[keyStart[k + 1]].
struct keyGroups {
  std::vector<uint32_t> keyStart;
  std::vector<uint32_t> rowAt;
  size_t keys() const { return keyStart.size() - 1; }
};

keyGroups groupByKey(const largeArray<uint32_t>& slotOfRow, size_t slots) {
  size_t rowCount = slotOfRow.size();
  std::vector<uint32_t> keyOf(slots, none);
  keyGroups groups;
  for (size_t row = 0; row < rowCount; ++row) {
    uint32_t at = slotOfRow[row];
    if (keyOf[at] == none) {
      keyOf[at] = uint32_t(groups.keyStart.size());
      groups.keyStart.push_back(0);
    }
    ++groups.keyStart[keyOf[at]];
  }
  size_t keys = groups.keyStart.size();
  groups.keyStart.push_back(0);
  for (size_t key = 0, sum = 0; key <= keys; ++key) {
    size_t rowsOfKey = groups.keyStart[key];
    groups.keyStart[key] = uint32_t(sum);
    sum += rowsOfKey;
  }
  groups.rowAt.resize(rowCount);
  std::vector<uint32_t> next(groups.keyStart.begin(), groups.keyStart.end() - 1);
  for (uint32_t row = 0; row < rowCount; ++row) groups.rowAt[next[keyOf[slotOfRow[row]]]++] = row;
  return groups;
}

// Each row's key lines and kept line (without its NUL), in bytes.
struct lineSizes {
  largeArray<uint32_t> keyBytes, keptBytes;
};

lineSizes measureLines(const recordBytes& old, const writtenRows& rows, size_t keyLines,
                       const sharing& among) {
  size_t rowCount = rows.recordOf.size();
  lineSizes sizes;
  sizes.keyBytes.allocate(rowCount);
  sizes.keptBytes.allocate(rowCount);
  // A piece of rows per thread: the records of consecutive rows lie side by side.
  forEach(among, (rowCount + rowsPerPiece - 1) / rowsPerPiece, [&](size_t piece) {
    size_t last = std::min(rowCount, (piece + 1) * rowsPerPiece);
    for (size_t row = piece * rowsPerPiece; row < last; ++row) {
      const char* record = old.data() + rows.recordOf[row];
      const char* kept = record;
      for (size_t line = 0; line < keyLines; ++line) kept = lineEnd(kept, old.stop()) + 1;
      sizes.keyBytes[row] = uint32_t(kept - record);
      sizes.keptBytes[row] = uint32_t(lineEnd(kept, old.stop()) + 1 - kept);
    }
  });
  return sizes;
}

}  // namespace

void regroupRecords(const stagePlan& plan, recordBytes& records, const writtenRows& rows,
                    const largeArray<uint32_t>& slotOfRow, keyIndex& index, const sharing& among) {
  recordBytes old = std::move(records);
  records = recordBytes();
  keyGroups byKey = groupByKey(slotOfRow, index.size());
  lineSizes sizes = measureLines(old, rows, plan.keyLines(), among);
  size_t keys = byKey.keys();
  // A new record: the key lines of the key's first row, each row's kept line, and a NUL.
  auto recordSize = [&](size_t key) {
    size_t bytes = sizes.keyBytes[byKey.rowAt[byKey.keyStart[key]]] + 1;
    for (uint32_t at = byKey.keyStart[key]; at < byKey.keyStart[key + 1]; ++at)
      bytes += sizes.keptBytes[byKey.rowAt[at]];
    return bytes;
  };
  size_t groups = std::min<size_t>(keys, 8 * size_t(among.threads));
  std::vector<size_t> groupStart(groups + 1, 1);
  auto firstKey = [&](size_t group) { return keys * group / groups; };
  forEach(among, groups, [&](size_t group) {
    size_t bytes = 0;
    for (size_t key = firstKey(group); key < firstKey(group + 1); ++key) bytes += recordSize(key);
    groupStart[group + 1] = bytes;
  });
  for (size_t group = 0; group < groups; ++group) groupStart[group + 1] += groupStart[group];
  records.reserve(groupStart[groups] + 1);
  records.push_back('\0');
  records.setSize(groupStart[groups]);
  char* const start = records.data();
  forEach(among, groups, [&](size_t group) {
    char* to = start + groupStart[group];
    for (size_t key = firstKey(group); key < firstKey(group + 1); ++key) {
      uint32_t first = byKey.rowAt[byKey.keyStart[key]];
      index.setRecord(slotOfRow[first], uint64_t(to - start));
      to = copyBytes(to, old.data() + rows.recordOf[first], sizes.keyBytes[first]);
      for (uint32_t at = byKey.keyStart[key]; at < byKey.keyStart[key + 1]; ++at) {
        uint32_t row = byKey.rowAt[at];
        to = copyBytes(to, old.data() + rows.recordOf[row] + sizes.keyBytes[row],
                       sizes.keptBytes[row]);
      }
      *to++ = '\0';
    }
  });
}
