#pragma once
// What the tool must write for an input, worked out apart from the tool: its own line splitter,
// header reader and data-line scanner read the input into the relations of the tests' nested-loop
// reference join (tests/support/reference_join.h), which then evaluates the join list. The fuzz
// targets judge the tool's output by it; it shares no code with the tool.
#include <string>
#include <string_view>
#include <vector>

#include "reference_join.h"

namespace inputModel {

// Limits of the work the model and the tool are given per input. Larger results are legitimate
// (a self-join squares the rows of a cross product, and doubles the columns of a table that
// repeats a column name; a few thousand rows of long strings make megabytes) but too slow to
// judge.
struct limits {
  double maxRows = 5'000;       // of any step's result
  double maxColumns = 4'096;    // of any step's result
  double maxCells = 200'000;    // rows times columns of any step's result
  double maxPairs = 500'000;    // left rows times right rows, over the whole join list
  double maxBytes = 2'000'000;  // a bound on the printed bytes of any step's result
};

struct modelResult {
  std::string copy;    // the copy of the input, with its line ends
  std::string header;  // the result's header line, with its line end
  std::vector<reference::column> cols;
  bool rowsKnown = true;  // false when the nested loops would pass maxPairs
  std::string rows;       // the row lines, when known
  size_t rowCount = 0;
  double rowBound = 0;  // an upper bound on the rows of every step's result
  bool tooBig = false;  // some step's result is beyond the limits: not worth running
};

// The output the tool must write for `input`: the copy, the header line and, within maxPairs,
// the row lines. When some step's result is beyond `bounds`, only the copy and tooBig.
modelResult model(std::string_view input, const limits& bounds = limits());

}  // namespace inputModel
