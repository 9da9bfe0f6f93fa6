// The ranks' agreements, each one collective call on the communicator. Faults are agreed on
// rather than raised with MPI_Abort, which would print and end the run with another status.
#include "mpi/ranks.h"

ranks::ranks(MPI_Comm world) : comm(world) {
  MPI_Comm_rank(comm, &self);
  MPI_Comm_size(comm, &members);
}

bool ranks::anyFailed(bool failed) const {
  int mine = failed ? 1 : 0, any = 0;
  if (MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_LOR, comm) != MPI_SUCCESS) return true;
  return any != 0;
}

bool ranks::allDid(const std::function<void()>& step) const {
  bool failed = false;
  try {
    step();
  } catch (...) {  // ioError, limitError, std::bad_alloc: this rank did not get through
    failed = true;
  }
  return !anyFailed(failed);
}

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
