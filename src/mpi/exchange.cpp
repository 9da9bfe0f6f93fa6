// The exchange of bytes between all ranks. The totals go first (MPI_Alltoall), which places
// every sender's bytes in the receiver's buffer. Where every rank sends from one stretch of
// memory and every count fits an int, one MPI_Alltoallv moves them straight into place: the
// partitioned join's rows are laid out so. Otherwise rounds of MPI_Alltoallv move at most
// `pairRound` bytes between any two ranks each, into a round buffer copied into place.
#include "mpi/exchange.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "base/errors.h"

namespace {

void check(int status) {
  if (status != MPI_SUCCESS) throw ioError{EIO};
}

// The int offsets of `counts` laid end to end.
std::vector<int> offsetsOf(const std::vector<int>& counts) {
  std::vector<int> offsets(counts.size(), 0);
  for (size_t index = 1; index < counts.size(); ++index)
    offsets[index] = offsets[index - 1] + counts[index - 1];
  return offsets;
}

// The start of the pieces of `to` when they lie end to end in rank order; null otherwise.
const char* stretchOf(const std::vector<std::string_view>& to) {
  const char* start = nullptr;
  const char* end = nullptr;
  for (std::string_view piece : to) {
    if (piece.empty()) continue;
    if (start && piece.data() != end) return nullptr;
    if (!start) start = piece.data();
    end = piece.data() + piece.size();
  }
  return start ? start : "";
}

bool fitsInt(uint64_t bytes) { return bytes <= uint64_t(INT32_MAX); }

// The exchange in one call, from `stretch`, where every rank's pieces lie end to end.
void exchangeAtOnce(const ranks& world, const char* stretch, const std::vector<uint64_t>& sending,
                    received& got) {
  const size_t count = sending.size();
  std::vector<int> outCounts(count), inCounts(count);
  for (size_t rank = 0; rank < count; ++rank) {
    outCounts[rank] = int(sending[rank]);
    inCounts[rank] = int(got.from[rank + 1] - got.from[rank]);
  }
  check(MPI_Alltoallv(stretch, outCounts.data(), offsetsOf(outCounts).data(), MPI_BYTE,
                      got.data.get(), inCounts.data(), offsetsOf(inCounts).data(), MPI_BYTE,
                      world.communicator()));
}

}  // namespace

received exchangeBytes(const ranks& world, const std::vector<std::string_view>& to) {
  const size_t count = size_t(world.count());
  // A round moves under 1 GiB into and out of each rank.
  const uint64_t pairRound = std::min<uint64_t>(uint64_t(1) << 28, (uint64_t(1) << 30) / count);
  std::vector<uint64_t> sending(count), getting(count);
  uint64_t rounds = 0;
  for (size_t rank = 0; rank < count; ++rank) {
    sending[rank] = to[rank].size();
    rounds = std::max(rounds, (sending[rank] + pairRound - 1) / pairRound);
  }
  check(MPI_Alltoall(sending.data(), 1, MPI_UINT64_T, getting.data(), 1, MPI_UINT64_T,
                     world.communicator()));
  received got;
  got.from.assign(count + 1, 0);
  for (size_t rank = 0; rank < count; ++rank) got.from[rank + 1] = got.from[rank] + getting[rank];
  got.data = std::make_unique_for_overwrite<char[]>(got.from[count]);
  const char* stretch = stretchOf(to);
  bool atOnce = stretch && fitsInt(got.from[count]) &&
                fitsInt(std::accumulate(sending.begin(), sending.end(), uint64_t(0)));
  if (!world.any(!atOnce)) {
    exchangeAtOnce(world, stretch, sending, got);
    return got;
  }
  rounds = world.most(rounds);

  std::string out, in;
  std::vector<int> outCounts(count), inCounts(count);
  for (uint64_t round = 0; round < rounds; ++round) {
    uint64_t done = round * pairRound;
    out.clear();
    for (size_t rank = 0; rank < count; ++rank) {
      std::string_view piece = to[rank].substr(std::min<uint64_t>(done, to[rank].size()));
      piece = piece.substr(0, pairRound);
      outCounts[rank] = int(piece.size());
      out.append(piece);
      inCounts[rank] = int(std::min(pairRound, getting[rank] - std::min(done, getting[rank])));
    }
    std::vector<int> outOffsets = offsetsOf(outCounts), inOffsets = offsetsOf(inCounts);
    in.resize(size_t(inOffsets.back() + inCounts.back()));
    check(MPI_Alltoallv(out.data(), outCounts.data(), outOffsets.data(), MPI_BYTE, in.data(),
                        inCounts.data(), inOffsets.data(), MPI_BYTE, world.communicator()));
    for (size_t rank = 0; rank < count; ++rank)
      if (inCounts[rank] > 0)
        std::memcpy(got.data.get() + got.from[rank] + done, in.data() + inOffsets[rank],
                    size_t(inCounts[rank]));
  }
  return got;
}
