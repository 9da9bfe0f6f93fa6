#pragma once
#include <string_view>
#include <vector>

#include "io/output.h"
#include "join/plan.h"
#include "join/probe.h"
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

  // Reads the right tables into their records and indexes, on up to `among.threads` threads,
  // hashing keys under `seed` (fresh from the system unless a test fixes it: the result is the
  // same under every seed). Throws limitError for a right table too large to index.
  joinChain(const table& base, const std::vector<const table*>& rights,
            const sharing& among = sharing::ofMachine(worthSharing),
            const keySeed& seed = keySeed::ofSystem());

  // Writes the header line under `title`, then every result row. With more than one thread the
  // base rows are cut into slices whose results are produced side by side and written in
  // order: the bytes are the same.
  void print(output& out, std::string_view title,
             const sharing& among = sharing::ofMachine(worthSharing)) const;
  // The result as a table named `title`.
  table materialize(std::string_view title) const;

 private:
  void printShared(output& out, const sharing& among) const;

  chainPlan plan;
  std::vector<builtStage> built;  // per join, beside plan.stages
};
