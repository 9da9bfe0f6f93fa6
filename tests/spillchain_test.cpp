// A chain's running result built as a table (a self-join's left side): held in memory where
// every combination of its rows fits the budget beside its indexes, in a temporary file
// otherwise, with the rows of the join in memory either way.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "join/join.h"
#include "spill/budget.h"
#include "spill/spill.h"
#include "table_helpers.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Mappings of the process that lie in `directory`: the running results' files.
size_t mappingsIn(const fs::path& directory) {
  std::ifstream maps("/proc/self/maps");
  size_t count = 0;
  for (std::string line; std::getline(maps, line);)
    count += line.find(directory.string() + "/") != std::string::npos;
  return count;
}

std::string rowsOf(const table& t) {
  output out;
  t.rowStorage().print(out);
  return out.str();
}

TEST(spillChainResult, IsHeldInMemoryOnlyWhereEveryRowCombinationFitsTheBudget) {
  fs::path directory = makeScratchFolder("natjoin-spillchain");
  ASSERT_FALSE(directory.empty());
  // 6 x 4 rows of at most 13 + 9 bytes: the result's bound is 24 x 22 bytes, about 500.
  table a = inInput(makeTable("a", {{"k", "int"}, {"x", "char(4)"}},
                              {"1,'a'", "2,'bb'", "1,'ccc'", "3,''", "2,'d'", "9,'e'"}));
  table b = inInput(makeTable("b", {{"k", "int"}, {"y", "int"}}, {"1,10", "2,20", "1,30", "4,40"}));
  const std::string expected = rowsOf(joinChain(a, {&b}, sharing{}).materialize("r"));
  // Budgets by what they leave beside the join's index: none at all, room for the result,
  // too little room for it, and too little for the index itself.
  struct budgetCase {
    uint64_t besideIndex;
    bool inFile;
  };
  for (budgetCase given : {budgetCase{UINT64_MAX, false}, budgetCase{uint64_t(1) << 20, false},
                           budgetCase{100, true}, budgetCase{0, true}}) {
    for (size_t threads : {1, 3}) {
      uint64_t index = chainShape(a, {&b}).indexBytes(0, threads);
      uint64_t budget = given.besideIndex == UINT64_MAX ? UINT64_MAX
                        : given.besideIndex == 0        ? 0
                                                        : index + given.besideIndex;
      SCOPED_TRACE(std::to_string(budget) + " bytes on " + std::to_string(threads) + " threads");
      spillSettings settings{budget, leastPartBytes, 64, sharing{threads, 0, nullptr}, directory,
                             4096};
      table result = spillChain(a, {&b}, settings).materialize("r");
      EXPECT_EQ(mappingsIn(directory), given.inFile ? 1u : 0u);
      EXPECT_EQ(rowsOf(result), expected);
    }
  }
  fs::remove_all(directory);
}

}  // namespace
