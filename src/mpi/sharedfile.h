#pragma once
#include <mpi.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "mpi/ranks.h"

// The output file, written by all ranks at once through MPI-IO: each rank writes its own
// pieces at the offsets the ranks agreed on, so the file holds every rank's bytes in rank order
// and no rank ever holds another's. Every call is collective; every failure of this rank's
// part throws ioError (with EIO, since MPI's error classes are not errno values).
class sharedFile {
 public:
  // The most bytes one rank writes in one collective call: MPI counts in int.
  static constexpr uint64_t roundBytes = uint64_t(1) << 30;

  // Opens `path` for writing on every rank of `world`, creating it when missing, and empties it;
  // throws on every rank when it cannot be opened.
  sharedFile(const char* path, const ranks& world);
  sharedFile(const sharedFile&) = delete;
  sharedFile& operator=(const sharedFile&) = delete;
  // Leaves a file that was not closed as it is: only a failed run gets here.
  ~sharedFile() = default;

  // Writes `pieces`, one after the other, from `offset` on, in collective calls of at most
  // `roundBytes` from each rank; a rank with fewer bytes takes part with none.
  void writeAt(uint64_t offset, const std::vector<std::string_view>& pieces);
  // Closes the file on every rank, which makes every rank's writes visible.
  void close();

 private:
  const ranks& world;
  MPI_File file = MPI_FILE_NULL;
};
