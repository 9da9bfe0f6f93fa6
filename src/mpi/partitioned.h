#pragma once
#include <cstdint>
#include <string_view>

#include "model/table.h"
#include "mpi/ranks.h"
#include "runtime/parallel.h"
#include "spill/spilljoin.h"

// One natural join shared by the ranks by partitions of its key, for a right table whose index
// would not fit one rank's budget. `left` is this rank's share of the left rows: the ranks'
// shares, in rank order, are the whole left table in order. `right` is this rank's share of
// the right table when `rightShared` (the shares, in rank order, are the whole table), else the
// whole right table, which every rank holds. `input` is the input as this rank maps it where
// every rank maps it on one machine, else empty: right rows that are its lines then travel as
// their offsets in it. Returns this rank's share of the result: the
// result rows of its own left rows, in order, as a table named "temp". Collective.
// The join must have a key of equal kinds (chainShape::keyed).
table joinByParts(const table& left, const table& right, bool rightShared, std::string_view input,
                  const ranks& world, const spillSettings& settings);
