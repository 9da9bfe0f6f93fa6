#pragma once
#include <cstdint>
#include <vector>

#include "base/largearray.h"
#include "base/seededhash.h"
#include "join/directindex.h"
#include "join/hashedindex.h"
#include "join/keyrange.h"
#include "join/plan.h"
#include "join/records.h"
#include "runtime/parallel.h"

// The rows of a join grouped by the range of index slots their probes start in, each group in
// row order, so that the thread of a range sees every row of its keys, in row order, and no
// other thread does: the fill's order, which the linking of repeated keys reuses.
struct rowsByRange {
  size_t ranges = 1;
  std::vector<size_t> rangeStart;  // group g is order[rangeStart[g]] to order[rangeStart[g + 1]]
  largeArray<uint32_t> order;      // the rows by group; empty for one group, in plain row order
  // The row at position `at` of the grouping.
  size_t rowAt(size_t at) const { return ranges == 1 ? at : size_t(order[at]); }
};

// What the fill learnt of each row, for linking the rows of repeated keys.
struct filledRows {
  largeArray<uint32_t> slotOf;  // per row: its key's slot
  largeArray<uint8_t> isFirst;  // per row: whether it is the first row of its key
  rowsByRange byRange;
};

// The index of one join's records: from a key's fingerprint to where its record begins. Exact
// keys whose values fill most of their range are indexed directly (directindex.h), other keys
// are hashed (hashedindex.h). Both answer the same three questions, which the probe asks
// without knowing which it meets: where a probe starts (`start`), what to prefetch there, and
// which record holds a key (`find`). A free slot holds offset 0, where no record begins.
class keyIndex {
 public:
  // Chooses direct or hashed for the keys that `rows` were written with into `recordsSize`
  // bytes of records, sizes the index and clears it; buckets are chosen under `seed`. Throws
  // limitError for an index of 2^32 buckets or more.
  void prepare(const stagePlan& plan, const writtenRows& rows, size_t recordsSize,
               const keySeed& seed, const sharing& among);
  // Sizes a hashed index for `rowCount` rows used in place (narrow buckets) and clears it,
  // the threads of `among` bringing in its pages.
  void prepareInPlace(size_t rowCount, const keySeed& seed, const sharing& among) {
    buckets.prepareInPlace(rowCount, seed, among);
  }
  // Sizes a direct index for `keyCount` exact keys in `range` (directIndex::fits) and clears it.
  void prepareDirect(size_t keyCount, const keyRange& range, const sharing& among) {
    slots.prepare(keyCount, range, among);
  }
  // Fills the index from the rows' records, a range of slots per thread when the rows were
  // written so, each key's slot pointing at its first row's record. Returns whether some key
  // repeats, and then what it learnt of each row in `filled`.
  bool fill(const writtenRows& rows, const recordBytes& records, size_t keyLines,
            const sharing& among, filledRows& filled);

  // Whether keys are found by arithmetic (direct) rather than hashed; and how many slots.
  bool isDirect() const { return !slots.empty(); }
  size_t size() const { return isDirect() ? slots.size() : buckets.size(); }
  // The two kinds, for what only one of them does (placing rows in place).
  directIndex& direct() { return slots; }
  hashedIndex& hashed() { return buckets; }
  const hashedIndex& hashed() const { return buckets; }

  // Where the probe of `fingerprint` starts: its direct slot, or `none` outside the indexed
  // range; or its home bucket.
  size_t start(uint64_t fingerprint) const {
    return isDirect() ? slots.slotOf(fingerprint) : buckets.home(fingerprint);
  }
  // Brings slot `slot`'s entry into the cache ahead of its use, to read it or to write it. One
  // prefetch of an address chosen first: with a prefetch on each branch, a compiler may drop
  // the hashed one from the loop that places rows, and every placement waits for its bucket.
  void prefetch(size_t slot) const { __builtin_prefetch(entryOf(slot)); }
  void prefetchToWrite(size_t slot) const { __builtin_prefetch(entryOf(slot), 1); }
  // The first slot from `from` on that may hold `fingerprint` (its fingerprint matches) or
  // ends the probe; what `find` then confirms.
  size_t candidate(uint64_t fingerprint, size_t from) const {
    return isDirect() ? from
                      : buckets.probe(fingerprint, from, none, [](uint64_t) { return true; });
  }
  // The result of `found(record)` for the record of the key whose fingerprint is `fingerprint`,
  // searching from slot `from` (see `start`): found(record) returns the key's partners, or none
  // (false) when the record's key differs. None when no record holds the key.
  template <class Found>
  auto find(uint64_t fingerprint, size_t from, const Found& found) const {
    using result = decltype(found(uint64_t(0)));
    if (isDirect()) return recordAt(from) == 0 ? result() : found(recordAt(from));
    result rows{};
    size_t slot = buckets.probe(fingerprint, from, none, [&](uint64_t record) {
      rows = found(record);
      return bool(rows);
    });
    return buckets.recordAt(slot) == 0 ? result() : rows;
  }
  // The record offset at slot `slot`, 0 when it is free or `none`.
  uint64_t recordAt(size_t slot) const {
    if (isDirect()) return slot == none ? 0 : slots.recordAt(slot);
    return buckets.recordAt(slot);
  }
  // Points slot `slot` at the record at `record`.
  void setRecord(size_t slot, uint64_t record) {
    if (isDirect())
      slots.setRecord(slot, record);
    else
      buckets.setRecord(slot, record);
  }

 private:
  const uint64_t* entryOf(size_t slot) const {
    return isDirect() ? slots.entryOf(slot) : buckets.entryOf(slot);
  }

  class filler;

  directIndex slots;
  hashedIndex buckets;
};
