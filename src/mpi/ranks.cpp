// The ranks' agreements, each one collective call on the communicator. Faults are agreed on
// rather than raised with MPI_Abort, which would print and end the run with another status.
#include "mpi/ranks.h"

#include <cerrno>

#include "base/errors.h"

ranks::ranks(MPI_Comm world) : comm(world) {
  MPI_Comm_rank(comm, &self);
  MPI_Comm_size(comm, &members);
}

// An int of 0 or 1 stands for the bool, as MPI_LOR works on C integers. A rank whose reduction
// returns an error answers true, so an agreement that could not be reached counts as a failure in
// allDid.
bool ranks::any(bool mine) const {
  int given = mine ? 1 : 0, found = 0;
  if (MPI_Allreduce(&given, &found, 1, MPI_INT, MPI_LOR, comm) != MPI_SUCCESS) return true;
  return found != 0;
}

// The exception itself is dropped here and only the fact of it goes on to `any`. That call is made
// whether or not `step` threw, since the other ranks wait in the same reduction.
bool ranks::allDid(const std::function<void()>& step) const {
  bool failed = false;
  try {
    step();
  } catch (...) {  // ioError, limitError, std::bad_alloc: this rank did not get through
    failed = true;
  }
  return !any(failed);
}

void ranks::together(const std::function<void()>& step) const {
  if (!allDid(step)) throw ioError{ECANCELED};
}

// An exclusive prefix sum: with 5, 7 and 2 given by ranks 0 to 2, they get 0, 5 and 12.
uint64_t ranks::before(uint64_t mine) const {
  uint64_t sum = 0;
  MPI_Exscan(&mine, &sum, 1, MPI_UINT64_T, MPI_SUM, comm);
  return self == 0 ? 0 : sum;  // rank 0's result is left undefined
}

uint64_t ranks::total(uint64_t mine) const {
  uint64_t sum = 0;
  MPI_Allreduce(&mine, &sum, 1, MPI_UINT64_T, MPI_SUM, comm);
  return sum;
}

uint64_t ranks::most(uint64_t mine) const {
  uint64_t largest = 0;
  MPI_Allreduce(&mine, &largest, 1, MPI_UINT64_T, MPI_MAX, comm);
  return largest;
}

std::vector<uint64_t> ranks::gather(uint64_t mine) const {
  std::vector<uint64_t> all(static_cast<size_t>(members));
  MPI_Allgather(&mine, 1, MPI_UINT64_T, all.data(), 1, MPI_UINT64_T, comm);
  return all;
}

std::vector<uint64_t> ranks::gatherAll(const std::vector<uint64_t>& mine) const {
  // Lists may differ in length or be empty, so the lengths are exchanged first.
  std::vector<uint64_t> counts = gather(mine.size());
  std::vector<int> sizes(counts.size()), offsets(counts.size());
  size_t total = 0;
  for (size_t member = 0; member < counts.size(); ++member) {
    // Sizes and offsets count elements, not bytes, and must fit MPI's int. Lengths 2, 0 and 3 give
    // offsets 0, 2 and 2 and a total of 5.
    sizes[member] = int(counts[member]);
    offsets[member] = int(total);
    total += counts[member];
  }
  std::vector<uint64_t> all(total);
  MPI_Allgatherv(mine.data(), int(mine.size()), MPI_UINT64_T, all.data(), sizes.data(),
                 offsets.data(), MPI_UINT64_T, comm);
  return all;
}

keySeed ranks::sharedSeed() const {
  // Only rank 0 draws; the other ranks' empty seeds are overwritten by the broadcast.
  keySeed seed = self == 0 ? keySeed::ofSystem() : keySeed{};
  uint64_t words[2] = {seed.point, seed.multiplier};
  MPI_Bcast(words, 2, MPI_UINT64_T, 0, comm);
  seed.point = words[0];
  seed.multiplier = words[1];
  return seed;
}

int ranks::onThisMachine() const {
  MPI_Comm machine;
  int local = 1;
  // The split is collective over `comm` and its communicator must be freed; on an error `local`
  // stays 1.
  if (MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &machine) == MPI_SUCCESS) {
    MPI_Comm_size(machine, &local);
    MPI_Comm_free(&machine);
  }
  return local;
}
