#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/largearray.h"
#include "base/seededhash.h"
#include "join/plan.h"
#include "join/records.h"
#include "join/run.h"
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
// keys whose values fill most of their range are indexed directly, one record offset per
// possible key, found by arithmetic; other keys are hashed into buckets with linear probing.
// Both answer the same three questions: where a probe starts (`start`), what to prefetch
// there, and which record holds a key (`find`). A free slot holds offset 0, where no record
// begins.
//
// Bucket layout. A bucket is one 8-byte word while record offsets fit in 32 bits and a key's
// 32-bit tag either is the key (one integer) or is confirmed by the record's key lines (the
// low half of a string key's hash); two integer keys, or records of 4 GiB or more, take two:
//
//   narrow bucket { uint32_t record; uint32_t tag; }    // one uint64_t: tag << 32 | record
//   wide bucket { uint64_t fingerprint; uint64_t record; }    // the whole fingerprint
class keyIndex {
 public:
  // Chooses direct or hashed for the keys that `rows` were written with into `recordsSize`
  // bytes of records, sizes the index and clears it; buckets are chosen under `seed`. Throws
  // limitError for an index of 2^32 buckets or more.
  void prepare(const stagePlan& plan, const writtenRows& rows, size_t recordsSize,
               const keySeed& seed, const sharing& among);
  // Fills the index from the rows' records, a range of slots per thread when the rows were
  // written so, each key's slot pointing at its first row's record. Returns whether some key
  // repeats, and then what it learnt of each row in `filled`.
  bool fill(const writtenRows& rows, const recordBytes& records, size_t keyLines,
            const sharing& among, filledRows& filled);

  // Whether keys are found by arithmetic (direct) rather than hashed; and how many slots.
  bool isDirect() const { return !direct.empty(); }
  size_t size() const { return isDirect() ? direct.size() : bucketCount; }

  // Brings bucket `slot` into the cache to be written, ahead of placing a key there. One
  // prefetch of an address chosen first: with a prefetch on each branch, g++ 12 dropped the
  // hashed one from the loop that places rows, and every placement waited for its bucket.
  void prefetchToWrite(size_t slot) const { __builtin_prefetch(entryOf(slot), 1); }
  // Where the probe of `fingerprint` starts: its direct slot, or `none` outside the indexed range;
  // or its home bucket.
  size_t start(uint64_t fingerprint) const {
    return isDirect() ? directSlot(fingerprint) : home(fingerprint);
  }
  // Brings slot `slot`'s entry into the cache ahead of its use (one prefetch, as above).
  void prefetch(size_t slot) const { __builtin_prefetch(entryOf(slot)); }
  // The one probe loop of the hashed index: from bucket `from`, the first bucket that is free
  // or holds `fingerprint` with same(record) true; `none` when the probe reaches `stop` first.
  template <class Same>
  size_t probe(uint64_t fingerprint, size_t from, size_t stop, const Same& same) const {
    for (size_t slot = from;;) {
      uint64_t record = bucketRecord(slot);
      if (record == 0 || (holds(slot, fingerprint) && same(record))) return slot;
      if (++slot == bucketCount) slot = 0;
      if (slot == stop) return none;
    }
  }
  // The record offset at slot `slot`, 0 when it is free or `none`.
  uint64_t recordAt(size_t slot) const {
    if (isDirect()) return slot == none ? 0 : direct[slot];
    return bucketRecord(slot);
  }
  // The first slot from `from` on that may hold `fingerprint` (its fingerprint matches) or ends the
  // probe; what `find` then confirms.
  size_t candidate(uint64_t fingerprint, size_t from) const {
    return isDirect() ? from : probe(fingerprint, from, none, [](uint64_t) { return true; });
  }
  // The result of `found(record)` for the record of the key whose fingerprint is `fingerprint`,
  // searching from slot `from` (see `start`): found(record) returns the key's partners, or none
  // (false) when the record's key differs. None when no record holds the key.
  template <class Found>
  auto find(uint64_t fingerprint, size_t from, const Found& found) const {
    using result = decltype(found(uint64_t(0)));
    if (isDirect()) return recordAt(from) == 0 ? result() : found(recordAt(from));
    result rows{};
    size_t slot = probe(fingerprint, from, none, [&](uint64_t record) {
      rows = found(record);
      return bool(rows);
    });
    return bucketRecord(slot) == 0 ? result() : rows;
  }
  // Whether exact keys whose least and greatest values are `low` and `high` are indexed
  // directly for `rowCount` rows: when their range holds at most about twice as many keys.
  static bool fitsDirect(size_t keyCount, const int64_t low[2], const int64_t high[2],
                         size_t rowCount);
  // Sizes the buckets for `rowCount` rows used in place (narrow: a row's offset or a record's,
  // marked, beside the tag) and clears them, the threads of `among` bringing in their pages.
  void prepareInPlace(size_t rowCount, const keySeed& keysSeed, const sharing& among);
  // Sizes a direct index for rows whose `keyCount` exact keys lie between `low` and `high` (see
  // fitsDirect), and clears it, as prepareInPlace does.
  void prepareDirect(size_t keyCount, const int64_t low[2], const int64_t high[2],
                     const sharing& among);
  // Puts a row used in place, at `offset`, into direct slot `slot` while other threads put
  // others: each slot keeps the least offset of its rows. Returns the offset that is not in it
  // (the row's own, or the one it displaced), or 0 for a key not met before.
  uint32_t placeDirectShared(size_t slot, uint32_t offset) {
    std::atomic_ref<uint64_t> entry(direct[slot]);
    for (uint64_t other = entry.load(std::memory_order_relaxed);;) {
      if (other != 0 && other < offset) return offset;
      if (entry.compare_exchange_weak(other, offset, std::memory_order_relaxed))
        return uint32_t(other);
    }
  }
  // Puts a row used in place, at `offset` and of fingerprint `fingerprint`, into the buckets while
  // other threads put others: each key's bucket keeps the least offset of its rows, which is its
  // first row. `same(other)` tells whether the row at `other` holds the row's key. Sets `slot`
  // to the key's bucket; returns the offset that is not in it (the row's own, or the one it
  // displaced), or 0 for a key not met before.
  template <class Same>
  uint32_t placeShared(uint64_t fingerprint, uint32_t offset, const Same& same, size_t& slot);
  // The row offset in narrow bucket `slot` when its tag is that of `fingerprint`, else 0: what
  // placing a row of that fingerprint there compares it with, for a prefetch (the bucket may change
  // meanwhile).
  uint64_t tagged(size_t slot, uint64_t fingerprint) const {
    uint64_t word = std::atomic_ref<uint64_t>(const_cast<uint64_t&>(words[slot]))
                        .load(std::memory_order_relaxed);
    return (word >> 32) == (fingerprint & lowHalf) ? placedEntry::offsetOf(word & lowHalf) : 0;
  }
  // Points slot `slot` at the record at `record`.
  void setRecord(size_t slot, uint64_t record) {
    if (isDirect())
      direct[slot] = record;
    else if (wide)
      words[2 * slot + 1] = record;
    else
      words[slot] = (words[slot] & ~lowHalf) | record;
  }

 private:
  static constexpr uint64_t lowHalf = 0xFFFFFFFFull;

  // Where slot `slot`'s entry starts: its direct slot, or its bucket.
  const uint64_t* entryOf(size_t slot) const {
    return isDirect() ? &direct[slot] : &words[wide ? 2 * slot : slot];
  }

  // The record offset in bucket `slot`, 0 when it is free.
  uint64_t bucketRecord(size_t slot) const {
    return wide ? words[2 * slot + 1] : words[slot] & lowHalf;
  }
  // Whether bucket `slot` holds the fingerprint `fingerprint`, or its tag.
  bool holds(size_t slot, uint64_t fingerprint) const {
    return wide ? words[2 * slot] == fingerprint : (words[slot] >> 32) == (fingerprint & lowHalf);
  }
  // Fills the free bucket `slot` with `fingerprint` and `record`.
  void setBucket(size_t slot, uint64_t fingerprint, uint64_t record) {
    if (wide) {
      words[2 * slot] = fingerprint;
      words[2 * slot + 1] = record;
    } else {
      words[slot] = (fingerprint << 32) | record;
    }
  }

  // The slot of an exact key, given as its packed fingerprint, in a direct index, or `none`
  // when the key lies outside the indexed range. Two keys are packed first in the high half.
  size_t directSlot(uint64_t fingerprint) const {
    size_t slot = 0;
    for (size_t index = 0; index < keyCount; ++index) {
      bool high = keyCount == 2 && index == 0;
      int64_t number = int32_t(uint32_t(high ? fingerprint >> 32 : fingerprint));
      uint64_t offset = uint64_t(number - low[index]);
      if (offset >= span[index]) return none;
      slot = slot * span[index] + offset;
    }
    return slot;
  }
  // The home bucket of `fingerprint` under the chain's seed (base/seededhash.h).
  size_t home(uint64_t fingerprint) const { return homeBucket(fingerprint, seed, bucketCount); }

  class filler;

  largeArray<uint64_t> words;  // the buckets, laid out as above
  size_t bucketCount = 0;
  bool wide = false;
  largeArray<uint64_t> direct;
  keySeed seed;
  size_t keyCount = 0;
  int64_t low[2] = {0, 0};
  uint64_t span[2] = {1, 1};
};

template <class Same>
uint32_t keyIndex::placeShared(uint64_t fingerprint, uint32_t offset, const Same& same,
                               size_t& slot) {
  uint64_t tag = fingerprint & lowHalf;
  uint64_t mine = (tag << 32) | offset;
  for (slot = home(fingerprint);;) {
    std::atomic_ref<uint64_t> bucket(words[slot]);
    uint64_t word = bucket.load(std::memory_order_relaxed);
    if (word == 0) {
      if (bucket.compare_exchange_weak(word, mine, std::memory_order_relaxed)) return 0;
      continue;  // taken meanwhile: look at what took it
    }
    uint32_t other = uint32_t(word);
    if ((word >> 32) == tag && same(other)) {
      if (other < offset) return offset;
      if (bucket.compare_exchange_weak(word, mine, std::memory_order_relaxed)) return other;
      continue;
    }
    if (++slot == bucketCount) slot = 0;
  }
}
