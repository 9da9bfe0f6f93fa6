#pragma once
#include <cstdint>
#include <cstring>

#include "joinplan.h"

// A key's fingerprint, which both the records' writer and the probe compute: inline, as it is
// taken once per row on either side.

inline uint64_t mix(uint64_t value) {
  value *= 0x9E3779B97F4A7C15ull;
  return value ^ (value >> 29);
}

inline uint64_t hashBytes(const char* bytes, size_t size) {
  uint64_t hash = 0x243F6A8885A308D3ull ^ size;
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    hash = mix(hash ^ word);
    bytes += 8;
    size -= 8;
  }
  uint64_t tail = 0;
  if (size > 0) std::memcpy(&tail, bytes, size);
  return mix(hash ^ tail ^ (uint64_t(size) << 56));
}

// A key's fingerprint: one or two integers packed side by side (the first in the high half),
// which is the key itself, or a hash of the values' printed texts, which equal keys share but
// two different keys may too. `cellOf(pair)` gives the value of each key pair on one side.
template <class CellOf>
inline uint64_t fingerprint(const stagePlan& s, const CellOf& cellOf) {
  uint64_t print = 0;
  if (s.exactKeys) {
    for (const keyPair& pair : s.keys) print = (print << 32) | uint32_t(cellOf(pair).number);
    return print;
  }
  for (const keyPair& pair : s.keys) {
    const cell& value = cellOf(pair);
    print = mix(print ^ hashBytes(value.text, value.size));
  }
  return print;
}
