#pragma once
#include <cstdint>
#include <cstring>

#include "base/simd.h"

// Reading one integer field of a printed row without walking the row byte by byte: the row's
// commas are found from one look at the sixty-four bytes from its start, and the field's digits
// are turned into a number as one word. A printed integer is an optional '-' and one to ten
// digits, so it fits a word, and the rows of a table used in place are all printed.

// The number of the `count` digits (one to eight) that end at `end`, where the bytes from
// end - 8 may be read: the bytes before the digits are masked out, then pairs, fours and eights
// of digits are combined by multiplication.
inline uint32_t digitsValue(const char* end, unsigned count) {
  uint64_t word;
  std::memcpy(&word, end - 8, 8);
  // Little-endian: the lowest byte is the first; the first 8 - count bytes are not digits.
  // A digit's byte is '0' plus its value, so exclusive or takes the values without borrows.
  word = (word ^ 0x3030303030303030ull) & (~uint64_t(0) << (8 * (8 - count)));
  word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFull;
  word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFull;
  return uint32_t(word * 10000 + (word >> 32));
}

// Reads integer field `field` of the printed row that starts at `at`, whose fields before it are
// integers (so that commas alone part them), into `value`: false, having read nothing, where the
// field does not end within the sixty-four bytes from `at`, which must lie before `stop`, or
// the word or two of bytes that end at the field's end begin before `first`, where reading may
// begin. Wherever the sixty-four bytes are looked at, `feed` is set to the first line feed among
// them, the row's end, or null where there is none.
inline bool printedIntAt(const char* first, const char* at, const char* stop, uint32_t field,
                         int32_t& value, const char*& feed) {
  if (stop - at < 64) return false;
  uint64_t commas = 0, feeds = 0;
  for (int block = 0; block < 4; ++block) {
    byteBlock bytes = loadBlock(at + 16 * block);
    commas |= uint64_t(bitsOf(equalTo(bytes, ','))) << (16 * block);
    feeds |= uint64_t(bitsOf(equalTo(bytes, '\n'))) << (16 * block);
  }
  feed = feeds == 0 ? nullptr : at + __builtin_ctzll(feeds);
  // The field's end is the first comma or line end after the commas of the fields before it.
  uint64_t ends = commas | feeds;
  for (uint32_t skipped = 0; skipped < field; ++skipped) ends &= ends - 1;
  uint64_t line = feeds == 0 ? ~uint64_t(0) : (feeds ^ (feeds - 1));
  ends &= line;
  if (ends == 0) return false;
  unsigned endAt = unsigned(__builtin_ctzll(ends));
  uint64_t before = commas & ((uint64_t(1) << endAt) - 1);
  unsigned startAt = field == 0 ? 0 : 64 - unsigned(__builtin_clzll(before));
  const char* start = at + startAt;
  const char* end = at + endAt;
  bool negative = *start == '-';
  unsigned count = unsigned(end - start) - negative;
  if (count == 0 || count > 10 || end - first < (count > 8 ? 16 : 8)) return false;
  int64_t number = digitsValue(end, count > 8 ? 8 : count);
  if (count > 8) number += int64_t(digitsValue(end - 8, count - 8)) * 100000000;
  value = int32_t(negative ? -number : number);
  return true;
}
