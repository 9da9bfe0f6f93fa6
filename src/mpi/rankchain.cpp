// A rank's part of the chain. The joins are taken in order: a run of joins whose right tables
// fit is joined as natjoin joins it, into this rank's running share; a join too large for one
// rank, or whose right table the ranks read in shares, is joined by partitions, which leaves each
// rank again with the share of the result that its own rows gave. The last run of joins that fit
// prints the share. Whether a join is partitioned is agreed by all ranks, since one rank's smaller
// budget makes all of them take part.
#include "mpi/rankchain.h"

#include <vector>

#include "join/join.h"
#include "mpi/partitioned.h"
#include "mpi/shares.h"
#include "spill/spill.h"
#include "spill/spilljoin.h"

void printShare(const chainSteps& steps, bool baseShared, const std::vector<bool>& shared,
                output& out, const ranks& world, const spillSettings& settings) {
  table share("");
  world.together([&] {
    share =
        baseShared ? rowsOf(*steps.base, 0, 1) : rowsOf(*steps.base, world.rank(), world.count());
  });
  const std::vector<const table*>& rights = steps.rights;
  // The share has the base's columns, so every join's key and cost are the whole chain's.
  const chainShape shape(*steps.base, rights);
  size_t begin = 0;  // the first join not yet made
  for (size_t index = 0; index < rights.size(); ++index) {
    bool partitioned =
        shared[index] ||
        (shape.keyed(index) &&
         world.any(shape.indexBytes(index, settings.among.threads) > settings.budget));
    if (!partitioned) continue;
    if (begin < index) {
      std::vector<const table*> fitting(rights.begin() + long(begin), rights.begin() + long(index));
      world.together([&] {
        table next = spillChain(share, fitting, settings).materialize("temp");
        share = std::move(next);
      });
    }
    table next = joinByParts(share, *rights[index], shared[index], world, settings);
    share = std::move(next);
    begin = index + 1;
  }
  std::vector<const table*> rest(rights.begin() + long(begin), rights.end());
  printChain(share, rest, out, settings);
}
