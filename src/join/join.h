#pragma once
#include <string_view>
#include <utility>
#include <vector>

#include "io/output.h"
#include "join/indexcost.h"
#include "join/plan.h"
#include "join/probe.h"
#include "join/rewrite.h"
#include "model/table.h"
#include "runtime/parallel.h"

// A left-deep chain of natural joins, base ⋈ rights[0] ⋈ rights[1] ⋈ ..., evaluated as one
// pipeline: each base row flows through every join in turn, and no intermediate result is ever
// held. The rows come in exactly the order that joining one pair at a time with nested loops
// gives. Each join matches every column of the result so far whose name also names a column of
// the right table (the first such right column), and is a cross product when none does.
//
// The chain reads the tables it was given and changes none of them; they must outlive it. A
// table may appear more than once, the base among the rights included.
//
// The parts, each a unit of its own: the plan (plan.h); each join as built (buildstage.h): its
// records (records.h, regroup.h) or its rows where they lie (inplace.h), and its key index
// (keyindex.h: direct or hashed); the probe (probe.h), the result rows (resultrows.h) and the
// blocks that threads produce side by side, written in order (io/orderedblocks.h).
class joinChain {
 public:
  // The least work worth sharing among threads: right rows for building an index; base rows,
  // times the right rows when the first join is a cross product, for printing.
  static constexpr size_t worthSharing = size_t(1) << 15;
  // Slices of base rows that each printing thread may run ahead of the one being written.
  static constexpr size_t slicesAheadPerThread = 2;

  // Reads the right tables into their records and indexes, on up to `among.threads` threads,
  // hashing keys under `seed` (fresh from the system unless a test fixes it: the result is the
  // same under every seed). Throws limitError for a right table too large to index.
  joinChain(const table& base, const std::vector<const table*>& rights,
            const sharing& among = sharing::ofMachine(worthSharing),
            const keySeed& seed = keySeed::ofSystem());
  // The same, from `made`, the plan of the chain's tables (chainPlan::over gives one from
  // another chain's of the same columns): joining many parts of one join plans it once.
  explicit joinChain(chainPlan made, const sharing& among = sharing::ofMachine(worthSharing),
                     const keySeed& seed = keySeed::ofSystem());

  // Makes every join of the chain keep a left row without partners, as a left outer join
  // does: the row goes on with empty fields for the join's kept columns (see
  // builtStage::keepUnmatched). A chain that pairs an integer with a string keeps no row
  // either way. Call before printing.
  void keepUnmatchedRows();

  // Writes the header line under `title`, then every result row. With more than one thread the
  // base rows are cut into slices whose results are produced side by side and written in
  // order: the bytes are the same.
  void print(output& out, std::string_view title,
             const sharing& among = sharing::ofMachine(worthSharing)) const;
  // Writes every result row as `print` does, without the header line, each rewritten by
  // `form` when one is given (see rewrite.h).
  void printRows(output& out, const rowRewriter* form,
                 const sharing& among = sharing::ofMachine(worthSharing)) const;
  // The result as a table named `title`.
  table materialize(std::string_view title) const;

 private:
  void printShared(output& out, const sharing& among, const rowRewriter* form) const;

  chainPlan plan;
  std::vector<builtStage> built;  // per join, beside plan.stages
};

// What code that cuts a chain into parts (the spill layer) asks of it before any index is
// built: the result's columns, what each join's index costs (indexcost.h), and for the first
// join the fingerprint of a row's key on either side, which a left row and its partners share.
// It reads the tables' columns and sizes, never their rows; they must outlive it.
class chainShape {
 public:
  chainShape(const table& base, const std::vector<const table*>& rights)
      : plan(chainPlan::of(base, rights)) {}

  // Gives up its plan to the joinChain of the same tables (joinChain(chainPlan)), which then
  // plans nothing again.
  chainPlan intoPlan() && { return std::move(plan); }

  const std::vector<col>& columns() const { return plan.resultCols; }
  // Some join pairs an integer with a string: the result has no rows.
  bool empty() const { return plan.blocked; }
  // Join `stage` shares no column name with the result so far.
  bool crossProduct(size_t stage) const {
    return plan.stages[stage].keys.empty() && plan.stages[stage].mustBeEmpty.empty();
  }
  // Join `stage` has keys of equal kinds, which its rows are found by.
  bool keyed(size_t stage) const { return plan.stages[stage].hashed(); }
  // The most bytes building the index of join `stage` on `threads` threads holds.
  uint64_t indexBytes(size_t stage, size_t threads) const {
    return plan.blocked ? 0 : stageBuildBytes(plan.stages[stage], threads);
  }
  // The same were its right rows `rows` rows of `textBytes` bytes of text (a part of them).
  uint64_t indexBytes(size_t stage, size_t threads, size_t rows, size_t textBytes) const {
    return plan.blocked ? 0 : stageBuildBytes(plan.stages[stage], threads, rows, textBytes);
  }
  // The fingerprints under `seed` of the first join's key in a base row and in a right row,
  // given as printed text; equal for a row and each of its partners.
  uint64_t baseFingerprint(std::string_view row, const keySeed& seed) const;
  uint64_t rightFingerprint(std::string_view row, const keySeed& seed) const;

 private:
  chainPlan plan;
};
