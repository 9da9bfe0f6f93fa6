#pragma once
#include <cstddef>
#include <cstdint>

#include "join/plan.h"

// What building a join's index takes in memory at its peak, from the rules by which the
// building code sizes what it allocates (directindex.h, hashedindex.h, records.h, inplace.h share
// them with this unit), not from figures measured once. It counts what is reserved, touched or not,
// since that is what a limit on data or on the address space counts. Where the size depends on what
// the rows hold (how many keys repeat, whether exact keys fill their range) it takes the worst
// case, so a join never takes more than its estimate.

// The most bytes building the index of `stage` on `threads` threads holds at once, the index
// and records it keeps included.
uint64_t stageBuildBytes(const stagePlan& stage, size_t threads);
// The same were the right rows of `stage` `rows` rows of `textBytes` bytes of text, indexed as
// its own are: what a part of them cut out for a join through files takes.
uint64_t stageBuildBytes(const stagePlan& stage, size_t threads, size_t rows, size_t textBytes);

// The most bytes the indexes of every join of `plan` hold once built, the peak of building the
// last one included: each join's index is kept while the next is built.
uint64_t chainBuildBytes(const chainPlan& plan, size_t threads);
