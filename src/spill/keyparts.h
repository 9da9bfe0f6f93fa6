#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "model/col.h"

// Cutting a join's rows into parts by a hash of their key, so that every pair of rows that can
// agree lies in one part: for a join through temporary files (spilljoin.h) and for the ranks of
// an MPI run, which each join one part.
//
// Numbers are printed canonically and strings quoted as they are, so equal values of one kind
// have equal printed text, which is what the hash reads.

// The column of a left row's tag, its position among the left rows; no declared column can
// have this name, since a header line's tokens never hold a parenthesis.
col tagColumn();

// The columns a join matches: for each left column in order, the first right column of its
// name. Pairs of equal kinds are keys; a left integer meeting a right string empties the result.
struct keyFields {
  std::vector<uint32_t> left, right;
  bool blocked = false;
  bool shared = false;  // some name is shared: not a cross product
};

keyFields keysOf(const std::vector<col>& left, const std::vector<col>& right);

// Mixes `bytes` into `hash`.
inline uint64_t mixBytes(uint64_t hash, std::string_view bytes) {
  constexpr uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  const char* at = bytes.data();
  size_t left = bytes.size();
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    hash = (hash ^ word) * multiplier;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, at, left);
  hash = (hash ^ tail ^ (uint64_t(bytes.size()) << 56)) * multiplier;
  return hash ^ (hash >> 29);
}

// Which of `parts` parts a printed row goes to, by the printed text of its key fields; the
// same `hashSeed` cuts both sides of a join alike. Inline: it is taken once per row.
class keyHasher {
 public:
  keyHasher(const std::vector<col>& columns, std::vector<uint32_t> keyFields, uint64_t hashSeed)
      : cols(columns), fields(std::move(keyFields)), seed(hashSeed) {
    for (uint32_t field : this->fields) count = std::max<size_t>(count, field + 1);
  }
  size_t partOf(std::string_view text, size_t parts) {
    split(text);
    uint64_t hash = seed;
    for (uint32_t field : fields) hash = mixBytes(hash, pieces[field]);
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return size_t(((hash >> 32) * parts) >> 32);
  }

 private:
  // The first `count` fields of a printed row: an integer runs to its comma, a string from its
  // opening quote to its closing one.
  void split(std::string_view text) {
    pieces.clear();
    const char* at = text.data();
    const char* const stop = at + text.size();
    for (size_t field = 0; field < count; ++field) {
      const char* end = stop;
      if (cols[field].isInt()) {
        if (const void* comma = std::memchr(at, ',', size_t(stop - at)))
          end = static_cast<const char*>(comma);
      } else if (stop - at > 1) {
        if (const void* close = std::memchr(at + 1, '\'', size_t(stop - at - 1)))
          end = static_cast<const char*>(close) + 1;
      }
      pieces.emplace_back(at, size_t(end - at));
      at = end < stop ? end + 1 : stop;
    }
  }

  const std::vector<col>& cols;
  std::vector<uint32_t> fields;
  uint64_t seed;
  size_t count = 0;
  std::vector<std::string_view> pieces;
};
