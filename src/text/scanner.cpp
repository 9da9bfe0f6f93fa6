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
#include "text/scanner.h"

#include <limits>

#include "base/bytes.h"
#include "base/simd.h"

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
  if (negative)
    return magnitude < lowest ? std::numeric_limits<int32_t>::min() : int32_t(magnitude);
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

namespace {

// What the sixty-four bytes from `at` hold: bit i of each mask is byte i's answer.
struct windowBytes {
  uint64_t digits = 0, commas = 0, minus = 0, zeros = 0, feeds = 0, returns = 0;
  explicit windowBytes(const char* at) {
    byteBlock blocks[4];
    for (int block = 0; block < 4; ++block) blocks[block] = loadBlock(at + 16 * block);
    auto maskOf = [&blocks](auto test) {
      uint64_t mask = 0;
      for (int block = 0; block < 4; ++block)
        mask |= uint64_t(bitsOf(test(blocks[block]))) << (16 * block);
      return mask;
    };
    digits = maskOf([](byteBlock bytes) { return digitsIn(bytes); });
    commas = maskOf([](byteBlock bytes) { return equalTo(bytes, ','); });
    minus = maskOf([](byteBlock bytes) { return equalTo(bytes, '-'); });
    zeros = maskOf([](byteBlock bytes) { return equalTo(bytes, '0'); });
    feeds = maskOf([](byteBlock bytes) { return equalTo(bytes, '\n'); });
    // Most texts hold no carriage return: one test of the four blocks says so.
    byteBlock anyReturn = equalTo(blocks[0], '\r') | equalTo(blocks[1], '\r') |
                          equalTo(blocks[2], '\r') | equalTo(blocks[3], '\r');
    if (bitsOf(anyReturn) != 0)
      returns = maskOf([](byteBlock bytes) { return equalTo(bytes, '\r'); });
  }
};

// The starts, among the set bits of `starts` (from `at`), of the runs of ten digits that lie
// beyond the 32-bit range; a '-' before one allows one more.
uint64_t beyondRange(const char* at, uint64_t starts) {
  uint64_t beyond = 0;
  for (; starts != 0; starts &= starts - 1) {
    unsigned first = unsigned(__builtin_ctzll(starts));
    bool negative = first > 0 && at[first - 1] == '-';
    if (std::string_view(at + first, 10) > (negative ? "2147483648" : "2147483647"))
      beyond |= uint64_t(1) << first;
  }
  return beyond;
}

}  // namespace

// A line of integer fields is printed when it holds only digits, commas and minus signs before
// its line end, one comma fewer than there are columns, and each field is an optional '-' at its
// start, then a digit, with no leading zero and no "-0". Each of these is a test on bit masks of
// the window's bytes, made once for every line in it; each fault is flagged on a byte of the line
// it spoils (its line end at the latest), so that a line is confirmed when none of its bytes is
// flagged. A field of ten digits is compared with the ends of the 32-bit range; a longer one is
// flagged. A line whose line feed lies past the window is left to the byte-by-byte check.
size_t printedIntRowEnds(size_t count, const char* at, const char* stop,
                         const char* (&ends)[maxRowsInWindow]) {
  if (count == 0 || stop - at < 64) return 0;
  const windowBytes bytes(at);
  uint64_t feeds = bytes.feeds;
  uint64_t crEnds = bytes.returns & (feeds >> 1);  // a carriage return before a feed ends a line
  uint64_t lineEnds = crEnds | (feeds & ~(crEnds << 1));
  uint64_t fieldStarts = (bytes.commas << 1) | (feeds << 1) | 1;
  uint64_t fieldBytes = bytes.digits | bytes.minus;
  uint64_t firstDigits = (fieldStarts & bytes.digits) | ((bytes.minus & fieldStarts) << 1);
  // Bit i of runN is set when bytes i to i + N - 1 are all digits: four steps, not nine.
  uint64_t run2 = bytes.digits & (bytes.digits >> 1);
  uint64_t run4 = run2 & (run2 >> 2);
  uint64_t run8 = run4 & (run4 >> 4);
  uint64_t tenDigits = run8 & (run2 >> 8);  // bit i: bytes i to i + 9 are digits
  uint64_t faults = ~(fieldBytes | bytes.commas | feeds | crEnds)          // another byte
                    | (bytes.commas & (lineEnds >> 1))                     // a comma ends the line
                    | (fieldStarts & ~fieldBytes)                          // an empty field or line
                    | (bytes.minus & ~fieldStarts)                         // a '-' inside a field
                    | ((bytes.minus << 1) & ~bytes.digits)                 // a '-' without digits
                    | ((bytes.minus << 1) & bytes.zeros)                   // "-0" and "-0..."
                    | (((firstDigits & bytes.zeros) << 1) & bytes.digits)  // a leading zero
                    | (tenDigits & (tenDigits >> 1));                      // eleven digits or more
  if (tenDigits != 0) faults |= beyondRange(at, tenDigits);
  size_t rows = 0;
  uint64_t lineStart = 0;
  for (; feeds != 0; feeds &= feeds - 1) {
    unsigned feed = unsigned(__builtin_ctzll(feeds));
    uint64_t line = (~uint64_t(0) >> (63 - feed)) & (~uint64_t(0) << lineStart);
    if ((faults & line) != 0 || bitCount(bytes.commas & line) != count - 1) break;
    ends[rows++] = at + __builtin_ctzll(lineEnds & line);
    lineStart = feed + 1;
  }
  return rows;
}

bool isPrinted(const col* cols, size_t count, std::string_view line) {
  if (count == 0) return line.empty();
  const char* stop = line.data() + line.size();
  return printedRowEnd(cols, count, line.data(), stop) == stop;
}

const char* findEmptyLine(const char* at, const char* limit, const char* stop) {
  auto emptyAt = [stop](const char* line) {
    return *line == '\n' || (*line == '\r' && line + 1 < stop && line[1] == '\n');
  };
  if (at < limit && emptyAt(at)) return at;
  // Any other empty line starts just after a line feed that a line feed, or a carriage return
  // and a line feed, follow.
  const char* scan = at;
  for (; limit - scan > 16 && stop - scan >= 18; scan += 16) {
    byteBlock next = loadBlock(scan + 1);
    byteBlock ends =
        equalTo(loadBlock(scan), '\n') &
        (equalTo(next, '\n') | (equalTo(next, '\r') & equalTo(loadBlock(scan + 2), '\n')));
    if (unsigned hits = bitsOf(ends)) return scan + __builtin_ctz(hits) + 1;
  }
  for (; scan + 1 < limit; ++scan)
    if (*scan == '\n' && emptyAt(scan + 1)) return scan + 1;
  return nullptr;
}

namespace {

struct valueCollector {
  std::vector<var>& values;
  void onInt(int32_t number) { values.emplace_back(number); }
  void onString(std::string_view before, std::string_view after) {
    std::string text;
    text.reserve(before.size() + after.size());
    text.append(before).append(after);
    values.emplace_back(std::string_view(text));
  }
};

}  // namespace

row scanRow(const std::vector<col>& cols, std::string_view line) {
  std::vector<var> data;
  data.reserve(cols.size());
  valueCollector collector{data};
  scanDataLine(cols.data(), cols.size(), line, collector);
  return row(data);
}
