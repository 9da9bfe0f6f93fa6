#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "io/output.h"
#include "mpi/ranks.h"
#include "query/driver.h"
#include "runtime/parallel.h"

// Writes this rank's share of the result of `steps`, as printChain writes the whole: the header
// line, then the result rows of this rank's share of the base rows (shares.h), in order. The
// base of `steps` is that share already when `baseShared`, else the whole base; the right table
// of join j is this rank's share of its rows when `shared[j]`, else the whole table.
//
// The joins of `shared` are shared by partitions of their keys (partitioned.h); so is any other
// whose index does not fit the budget of `settings` on some rank, and which has a key of equal
// kinds. Every other join is joined by each rank alone, with the whole right table (the
// broadcast plan). `input` is the input as this rank maps it when every rank maps it on one
// machine, else empty (joinByParts). Collective.
void printShare(const chainSteps& steps, bool baseShared, const std::vector<bool>& shared,
                std::string_view input, output& out, const ranks& world,
                const spillSettings& settings);
