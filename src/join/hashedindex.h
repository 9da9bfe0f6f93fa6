#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/largearray.h"
#include "base/seededhash.h"
#include "join/plan.h"
#include "join/run.h"
#include "runtime/parallel.h"

// An index of hashed keys: buckets, half as many again as rows, with linear probing from each
// fingerprint's home bucket (base/seededhash.h). A free bucket holds record offset 0.
//
// Bucket layout. A bucket is one 8-byte word while record offsets fit in 32 bits and a key's
// 32-bit tag either is the key (one integer) or is confirmed by the record's key lines (the
// low half of a string key's hash); two integer keys, or records of 4 GiB or more, take two:
//
//   narrow bucket { uint32_t record; uint32_t tag; }       // one uint64_t: tag << 32 | record
//   wide bucket { uint64_t fingerprint; uint64_t record; }  // the whole fingerprint
//
// In an index on rows in place the buckets are narrow and a record is a placedEntry (run.h).
class hashedIndex {
 public:
  // Sizes the buckets for `rowCount` rows, wide or narrow, and clears them, the threads of
  // `among` sharing the work; homes are chosen under `seed`. Throws limitError for 2^32
  // buckets or more.
  void prepare(size_t rowCount, bool wide, const keySeed& seed, const sharing& among);
  // The same, narrow, for rows used in place: fresh zero pages, which the threads bring in.
  void prepareInPlace(size_t rowCount, const keySeed& seed, const sharing& among);

  size_t size() const { return bucketCount; }
  // The home bucket of `fingerprint`.
  size_t home(uint64_t fingerprint) const { return homeBucket(fingerprint, seed_, bucketCount); }
  const uint64_t* entryOf(size_t slot) const { return &words[wide_ ? 2 * slot : slot]; }
  // The one probe loop: from bucket `from`, the first bucket that is free or holds
  // `fingerprint` with same(record) true; `none` when the probe reaches `stop` first.
  template <class Same>
  size_t probe(uint64_t fingerprint, size_t from, size_t stop, const Same& same) const {
    for (size_t slot = from;;) {
      uint64_t record = recordAt(slot);
      if (record == 0 || (holds(slot, fingerprint) && same(record))) return slot;
      if (++slot == bucketCount) slot = 0;
      if (slot == stop) return none;
    }
  }
  // The record offset in bucket `slot`, 0 when it is free.
  uint64_t recordAt(size_t slot) const {
    return wide_ ? words[2 * slot + 1] : words[slot] & lowHalf;
  }
  // Fills the free bucket `slot` with `fingerprint` and `record`.
  void setBucket(size_t slot, uint64_t fingerprint, uint64_t record) {
    if (wide_) {
      words[2 * slot] = fingerprint;
      words[2 * slot + 1] = record;
    } else {
      words[slot] = (fingerprint << 32) | record;
    }
  }
  // Points the filled bucket `slot` at the record at `record`.
  void setRecord(size_t slot, uint64_t record) {
    if (wide_)
      words[2 * slot + 1] = record;
    else
      words[slot] = (words[slot] & ~lowHalf) | record;
  }

  // Puts a row used in place, at `offset` and of fingerprint `fingerprint`, into the buckets
  // while other threads put others: each key's bucket keeps the least offset of its rows, which
  // is its first row. `same(other)` tells whether the row at `other` holds the row's key. Sets
  // `slot` to the key's bucket; returns the offset that is not in it (the row's own, or the one
  // it displaced), or 0 for a key not met before.
  template <class Same>
  uint32_t placeShared(uint64_t fingerprint, uint32_t offset, const Same& same, size_t& slot);
  // The row offset in narrow bucket `slot` when its tag is that of `fingerprint`, else 0: what
  // placing a row of that fingerprint there compares it with, for a prefetch (the bucket may
  // change meanwhile).
  uint64_t tagged(size_t slot, uint64_t fingerprint) const {
    uint64_t word = std::atomic_ref<uint64_t>(const_cast<uint64_t&>(words[slot]))
                        .load(std::memory_order_relaxed);
    return (word >> 32) == (fingerprint & lowHalf) ? placedEntry::offsetOf(word & lowHalf) : 0;
  }

 private:
  static constexpr uint64_t lowHalf = 0xFFFFFFFFull;

  // Whether bucket `slot` holds the fingerprint `fingerprint`, or its tag.
  bool holds(size_t slot, uint64_t fingerprint) const {
    return wide_ ? words[2 * slot] == fingerprint : (words[slot] >> 32) == (fingerprint & lowHalf);
  }
  // Takes the count of buckets, and the layout, for `rowCount` rows; throws limitError past 32
  // bits.
  void setCapacity(size_t rowCount, bool wide, const keySeed& seed);

  largeArray<uint64_t> words;  // the buckets, laid out as above
  size_t bucketCount = 0;
  bool wide_ = false;
  keySeed seed_;
};

template <class Same>
uint32_t hashedIndex::placeShared(uint64_t fingerprint, uint32_t offset, const Same& same,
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
