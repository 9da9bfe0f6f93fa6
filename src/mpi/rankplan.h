#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/catalog.h"
#include "mpi/rankinput.h"
#include "mpi/ranks.h"

// Which joins of the chain the ranks share by partitions of the key from the start, chosen
// from the sizes of the right tables' sections before any of their rows is read, so that no
// rank reads more than its share of them: true for a join whose right table `deferred` left
// unread and which has a key of equal kinds, where on some rank either its data lines alone
// pass `budget`, or the ranks outnumber the rank's `threads` and the data lines pass the base's
// share of data lines. The same on every rank. Collective.
std::vector<bool> partitionedJoins(const deferredTables& deferred, const catalog& tables,
                                   const std::vector<std::string_view>& joinList,
                                   const ranks& world, uint64_t budget, size_t threads);
