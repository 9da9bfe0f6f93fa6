// How a data line is read. Fields are taken left to right, one per column, from a scan position
// that starts at 0:
//   - an integer field is everything up to the next comma; the comma is consumed. Its number is
//     the decimal conversion of that text, so " 7", "007" and "+7" all give 7, "3.9" gives 3 and
//     "'5'" or "abc" give 0.
//   - a string field is everything up to its second single quote, with the quotes left out, so
//     commas inside quotes are text and characters before the opening quote are text too.
//   - a field whose end is missing leaves the scan position where the field began, so every later
//     column reads the same characters again.
//   - after each field one comma directly at the scan position is skipped; that is why "1,,3"
//     against three integer columns gives 1,3,3.
// The scanner never fails: every line gives exactly one value per column.
#include "scanner.h"

#include "bytes.h"

#include <limits>

int32_t parseNumber(std::string_view text) {
  const char* at = text.data();
  const char* const stop = at + text.size();
  while (at < stop && (*at == ' ' || (*at >= '\t' && *at <= '\r'))) ++at;
  bool negative = false;
  if (at < stop && (*at == '+' || *at == '-')) negative = *at++ == '-';
  // Accumulate as a negative magnitude so that -2147483648 needs no special case; saturate on
  // overflow instead of wrapping.
  constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
  int64_t magnitude = 0;
  for (; at < stop && *at >= '0' && *at <= '9'; ++at) {
    magnitude = magnitude * 10 - (*at - '0');
    if (magnitude < lowest) {
      magnitude = lowest - 1;  // keeps saturating however many digits follow
      for (; at < stop && *at >= '0' && *at <= '9'; ++at) {
      }
      break;
    }
  }
  if (negative) return magnitude < lowest ? std::numeric_limits<int32_t>::min() : int32_t(magnitude);
  if (magnitude < -int64_t(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return int32_t(-magnitude);
}

namespace {

// Length of the printed form of an integer at `at`, or 0 when the text there is not exactly how
// the printer writes some 32-bit number: no '+', no leading zero, no "-0", within range.
size_t printedIntLength(const char* at, const char* stop) {
  const char* start = at;
  bool negative = at < stop && *at == '-';
  if (negative) ++at;
  const char* digits = at;
  at = digitsEnd(at, stop);
  size_t count = size_t(at - digits);
  if (count == 0 || count > 10) return 0;
  if (*digits == '0' && (count > 1 || negative)) return 0;
  if (count == 10) {
    std::string_view text(digits, 10);
    if (text > (negative ? "2147483648" : "2147483647")) return 0;
  }
  return size_t(at - start);
}

}  // namespace

const char* printedRowEnd(const col* cols, size_t count, const char* at, const char* stop) {
  if (count == 0) return nullptr;
  for (size_t column = 0; column < count; ++column) {
    if (column > 0) {
      if (at == stop || *at != ',') return nullptr;
      ++at;
    }
    if (cols[column].isInt()) {
      size_t length = printedIntLength(at, stop);
      if (length == 0) return nullptr;
      at += length;
    } else {
      if (at == stop || *at != '\'') return nullptr;
      const char* close = findEither(at + 1, stop, '\'', '\n');
      if (!close || *close != '\'') return nullptr;
      at = close + 1;
    }
  }
  if (at == stop || *at == '\n') return at;
  if (*at == '\r' && at + 1 < stop && at[1] == '\n') return at;
  return nullptr;
}

bool isPrinted(const col* cols, size_t count, std::string_view line) {
  if (count == 0) return line.empty();
  const char* stop = line.data() + line.size();
  return printedRowEnd(cols, count, line.data(), stop) == stop;
}
