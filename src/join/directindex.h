#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/largearray.h"
#include "join/keyrange.h"
#include "join/plan.h"
#include "runtime/parallel.h"

// An index of exact keys (one or two integers) whose values fill most of their range: one
// record offset per possible key, its slot found by arithmetic from the key's packed
// fingerprint. A free slot holds 0.
class directIndex {
 public:
  // Whether `keyCount` exact keys whose values lie in `range` are indexed so for `rowCount`
  // rows: when their range holds at most about twice as many keys.
  static bool fits(size_t keyCount, const keyRange& range, size_t rowCount);
  // Sizes the index for `keyCount` exact keys in `range` (see fits) and clears it, the
  // threads of `among` bringing in its pages.
  void prepare(size_t keyCount, const keyRange& range, const sharing& among);

  bool empty() const { return slots.empty(); }
  size_t size() const { return slots.size(); }
  // The slot of the key packed in `fingerprint` (two keys: the first in the high half), or
  // `none` when the key lies outside the indexed range.
  size_t slotOf(uint64_t fingerprint) const {
    size_t slot = 0;
    for (size_t index = 0; index < keyCount_; ++index) {
      bool high = keyCount_ == 2 && index == 0;
      int64_t number = int32_t(uint32_t(high ? fingerprint >> 32 : fingerprint));
      uint64_t offset = uint64_t(number - low[index]);
      if (offset >= span[index]) return none;
      slot = slot * span[index] + offset;
    }
    return slot;
  }
  const uint64_t* entryOf(size_t slot) const { return &slots[slot]; }
  // The record offset at `slot` (not `none`), 0 when it is free.
  uint64_t recordAt(size_t slot) const { return slots[slot]; }
  void setRecord(size_t slot, uint64_t record) { slots[slot] = record; }
  // Puts a row used in place, at `offset`, into slot `slot` while other threads put others:
  // each slot keeps the least offset of its rows. Returns the offset that is not in it (the
  // row's own, or the one it displaced), or 0 for a key not met before.
  uint32_t placeShared(size_t slot, uint32_t offset) {
    std::atomic_ref<uint64_t> entry(slots[slot]);
    for (uint64_t other = entry.load(std::memory_order_relaxed);;) {
      if (other != 0 && other < offset) return offset;
      if (entry.compare_exchange_weak(other, offset, std::memory_order_relaxed))
        return uint32_t(other);
    }
  }

 private:
  largeArray<uint64_t> slots;
  size_t keyCount_ = 0;
  int64_t low[2] = {0, 0};
  uint64_t span[2] = {1, 1};
};
