// exchangeBytes under mpiexec: every rank sends every rank (itself included) bytes that name
// the pair and differ in length, some none, and checks what it receives from each. The pieces
// lie end to end in one buffer (one MPI_Alltoallv), apart in strings of their own (the rounds
// through a copy), or end to end on some ranks and apart on rank 0, where every rank must take
// the rounds with it. Prints each mismatch; exits 1 on any.
#include "mpi/exchange.h"

#include <mpi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The bytes rank `from` sends rank `to`: a length from the pair, none for some pairs.
std::string pairBytes(int from, int to) {
  size_t length = size_t((from * 7 + to * 3) % 5) * 1000 + size_t(from + to) % 3;
  std::string bytes;
  for (size_t at = 0; at < length; ++at)
    bytes.push_back(char('a' + (from * 5 + to + int(at)) % 26));
  return bytes;
}

// Sends every rank its bytes, laid end to end when `together`; counts the mismatches.
int exchangeOnce(const ranks& world, bool together, const char* layout) {
  std::vector<std::string> apart;
  std::string whole;
  for (int to = 0; to < world.count(); ++to) apart.push_back(pairBytes(world.rank(), to));
  for (const std::string& piece : apart) whole += piece;
  std::vector<std::string_view> pieces;
  size_t at = 0;
  for (const std::string& piece : apart) {
    pieces.push_back(together ? std::string_view(whole).substr(at, piece.size())
                              : std::string_view(piece));
    at += piece.size();
  }
  received got = exchangeBytes(world, pieces);
  int mismatches = 0;
  for (int from = 0; from < world.count(); ++from) {
    if (got.of(from) == pairBytes(from, world.rank())) continue;
    std::printf("%s: rank %d got wrong bytes from rank %d\n", layout, world.rank(), from);
    ++mismatches;
  }
  return mismatches;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int mismatches = 0;
  {
    const ranks world(MPI_COMM_WORLD);
    mismatches += exchangeOnce(world, true, "end to end");
    mismatches += exchangeOnce(world, false, "apart");
    mismatches += exchangeOnce(world, world.rank() != 0, "apart on rank 0");
    mismatches = int(world.total(uint64_t(mismatches)));
  }
  MPI_Finalize();
  return mismatches == 0 ? 0 : 1;
}
