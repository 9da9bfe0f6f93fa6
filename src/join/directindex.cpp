// Sizing a direct index: one slot per possible key of the exact keys' range, which the
// threads bring in before they place rows at once.
#include "join/directindex.h"

#include "join/sharedpages.h"

bool directIndex::fits(size_t keyCount, const keyRange& range, size_t rowCount) {
  if (rowCount == 0) return false;
  unsigned __int128 space = 1;
  for (size_t key = 0; key < keyCount; ++key)
    space *= uint64_t(range.high[key] - range.low[key]) + 1;
  return space <= 2 * uint64_t(rowCount) + 1024 && space < none;
}

void directIndex::prepare(size_t keyCount, const keyRange& range, const sharing& among) {
  keyCount_ = keyCount;
  size_t space = 1;
  for (size_t key = 0; key < keyCount; ++key) {
    low[key] = range.low[key];
    span[key] = uint64_t(range.high[key] - range.low[key]) + 1;
    space *= span[key];
  }
  slots.allocateZeroed(space);
  touchShared(slots, among);
}
