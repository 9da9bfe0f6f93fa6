#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/output.h"
#include "join/join.h"
#include "model/col.h"
#include "model/table.h"

// One natural join whose right table is too large to index in memory, joined through
// temporary files instead (spilljoin.cpp explains how). The rows, and their order, are those
// of joinChain(left, {&right}): left rows in order, each with its partners in right-row order.
struct spillSettings {
  uint64_t budget;     // bytes the indexes of the parts, and the files' buffers, may take
  uint64_t leastPart;  // bytes of index a part may take whatever the budget (see leastPartBytes)
  size_t openFiles;    // descriptors the process may hold open
  sharing among;
  std::string tempDirectory;  // where temporary files go
  size_t blockBytes;          // the blocks of the outputs to temporary files
};

// Writes the result rows of left ⋈ right, without a header line, to `out`. Neither table
// changes; `right` may be `left` itself. Throws ioError when a temporary file fails.
void joinThroughFiles(const table& left, const table& right, output& out,
                      const spillSettings& settings);

// The largest of `parts` parts into which a cut by the key's fingerprint puts `rows` rows of
// `textBytes` bytes: the parts differ by a few standard deviations of their rows, so the
// largest holds an even share and 4·√share + 16 rows more (never more than all), and text in
// proportion.
struct partSize {
  uint64_t rows, textBytes;
};
partSize largestPart(uint64_t rows, uint64_t textBytes, uint64_t parts);

// The column of a left row's tag, its position among the left rows, which a join cut into
// parts writes before each row to merge the parts' results in order; no declared column can
// have this name, since a header line's tokens never hold a parenthesis.
col tagColumn();

// A table named `name` with `cols` whose rows are the lines of `lines`, which lie in `whole`,
// which `owner` keeps alive: every line a printed row, none empty. The rows stay where they
// are; where none starts at the beginning of `whole`, the join engine indexes them there.
table tableOfLines(std::string_view name, const std::vector<col>& cols,
                   std::shared_ptr<const void> owner, std::string_view whole,
                   std::string_view lines, const sharing& among);
// The same, for `lines` known to hold `count` lines (the last with or without its line feed),
// which are then not counted again.
table tableOfCountedLines(std::string_view name, const std::vector<col>& cols,
                          std::shared_ptr<const void> owner, std::string_view whole,
                          std::string_view lines, size_t count);
