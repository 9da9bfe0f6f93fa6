#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "io/output.h"
#include "join/join.h"
#include "model/table.h"
#include "spill/spilljoin.h"

// A chain of natural joins, base ⋈ rights[0] ⋈ rights[1] ⋈ ..., as joinChain evaluates it but
// within a memory budget: the bytes that the indexes of the right tables may take at once.
// A chain whose indexes fit runs as one joinChain, exactly as without a budget. Otherwise it is
// cut into stretches that fit, each one's result written to a temporary file that the next
// reads in place, and a right table that alone does not fit is joined through temporary files
// (spilljoin.h). The rows and their order are joinChain's in every case.
//
// The chain reads the tables it was given and changes none of them; they must outlive it.
class spillChain {
 public:
  spillChain(const table& base, std::vector<const table*> rights, const spillSettings& settings);

  // Whether the chain runs as one joinChain, in memory, as it would without a budget.
  bool inMemory() const;
  // Writes the header line under `title`, then every result row, as joinChain::print.
  void print(output& out, std::string_view title) const;
  // The result as a table named `title`, as joinChain::materialize. Its rows are kept in a
  // temporary file, which the table reads in place: a result may be far larger than memory.
  // Only rows that fit the budget however they match are kept in memory instead.
  table materialize(std::string_view title) const;

 private:
  // One step of the chain: rights [begin, end) joined in memory as one joinChain, or the one
  // right table `begin` joined through files.
  struct step {
    size_t begin, end;
    bool throughFiles;
  };
  // The steps, from `whole`, the shape of the whole chain.
  std::vector<step> plan(const chainShape& whole) const;
  // The shape of `left` joined as `part` says, planned afresh: `part` is one step of several.
  chainShape shapeOf(const table& left, const step& part) const;
  // Writes the header line under `title` and the rows of `left` joined as `part` says, by
  // `shape`, the step's own.
  void run(const table& left, const step& part, chainShape shape, output& out,
           std::string_view title) const;
  // The same rows as a table named `title`.
  table build(const table& left, const step& part, chainShape shape, std::string_view title) const;
  // The most bytes the rows of `left` joined as `part` says can take, however they match,
  // where that fits the budget beside the step's indexes, so that they are built in memory;
  // absent where it does not, and they go to a file.
  std::optional<uint64_t> heldResultBytes(const table& left, const step& part,
                                          const chainShape& shape) const;

  const table* base;
  std::vector<const table*> rights;
  spillSettings settings;
};
