#pragma once
#include <cstdint>

#include "io/output.h"
#include "mpi/ranks.h"
#include "query/driver.h"
#include "runtime/parallel.h"

// Writes this rank's share of the result of `steps`, as printChain writes the whole: the header
// line, then the result rows of this rank's share of the base rows (shares.h), in order. The
// base of `steps` is that share already when `baseShared`, else the whole base.
//
// Joins whose indexes fit the budget of `settings` are joined by each rank alone, with the whole
// right table (the broadcast plan); a join whose index does not fit on some rank, and which has a
// key of equal kinds, is shared by partitions of its key (partitioned.h). Collective.
void printShare(const chainSteps& steps, bool baseShared, output& out, const ranks& world,
                const spillSettings& settings);
