#pragma once
#include <cstdint>
#include <vector>

#include "io/output.h"
#include "join/join.h"
#include "model/col.h"
#include "model/table.h"

// One natural join whose right table is too large to index in memory, joined through
// temporary files instead (spilljoin.cpp explains how). The rows, and their order, are those
// of joinChain(left, {&right}): left rows in order, each with its partners in right-row order.
struct spillSettings {
  uint64_t budget;  // bytes the index of one piece of the right table may take
  sharing among;
};

// Writes the result rows of left ⋈ right, without a header line, to `out`. Neither table
// changes; `right` may be `left` itself. Throws ioError when a temporary file fails.
void joinThroughFiles(const table& left, const table& right, output& out,
                      const spillSettings& settings);

// The columns of left ⋈ right: the left table's, then the right table's unmatched ones.
std::vector<col> joinedColumns(const std::vector<col>& left, const std::vector<col>& right);

// A table named `name` with `cols` whose rows are the lines of `bytes`, which `owner` keeps
// alive: every line a printed row, none empty. The rows stay where they are.
table tableOfLines(std::string_view name, const std::vector<col>& cols,
                   std::shared_ptr<const void> owner, std::string_view bytes, const sharing& among);
