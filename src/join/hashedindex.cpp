// Sizing and clearing a hashed index's buckets (the layout is drawn in hashedindex.h): half as
// many again as rows, so that probes stay short.
#include "join/hashedindex.h"

#include <algorithm>

#include "base/errors.h"
#include "join/sharedpages.h"

void hashedIndex::setCapacity(size_t rowCount, bool wide, const keySeed& seed) {
  size_t capacity = std::max<size_t>(16, rowCount + rowCount / 2);
  if (capacity >= none) throw limitError{capacity};  // buckets are numbered in 32 bits
  bucketCount = capacity;
  wide_ = wide;
  seed_ = seed;
}

void hashedIndex::prepare(size_t rowCount, bool wide, const keySeed& seed, const sharing& among) {
  setCapacity(rowCount, wide, seed);
  words.allocate(wide ? 2 * bucketCount : bucketCount);
  clearShared(words, among);
}

void hashedIndex::prepareInPlace(size_t rowCount, const keySeed& seed, const sharing& among) {
  setCapacity(rowCount, false, seed);
  words.allocateZeroed(bucketCount);
  touchShared(words, among);
}
