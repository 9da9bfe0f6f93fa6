#pragma once
#include <mpi.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "base/seededhash.h"

// The processes of one run (its ranks) and the few things they agree on. Every call is
// collective: each rank makes the same calls in the same order, or the run hangs.
class ranks {
 public:
  explicit ranks(MPI_Comm comm);

  int rank() const { return self; }
  int count() const { return members; }

  // True on every rank when `mine` is true on any.
  bool any(bool mine) const;
  // Runs `step`, then tells every rank whether it failed (threw) on any rank; so a fault on one
  // rank ends the run on all of them at the same point, and none waits for it in vain.
  bool allDid(const std::function<void()>& step) const;
  // Runs `step` as allDid does and throws ioError (ECANCELED) on every rank when it failed on
  // any: the ranks then leave the work in step, before its next collective call.
  void together(const std::function<void()>& step) const;
  // The sum of `mine` over the ranks before this one: where this rank's bytes start.
  uint64_t before(uint64_t mine) const;
  // The sum, and the largest, of `mine` over all ranks.
  uint64_t total(uint64_t mine) const;
  uint64_t most(uint64_t mine) const;
  // What every rank gives, each rank's `mine` in rank order, on every rank.
  std::vector<uint64_t> gather(uint64_t mine) const;
  // Every rank's `mine`, laid end to end in rank order, on every rank.
  std::vector<uint64_t> gatherAll(const std::vector<uint64_t>& mine) const;
  // A seed that rank 0 draws from the system and gives to every rank: keys hashed under it
  // name the same rank wherever they are hashed.
  keySeed sharedSeed() const;
  // How many ranks run on this rank's machine, this one included (1 when MPI cannot tell).
  int onThisMachine() const;

  MPI_Comm communicator() const { return comm; }

 private:
  MPI_Comm comm;
  int self = 0;
  int members = 1;
};
