#pragma once
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "mpi/ranks.h"

// Bytes sent between all ranks at once (MPI_Alltoallv), in one call where every rank's bytes
// lie end to end in rank order and their counts fit MPI's int, else in rounds that keep those
// counts and offsets below 2 GiB however many bytes go from one rank to another.
struct received {
  std::unique_ptr<char[]> data;  // what every rank sent to this one, in rank order
  std::vector<size_t> from;      // where each rank's bytes start, and (last) their end

  std::string_view bytes() const { return std::string_view(data.get(), from.back()); }
  std::string_view of(int rank) const {
    return bytes().substr(from[size_t(rank)], from[size_t(rank) + 1] - from[size_t(rank)]);
  }
};

// Sends `to[d]` to rank d, for every rank d, and returns what every rank sent to this one.
// Collective; throws ioError when MPI fails.
received exchangeBytes(const ranks& world, const std::vector<std::string_view>& to);
