#pragma once
#include <cstdint>

#include "io/output.h"
#include "mpi/ranks.h"
#include "query/driver.h"
#include "runtime/parallel.h"

// Writes this rank's share of the result of `steps`, as printChain writes the whole: the header
// line, then the result rows of this rank's share of the base rows (shares.h), in order.
//
// Joins whose right tables fit `budget` are joined by each rank alone, with the whole right
// table (the broadcast plan); a join whose right table does not fit on some rank, and which has
// a key, is shared by partitions of its key (partitioned.h). Collective.
void printShare(const chainSteps& steps, output& out, const ranks& world, const sharing& among,
                uint64_t budget);
