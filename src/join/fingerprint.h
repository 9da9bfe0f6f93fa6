#pragma once
#include <cstdint>

#include "base/seededhash.h"
#include "join/plan.h"

// A key's fingerprint, which both the records' writer and the probe compute, inline, as it is
// taken once per row on either side: one or two integers packed side by side (the first in the high
// half), which is the key itself, or the seeded hash of the values' printed texts, which equal keys
// share and different keys almost never do. `cellOf(pair)` gives the value of each key pair on
// one side.
template <class CellOf>
inline uint64_t fingerprint(const stagePlan& s, const keySeed& seed, const CellOf& cellOf) {
  uint64_t value = 0;
  if (s.exactKeys) {
    for (const keyPair& pair : s.keys) value = (value << 32) | uint32_t(cellOf(pair).number);
    return value;
  }
  for (const keyPair& pair : s.keys) {
    const cell& text = cellOf(pair);
    value = hashBytes(value, seed.point, text.text, text.size);
  }
  return value;
}
