// Writing a join's records (the layout is drawn in records.h). Every right row is read once, in
// order: each row's key lines (for an inexact key), its kept line and, when the join has keys,
// the run end that closes its run until the rows of a repeated key are linked. A large table is
// read by several threads, each slice of rows into a region of its own, sized from a bound, so
// unused bytes may lie between regions; no run crosses them. The index is filled afterwards, in row
// order, so that each key finds its first row.
#include "join/records.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "join/fingerprint.h"
#include "join/keptfields.h"
#include "model/rowlist.h"

namespace {

// A slice of rows and where its records go.
struct part {
  size_t firstRow = 0, rows = 0, textBytes = 0;
  size_t offset = 0;  // of its region in the records
  size_t end = 0;     // of what it wrote
  keyRange keys;
};

// Writes the records of one join's rows: one walk over a row's fields up to the last one
// wanted reads the cells of its key and copies its kept fields.
// The last field that the walk over a row reads: its last kept field, and its last key field
// when the walk reads the key's cells.
uint32_t lastFieldWalked(const stagePlan& s, bool walkReadsKeys) {
  uint32_t last = s.kept.empty() ? 0 : s.kept.back();
  if (walkReadsKeys && !s.keyRead.fields.empty()) last = std::max(last, s.keyRead.fields.back());
  return last;
}

struct recordWriter {
  const stagePlan& s;
  const keySeed& seed;
  recordBytes& records;
  writtenRows& written;
  const std::vector<col>& cols = s.right->getCols();
  size_t keyLines = s.keyLines();
  // With key lines the key's cells are read before the walk, which then only needs the kept
  // fields; otherwise the walk reads the key's cells as it passes them.
  bool walkReadsKeys = keyLines == 0;
  uint32_t lastField = lastFieldWalked(s, walkReadsKeys);
  bool walkRows = !s.kept.empty() || (walkReadsKeys && s.hashed());
  keptFields kept{s};

  // The most the records of `rows` rows of `textBytes` bytes take.
  size_t bound(size_t textBytes, size_t rows) const {
    return recordsBound(s, keyLines, textBytes, rows);
  }

  // Writes the records of the rows that `reader` gives, the first being the part's first row,
  // from the part's offset on; notes each row's fingerprint and its key's range.
  template <class Reader>
  void write(Reader& reader, part& into) const {
    std::vector<cell> cells(s.keyRead.fields.size() + 1);
    char* const start = records.data();
    char* to = start + into.offset;
    size_t rowNumber = into.firstRow;
    std::string_view text;
    while (reader.next(text)) {
      char* record = to;
      if (keyLines > 0) {
        // The key lines come first, so the walk's kept text is written after them.
        readCells(text, s.keyRead, cols, cells.data());
        to = writeKeyLines(s, cells.data(), to);
      }
      if (walkRows) to = walk(text, cells.data(), to);
      *to++ = '\n';
      if (s.hashed()) {
        to = recordBytes::putRunEnd(to, 0);  // each row its own run, until a key repeats
        note(rowNumber, uint64_t(record - start), cells.data(), into);
      }
      ++rowNumber;
    }
    into.end = size_t(to - start);
  }

 private:
  // Writes the kept fields of a row at `to`, a comma between each two, and reads its key's
  // cells on the way when no key lines were read first.
  char* walk(std::string_view text, cell* cells, char* to) const {
    return kept.copyWalking(
        text, lastField, to, [this, cells](uint32_t field, const char* at, const char* stop) {
          bool isInt = cols[field].isInt();
          return walkReadsKeys && s.keyRead.slotOf[field] != none
                     ? readPrintedField(at, stop, isInt, cells[s.keyRead.slotOf[field]])
                     : printedFieldEnd(at, stop, isInt);
        });
  }

  // Notes row `rowNumber`'s record, fingerprint and, for exact keys, values.
  void note(size_t rowNumber, uint64_t record, const cell* rowCells, part& into) const {
    written.recordOf[rowNumber] = record;
    written.fingerprints[rowNumber] = fingerprint(
        s, seed,
        [rowCells](const keyPair& pair) -> const cell& { return rowCells[pair.rightSlot]; });
    if (s.exactKeys) into.keys.note(s, rowCells);
  }
};

// Cuts the rows into slices, counts each slice's rows and text so that each knows its first
// row and its region, and reserves room for all regions.
std::vector<part> partsOf(const rowList& rows, const std::vector<rowList::position>& cuts,
                          const recordWriter& writer, recordBytes& records, const sharing& among) {
  std::vector<part> parts(cuts.size() - 1);
  forEach(among, parts.size(), [&](size_t index) {
    rowList::slice slice(rows, cuts[index], cuts[index + 1]);
    std::string_view text;
    while (slice.next(text)) {
      ++parts[index].rows;
      parts[index].textBytes += text.size();
    }
  });
  size_t firstRow = 0, offset = recordBytes::runEndSize;
  for (part& each : parts) {
    each.firstRow = firstRow;
    each.offset = offset;
    firstRow += each.rows;
    offset += writer.bound(each.textBytes, each.rows);
  }
  records.reserve(offset + recordBytes::runEndSize);
  return parts;
}

}  // namespace

size_t recordsBound(const stagePlan& plan, size_t keyLines, size_t textBytes, size_t rows) {
  size_t keysPerField = 0;
  if (keyLines > 0) {
    std::vector<uint32_t> keysOn(plan.right->getCols().size(), 0);
    for (const keyPair& pair : plan.keys)
      keysPerField = std::max<size_t>(keysPerField, ++keysOn[pair.rightField]);
  }
  return textBytes * (1 + keysPerField) + rows * (keyLines + 1 + recordBytes::runEndSize);
}

writtenRows writeRecords(const stagePlan& plan, recordBytes& into, const keySeed& seed,
                         const sharing& among) {
  const rowList& rows = plan.right->rowStorage();
  size_t rowCount = rows.size();
  if (rowCount >= none) throw limitError{rowCount};
  writtenRows written;
  if (plan.hashed()) {
    written.fingerprints.allocate(rowCount);
    written.recordOf.allocate(rowCount);
  }
  recordWriter writer{plan, seed, into, written};
  std::vector<part> parts;
  written.shared = plan.hashed() && among.worth(rowCount);
  if (written.shared) {
    std::vector<rowList::position> cuts = rows.cuts(rows.textBytes() / (4 * among.threads) + 1);
    parts = partsOf(rows, cuts, writer, into, among);
    recordBytes::putRunEnd(into.data(), 0);
    forEach(among, parts.size(), [&](size_t index) {
      rowList::slice slice(rows, cuts[index], cuts[index + 1]);
      writer.write(slice, parts[index]);
    });
  } else {
    parts.resize(1);
    parts[0].offset = recordBytes::runEndSize;
    into.reserve(writer.bound(rows.textBytes(), rowCount) + 2 * recordBytes::runEndSize);
    recordBytes::putRunEnd(into.data(), 0);
    rowList::reader reader(rows);
    writer.write(reader, parts[0]);
  }
  into.setSize(parts.back().end);
  // A run end's link holds an offset in 5 bytes.
  if (into.size() >= (uint64_t(1) << (8 * (recordBytes::runEndSize - 1))))
    throw limitError{into.size()};
  if (!plan.hashed()) {  // one run of every row, in row order
    recordBytes::putRunEnd(into.data() + into.size(), 0);
    into.setSize(into.size() + recordBytes::runEndSize);
  }
  for (const part& each : parts) written.keys.merge(each.keys);
  return written;
}
