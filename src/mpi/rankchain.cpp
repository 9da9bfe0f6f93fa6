// A rank's part of the chain. The joins are taken in order: a run of joins whose right tables
// fit is joined as natjoin joins it, into this rank's running share; a join too large for one
// rank is joined by partitions, which leaves each rank again with the share of the result that
// its own rows gave. The last run of joins that fit prints the share. Whether a join is
// partitioned is agreed by all ranks, since one rank's smaller budget makes all of them take
// part.
#include "mpi/rankchain.h"

#include <vector>

#include "mpi/partitioned.h"
#include "mpi/shares.h"
#include "spill/budget.h"
#include "spill/keyparts.h"
#include "spill/spill.h"
#include "spill/spilljoin.h"

namespace {

bool tooLarge(const table& right, uint64_t budget) {
  return buildSideBytes(right.rowCount(), right.rowStorage().textBytes()) > budget;
}

}  // namespace

void printShare(const chainSteps& steps, output& out, const ranks& world, const sharing& among,
                uint64_t budget) {
  table share("");
  world.together([&] { share = rowsOf(*steps.base, world.rank(), world.count()); });
  const std::vector<const table*>& rights = steps.rights;
  std::vector<col> cols = share.getCols();
  size_t begin = 0;  // the first join not yet made
  for (size_t index = 0; index < rights.size(); ++index) {
    const table& right = *rights[index];
    bool partitioned =
        keysOf(cols, right.getCols()).left.size() > 0 && world.any(tooLarge(right, budget));
    cols = joinedColumns(cols, right.getCols());
    if (!partitioned) continue;
    if (begin < index) {
      std::vector<const table*> fitting(rights.begin() + long(begin), rights.begin() + long(index));
      world.together([&] {
        table next = spillChain(share, fitting, budget, among).materialize("temp");
        share = std::move(next);
      });
    }
    table next = joinByParts(share, right, world, among, budget);
    share = std::move(next);
    begin = index + 1;
  }
  std::vector<const table*> rest(rights.begin() + long(begin), rights.end());
  printChain(share, rest, out, among, budget);
}
