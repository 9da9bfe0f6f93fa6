#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "join/keptfields.h"
#include "join/plan.h"
#include "join/printedtext.h"

// The right rows of a join used where they lie in the input (inplace.h): where they are, and
// how their text and kept fields are found from an offset.

// Where the rows of a join lie when they are used in place; the index's entries name them as
// run.h draws.
struct rowsInPlace {
  const char* start = nullptr;  // the input; null while rows are not used in place
  const char* stop = nullptr;
  keptFields kept;
  // How many key lines open the record of a repeated key, which confirm its key: none where
  // the index tells keys apart by itself (a direct slot, or a bucket whose tag is the one
  // integer key), else one per key; then a row in place is confirmed by its own text.
  size_t keyLines = 0;

  static size_t keyLinesFor(const stagePlan& s, bool direct) {
    return direct || (s.exactKeys && s.keys.size() == 1) ? 0 : s.keys.size();
  }
  bool used() const { return start != nullptr; }
  // The text of the row at `offset` in the input, up to its line end.
  std::string_view text(uint64_t offset) const {
    const char* at = start + offset;
    const char* end = lineEnd(at, stop);
    return std::string_view(at, size_t((end ? end : stop) - at));
  }
  // The kept fields of the row at `offset`: a piece of the input where they are consecutive
  // fields, else written into `scratch`.
  std::string_view keptOf(uint64_t offset, std::string& scratch) const {
    std::string_view ahead = kept.spanAhead(start + offset, stop);
    return ahead.data() != nullptr ? ahead : kept.of(text(offset), scratch);
  }
};

// The most key cells a join whose rows are used in place reads from a row.
inline constexpr size_t maxKeyCells = 8;
