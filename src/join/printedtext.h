#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "join/plan.h"
#include "model/col.h"

// Reading values out of a row's printed text, and copying pieces of it, on the join's hot
// paths: inline, so that no call is paid per field.

// Copies `size` bytes as a head and a tail of `width` bytes each, which overlap when size is
// less than twice `width`; size must be at least `width`.
template <size_t width>
[[gnu::always_inline]] inline void copyHeadAndTail(char* to, const char* from, size_t size) {
  char head[width], tail[width];
  std::memcpy(head, from, width);
  std::memcpy(tail, from + size - width, width);
  std::memcpy(to, head, width);
  std::memcpy(to + size - width, tail, width);
}

// Copies a piece of up to 64 bytes, the size of most rows and fields, without a library call;
// longer ones go to memcpy. Returns its end. Pieces of 16 bytes or less, most fields and many
// kept lines, take the first branch.
[[gnu::always_inline]] inline char* copyBytes(char* to, const char* from, size_t size) {
  if (size <= 16) {
    if (size >= 8)
      copyHeadAndTail<8>(to, from, size);
    else if (size >= 4)
      copyHeadAndTail<4>(to, from, size);
    else
      for (size_t index = 0; index < size; ++index) to[index] = from[index];
  } else if (size <= 32) {
    copyHeadAndTail<16>(to, from, size);
  } else if (size <= 64) {
    copyHeadAndTail<32>(to, from, size);
  } else {
    std::memcpy(to, from, size);
  }
  return to + size;
}

// The end of the field of the given kind that starts at `at` in a printed row: a string field
// is quoted and holds no quote, an integer field is an optional '-' and digits.
inline const char* printedFieldEnd(const char* at, const char* stop, bool isInt) {
  if (!isInt) return findByte(at + 1, stop, '\'') + 1;
  at += at < stop && *at == '-';
  return digitsEnd(at, stop);
}

// Reads the field of the given kind that starts at `at` in a printed row into `into` and
// returns its end: the number of an integer field, parsed as its digits are passed, and the
// text of the value as printed (an integer's digits, a string's bytes between the quotes).
inline const char* readPrintedField(const char* at, const char* stop, bool isInt, cell& into) {
  if (!isInt) {
    const char* end = findByte(at + 1, stop, '\'') + 1;
    into = cell{at + 1, uint32_t(end - at - 2), 0};
    return end;
  }
  const char* start = at;
  bool negative = at < stop && *at == '-';
  at += negative;
  int64_t magnitude = 0;
  for (; at < stop && unsigned(*at - '0') < 10; ++at) magnitude = magnitude * 10 + (*at - '0');
  into = cell{start, uint32_t(at - start), int32_t(negative ? -magnitude : magnitude)};
  return at;
}

// The end of the line that starts at `at`: records hold no line feed but the ones that end
// their lines.
inline const char* lineEnd(const char* at, const char* stop) { return findByte(at, stop, '\n'); }

// Fills one cell per read slot from a row's printed text, walking its fields once.
inline void readCells(std::string_view text, const fieldReads& read, const std::vector<col>& cols,
                      cell* into) {
  const char* at = text.data();
  const char* const stop = at + text.size();
  uint32_t field = 0;
  for (uint32_t wanted : read.fields) {
    for (; field < wanted; ++field) at = printedFieldEnd(at, stop, cols[field].isInt()) + 1;
    at = readPrintedField(at, stop, cols[field].isInt(), *into++) + 1;
    ++field;
  }
}
