#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/simd.h"
#include "join/plan.h"
#include "join/printedtext.h"
#include "model/col.h"

// The kept fields of a right row, taken out of the row's whole printed text.
class keptFields {
 public:
  keptFields() = default;
  explicit keptFields(const stagePlan& plan);

  // The most bytes the kept fields of a row of `text` take: the row's own size.
  static size_t bound(std::string_view text) { return text.size(); }
  // Writes the kept fields of the row `text` at `to`, a comma between each two; returns the end.
  char* copy(std::string_view text, char* to) const {
    if (contiguous) {
      std::string_view piece = span(text);
      return copyBytes(to, piece.data(), piece.size());
    }
    return copyEach(text, to);
  }
  // The kept fields of the row `text`: a piece of it where they are consecutive fields, else
  // written into `scratch`.
  std::string_view of(std::string_view text, std::string& scratch) const;

  // The kept fields of the row that starts at `row`, when they are its last fields and its line
  // ends within the 64 bytes from it (and the 16-byte blocks before `stop`): found from those
  // bytes without a walk over its fields, the span starting after the comma that ends the field
  // before it (a comma within a string aside) and ending at the line feed. Else an empty piece
  // with no data.
  [[gnu::always_inline]] std::string_view spanAhead(const char* row, const char* stop) const {
    if (!lastFieldsKept) return {};
    uint64_t commas = 0, quotes = 0, lineEnds = 0;
    for (unsigned shift = 0; lineEnds == 0; shift += 16) {
      if (shift == 64 || stop - row < ptrdiff_t(shift + 16)) return {};
      byteBlock block = loadBlock(row + shift);
      commas |= uint64_t(bitsOf(equalTo(block, ','))) << shift;
      if (stringsBefore) quotes |= uint64_t(bitsOf(equalTo(block, '\''))) << shift;
      lineEnds = uint64_t(bitsOf(equalTo(block, '\n'))) << shift;
    }
    if (stringsBefore) {  // bit i set: byte i lies within a string, by the quotes' parity
      for (unsigned step = 1; step < 64; step *= 2) quotes ^= quotes << step;
      commas &= ~quotes;
    }
    unsigned end = unsigned(__builtin_ctzll(lineEnds)), from = 0;
    if (first > 0) {
      for (uint32_t field = 1; field < first; ++field) commas &= commas - 1;
      from = unsigned(__builtin_ctzll(commas | 1ull << 63)) + 1;
    }
    return from <= end ? std::string_view(row + from, end - from) : std::string_view();
  }

  // Writes the kept fields of the row `text` at `to`, a comma between each two, in one walk
  // over its fields 0 to `through` (at least the last kept one); `fieldEnd(field, at, stop)`
  // gives where the field at `at` ends, and may read it on the way. Returns the end.
  template <class FieldEnd>
  char* copyWalking(std::string_view text, uint32_t through, char* to,
                    const FieldEnd& fieldEnd) const {
    const char* at = text.data();
    const char* const stop = at + text.size();
    bool firstKept = true;
    for (uint32_t field = 0; field <= through; ++field) {
      const char* end = fieldEnd(field, at, stop);
      if (isKept[field]) {
        if (!firstKept) *to++ = ',';
        firstKept = false;
        to = copyBytes(to, at, size_t(end - at));
      }
      at = end + 1;
    }
    return to;
  }

 private:
  // The consecutive kept fields of the row `text`, as a piece of it. Inline: it runs once per
  // result row whose partner is a row in place.
  std::string_view span(std::string_view text) const {
    if (!any) return {};
    const char* at = text.data();
    const char* const stop = at + text.size();
    uint32_t field = 0;
    for (; field < first; ++field) at = printedFieldEnd(at, stop, isInt[field]) + 1;
    const char* const from = at;
    if (toTheEnd) return std::string_view(from, size_t(stop - from));
    for (; field <= last; ++field) at = printedFieldEnd(at, stop, isInt[field]) + 1;
    return std::string_view(from, size_t(at - 1 - from));
  }
  char* copyEach(std::string_view text, char* to) const;

  std::vector<uint8_t> isKept;  // per field
  std::vector<uint8_t> isInt;   // per field: the column's kind, read without the column
  uint32_t first = 0, last = 0;
  bool any = false;
  bool contiguous = false;
  bool toTheEnd = false;        // the last kept field is the row's last
  bool lastFieldsKept = false;  // consecutive and to the end: what spanAhead finds
  bool stringsBefore = false;   // a string field before the first kept one
};
