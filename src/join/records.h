#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/largearray.h"
#include "base/seededhash.h"
#include "join/keyrange.h"
#include "join/plan.h"
#include "join/printedtext.h"
#include "runtime/parallel.h"

// The records of one join: its right table read once, in a layout that hands a probe all the
// partners of a left row as one sequential run of lines.
//
// Record layout. One byte buffer per join:
//
//   records {
//     runEnd empty = {'\0', 0};      // offset 0: the empty run, what a key without rows finds
//     record[] {                     // one per right row, in row order (or one per key, below)
//       char keyLine[keyLines][];    // each key value's text as printed, then '\n'; none for an
//                                    // exact key (one or two integers), whose fingerprint is it
//       rowLine[] {                  // one: the row's; or, compacted, each row of the key's
//         char kept[];               // the row's kept fields as printed, a comma between two
//         char end = '\n';
//       }
//       runEnd {
//         char mark = '\0';          // no kept line starts with a NUL byte
//         uint8_t next[5];           // little-endian: where the run goes on (the kept line of
//       }                            // the key's next row), or 0 where it ends
//     }
//   }
//
// A run of row lines is given by the offset of its first line, goes from line to line until a
// NUL byte, then follows that run end's link, and ends at a link of 0. Each key's run starts at
// its first row's kept line and is linked through the key's later rows in row order; where keys
// repeat often, the runs are then copied into one record per key, in order of each key's first
// row, holding the key's lines one after another (regroup.h). A cross
// product (a join without keys) has one record without key lines: a run of every row, one line
// after another, at offset runEndSize. Records written by several threads may have unused bytes
// between them; no run crosses those.
class recordBytes {
 public:
  // The bytes of a run end: its NUL and its link.
  static constexpr size_t runEndSize = 6;

  // Writes a run end at `at` whose link is `next`; returns where it ends.
  static char* putRunEnd(char* at, uint64_t next) {
    *at++ = '\0';
    for (size_t byte = 0; byte < runEndSize - 1; ++byte) *at++ = char(uint8_t(next >> (8 * byte)));
    return at;
  }
  // Links the run end at `runEnd` to the line at `next`.
  void link(uint64_t runEnd, uint64_t next) { putRunEnd(data() + runEnd, next); }
  // Where the run goes on from the run end at `runEnd`: a line's offset, or 0 for its end.
  uint64_t linkAt(uint64_t runEnd) const {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(data() + runEnd + 1);
    uint64_t next = 0;
    for (size_t byte = 0; byte < runEndSize - 1; ++byte) next |= uint64_t(at[byte]) << (8 * byte);
    return next;
  }
  // Moves `at` past run ends to the next line of its run, if any: false when the run ends.
  bool onLine(uint64_t& at) const {
    while (data()[at] == '\0') {
      at = linkAt(at);
      if (at == 0) return false;
    }
    return true;
  }

  // The bytes written so far, and their end.
  const char* data() const { return bytes.get(); }
  char* data() { return bytes.get(); }
  size_t size() const { return used; }
  const char* stop() const { return bytes.get() + used; }
  // Makes room for `size` bytes in all; the new room is not touched (nor cleared).
  void reserve(size_t size) {
    if (size <= room) return;
    std::unique_ptr<char[]> larger(new char[size]);
    if (used > 0) std::memcpy(larger.get(), bytes.get(), used);
    bytes = std::move(larger);
    room = size;
  }
  // Appends one byte, making room when there is none.
  void push_back(char byte) {
    if (room == used) reserve(std::max<size_t>(room * 2, 64));
    bytes[used++] = byte;
  }
  // Takes the first `size` bytes, within the room, as written: threads wrote them in place.
  void setSize(size_t size) { used = size; }

  // Whether the records at `first` and `second` open with the same `keyLines` key lines.
  bool sameKeyLines(uint64_t first, uint64_t second, size_t keyLines) const {
    const char* one = data() + first;
    const char* other = data() + second;
    for (size_t line = 0; line < keyLines; ++line) {
      const char* oneEnd = lineEnd(one, stop());
      const char* otherEnd = lineEnd(other, stop());
      if (oneEnd - one != otherEnd - other || std::memcmp(one, other, size_t(oneEnd - one)) != 0)
        return false;
      one = oneEnd + 1;
      other = otherEnd + 1;
    }
    return true;
  }

  // Calls `each` with every line of the run of row lines at `first`.
  template <class Each>
  void forLines(uint64_t first, const Each& each) const {
    for (uint64_t at = first; onLine(at);) {
      const char* line = data() + at;
      const char* end = lineEnd(line, stop());
      each(std::string_view(line, size_t(end - line)));
      at = uint64_t(end + 1 - data());
    }
  }

 private:
  std::unique_ptr<char[]> bytes;
  size_t used = 0;
  size_t room = 0;
};

// What writing the records learnt of each row, for the index: as long as no key repeats, each
// row is its own record and its own run, and row order is record order.
struct writtenRows {
  largeArray<uint64_t> fingerprints;  // per row: its key's fingerprint
  largeArray<uint64_t> recordOf;      // per row: where its record begins
  keyRange keys;                      // of exact keys
  bool shared = false;                // written a slice per thread: the index is then filled so too
};

// Writes at `to` the key lines of a record (one per key), from the cells read from its row
// (`cells`, by right slot); returns their end.
inline char* writeKeyLines(const stagePlan& plan, const cell* cells, char* to) {
  for (const keyPair& pair : plan.keys) {
    to = copyBytes(to, cells[pair.rightSlot].text, cells[pair.rightSlot].size);
    *to++ = '\n';
  }
  return to;
}
// The bytes that writeKeyLines writes for the same cells.
inline size_t keyLinesBytes(const stagePlan& plan, const cell* cells) {
  size_t bytes = 0;
  for (const keyPair& pair : plan.keys) bytes += cells[pair.rightSlot].size + 1;
  return bytes;
}

// The most the records of `rows` rows of `textBytes` bytes of text take with `keyLines` key
// lines a record, the empty run at offset 0 aside. A key line is a field's text, and two keys
// read the same field only when the left side has two columns of one name, so the key lines of
// a row take at most its text times the most keys on one field; its kept line at most its
// text; and there is a line end for each line, and a run end.
size_t recordsBound(const stagePlan& plan, size_t keyLines, size_t textBytes, size_t rows);

// Reads every row of the plan's right table once, in order, into `into`, laid out as above: for
// a join with keys one record per row, for a cross product the one run of every row. Large
// tables are read a slice per thread; fingerprints are taken under `seed`. Throws limitError for
// a table of 2^32 rows or more, or of records of 2^40 bytes or more.
writtenRows writeRecords(const stagePlan& plan, recordBytes& into, const keySeed& seed,
                         const sharing& among);

// Where the row lines of the record at `record` begin when its key lines equal the key that
// `cellOf` gives, or 0 when they differ; a record without key lines (`keyed` false) is taken as
// it is. Equal integers have equal printed forms, so every value compares as text.
template <class CellOf>
inline uint64_t matchKeyLines(const stagePlan& s, const recordBytes& records, uint64_t record,
                              bool keyed, const CellOf& cellOf) {
  if (!keyed) return record;
  const char* at = records.data() + record;
  for (const keyPair& pair : s.keys) {
    const char* end = lineEnd(at, records.stop());
    const cell& value = cellOf(pair);
    if (value.size != size_t(end - at) || std::memcmp(value.text, at, value.size) != 0) return 0;
    at = end + 1;
  }
  return uint64_t(at - records.data());
}
