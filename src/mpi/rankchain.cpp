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
                std::string_view input, output& out, const ranks& world,
                const spillSettings& settings) {
  // The base is this rank's share as it was read in shares, and all of it on one rank: either
  // way it is joined where it lies, not copied row by row into a share of its own.
  table share("");
  const table* current = steps.base;
  if (!baseShared && world.count() > 1) {
    world.together([&] { share = rowsOf(*steps.base, world.rank(), world.count()); });
    current = &share;
  }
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
        table next = spillChain(*current, fitting, settings).materialize("temp");
        share = std::move(next);
      });
      current = &share;
    }
    table next = joinByParts(*current, *rights[index], shared[index], input, world, settings);
    share = std::move(next);
    current = &share;
    begin = index + 1;
  }
  std::vector<const table*> rest(rights.begin() + long(begin), rights.end());
  // Printing is the rank's own work, and the same step on every rank, so that a failed write
  // (rank 0 writes into the output itself) ends every rank at the same point.
  world.together([&] { printChain(*current, rest, out, settings); });
}
