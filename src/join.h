#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "col.h"
#include "largearray.h"
#include "output.h"
#include "parallel.h"
#include "table.h"

// A left-deep chain of natural joins, base ⋈ rights[0] ⋈ rights[1] ⋈ ..., evaluated as one
// pipeline: each base row flows through every join in turn, and no intermediate result is ever
// held. The rows come in exactly the order that joining one pair at a time with nested loops
// gives. Each join matches every column of the result so far whose name also names a column of
// the right table (the first such right column), and is a cross product when none does.
//
// The chain reads the tables it was given and changes none of them; they must outlive it. A
// table may appear more than once, the base among the rights included.
class joinChain {
 public:
  // How many threads a run may share its rows among, and the least work worth sharing: right
  // rows for building an index; base rows, times the right rows when the first join is a cross
  // product, for printing.
  struct sharing {
    unsigned threads;
    size_t minWork;
    workers* team = nullptr;  // threads kept for the run, or none: each piece starts its own
    // As many threads as the machine has cores, up to eight; beyond that the writing of the
    // output, which is one stream, bounds the run anyway.
    static sharing ofMachine();
    // The threads of `team`.
    static sharing of(workers& team);
  };

  // Reads the right tables into their indexes, on up to `among.threads` threads.
  joinChain(const table& base, std::vector<const table*> rights, sharing among = sharing::ofMachine());

  // Writes the header line under `title`, then every result row. With more than one thread the
  // base rows are cut into slices whose results are produced side by side and written in
  // order: the bytes are the same.
  void print(output& out, std::string_view title, sharing among = sharing::ofMachine()) const;
  // The result as a table named `title`.
  table materialize(std::string_view title) const;

  // A value as read from a row's printed text: its text as printed (an integer's digits, a
  // string's bytes between the quotes), pointing into the row's text, and an integer's number.
  struct cell {
    const char* text;
    uint32_t size;
    int32_t number;
  };
  // Where a value of the result comes from: a field of the base (stage 0), or a kept field of
  // right table stage - 1, numbered among that table's kept fields.
  struct origin {
    uint32_t stage;
    uint32_t field;
  };

 private:
  struct keyPair {
    origin left;          // stage 0: a base field; stage t > 0: a kept field of join t - 1
    uint32_t rightField;  // a field of the right table
    bool isInt;
    uint32_t leftSlot = 0;   // where the two values sit among the fields their tables read
    uint32_t rightSlot = 0;
  };
  // One key of a right table in its index: where the key's record begins. A free bucket holds
  // 0, where no record begins.
  struct bucket {
    uint64_t print;  // the key's fingerprint
    uint64_t record;
  };
  // A growing byte buffer for records: appends are inline, and reserved room is not touched
  // (nor cleared) until it is written.
  struct byteArena {
    std::unique_ptr<char[]> bytes;
    size_t used = 0;
    size_t room = 0;
    const char* data() const { return bytes.get(); }
    size_t size() const { return used; }
    void reserve(size_t size) {
      if (size <= room) return;
      std::unique_ptr<char[]> larger(new char[size]);
      if (used > 0) std::memcpy(larger.get(), bytes.get(), used);
      bytes = std::move(larger);
      room = size;
    }
    void append(const char* from, size_t size) {
      if (room - used < size) reserve(std::max(room * 2, used + size));
      std::memcpy(bytes.get() + used, from, size);
      used += size;
    }
    void push_back(char byte) {
      if (room == used) reserve(std::max<size_t>(room * 2, 64));
      bytes[used++] = byte;
    }
    void clear() { used = 0; }
  };
  // Fields of one kind of row that some key reads. Each read field gets a slot, in ascending
  // field order, so that one pass over a row's printed text fills them all.
  struct reads {
    std::vector<uint32_t> fields;  // field per slot, ascending once settled
    std::vector<uint32_t> slotOf;  // slot per field, once settled
    void need(uint32_t field) { fields.push_back(field); }
    void settle(size_t fieldCount);
  };
  // One join of the chain, with its right table read once into records: one record per key
  // value, in order of the key's first row, holding the key's values (one line each, unless
  // the key is exact), then one line per row of that key, in row order: the row's kept fields
  // in printed form, then a NUL byte, which no kept line starts with. A probe's partners are
  // then one sequential run of lines. The records open with a NUL byte of their own: offset 0
  // is an empty run. Records written by several threads may have unused bytes between them;
  // no run crosses those.
  struct stage {
    const table* right;
    std::vector<keyPair> keys;         // shared columns of equal kinds, in match order
    std::vector<keyPair> mustBeEmpty;  // left strings that meet integers: only '' agrees
    std::vector<uint32_t> kept;        // unmatched right fields, which enter the result
    std::vector<col> keptCols;         // their columns: the kinds of a kept line's fields
    reads keyRead;                     // right fields that its own keys read
    reads laterRead;                   // kept fields that later joins' keys read
    bool exactKeys = false;  // the keys are at most two integers, packed into the fingerprint
    byteArena records;
    largeArray<bucket> buckets;  // open addressing with linear probing
    size_t home(uint64_t print) const;
    // Exact keys whose values fill most of their range are indexed directly instead: one record
    // offset per possible key, found by arithmetic, with no hashing and no probing.
    largeArray<uint64_t> direct;
    int64_t low[2] = {0, 0};
    uint64_t span[2] = {1, 1};
    size_t directSlot(uint64_t print) const;
  };
  // Runs of row lines in a stage's records are given by the offset of their first line; a run
  // ends at a NUL byte, so offset 0 is the empty run.

  static constexpr uint32_t none = UINT32_MAX;

  void build(stage& s, sharing among);
  static void readCells(std::string_view text, const reads& read, const std::vector<col>& cols,
                        cell* into);
  template <class LeftCell>
  static uint64_t fingerprint(const stage& s, const LeftCell& leftCell);
  // The rows whose key equals the left key, searching from bucket `at`.
  template <class LeftCell>
  uint64_t lookup(const stage& s, uint64_t print, size_t at, const LeftCell& leftCell) const;
  template <class Emit, class Rows>
  void run(Emit& emit, Rows& baseRows) const;
  void printShared(output& out, sharing among) const;
  template <class Each>
  static void forEach(const sharing& among, size_t count, const Each& each);

  const table* base;
  reads baseRead;
  std::vector<stage> stages;
  std::vector<col> resultCols;
  std::vector<origin> origins;  // per result column
  bool blocked = false;         // some join pairs an integer with a string: no rows at all
};
