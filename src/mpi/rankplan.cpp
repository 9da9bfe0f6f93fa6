// The plan of each join, from bytes alone. A join stays on each rank (the broadcast plan) when
// its right table is small: every rank then builds the same index on its T threads, which
// costs each the whole right table over T. Shared by partitions, each rank indexes a Kth of it,
// but first reads, cuts, sends and receives that Kth, which copies every byte of it a few
// times and shares poorly among threads, and sends its left rows and their result rows once
// more. So partitions pay where the right table outweighs a rank's share of the base (the rows
// each rank probes with, as when a large table is joined to a small one) and the ranks
// outnumber each rank's threads: then the K-fold saving of the index outweighs the copies
// (bench/README.md has the measurements behind this). The base's bytes stand for a later
// join's running result too, which is not known before the joins are made. A right table read whole
// may still turn out too large for a rank's index once read (rankchain.h): it is then partitioned
// from there.
#include "mpi/rankplan.h"

#include "join/join.h"

std::vector<bool> partitionedJoins(const deferredTables& deferred, const catalog& tables,
                                   const std::vector<std::string_view>& joinList,
                                   const ranks& world, uint64_t budget, size_t threads) {
  std::vector<bool> shared(deferred.rights.size(), false);
  if (joinList.empty()) return shared;
  std::vector<const table*> rights;
  for (size_t index = 1; index < joinList.size(); ++index)
    rights.push_back(&tables.get(joinList[index]));
  // The plan's keys come from the columns alone, which the declarations gave.
  const chainShape shape(tables.get(joinList[0]), rights);
  const uint64_t count = uint64_t(world.count());
  const uint64_t baseShare = deferred.base.bytes() / count;
  for (size_t join = 0; join < shared.size(); ++join) {
    if (!deferred.rights[join].into || shape.empty() || !shape.keyed(join)) continue;
    uint64_t bytes = deferred.rights[join].bytes();
    shared[join] = world.any(bytes > budget || (count > threads && bytes > baseShare));
  }
  return shared;
}
