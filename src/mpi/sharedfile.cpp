// The output file through MPI-IO. Each rank's bytes go out in rounds: round n writes the
// rank's bytes from n * roundBytes on, gathered from its pieces by one derived datatype
// (MPI_Type_create_hindexed at absolute addresses), at its offset plus n * roundBytes. Every
// rank takes part in as many rounds as the rank with the most bytes needs, so the collective
// calls match, and the MPI library may gather the ranks' bytes into large writes of its own.
#include "mpi/sharedfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/errors.h"

namespace {

void check(int status) {
  if (status != MPI_SUCCESS) throw ioError{EIO};
}

// The parts of `pieces` that cover [from, to) of their bytes laid end to end.
void cover(const std::vector<std::string_view>& pieces, uint64_t from, uint64_t to,
           std::vector<int>& lengths, std::vector<MPI_Aint>& addresses) {
  lengths.clear();
  addresses.clear();
  uint64_t at = 0;
  for (std::string_view piece : pieces) {
    uint64_t begin = std::max(from, at), end = std::min(to, at + piece.size());
    if (begin < end) {
      MPI_Aint address;
      MPI_Get_address(piece.data() + (begin - at), &address);
      addresses.push_back(address);
      lengths.push_back(int(end - begin));
    }
    at += piece.size();
    if (at >= to) break;
  }
}

}  // namespace

sharedFile::sharedFile(const char* path, const ranks& among) : world(among) {
  // Rank 0 creates or empties the file as natjoin does, with open(2): MPI_File_set_size would
  // refuse a device (and print), where natjoin's run would go on to fail or not as it writes.
  int made = 0;
  if (world.rank() == 0) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    made = fd < 0 ? errno : ::close(fd);
  }
  if (world.any(made != 0)) throw ioError{made ? made : EIO};
  // Open MPI 4.1 fails to open a bare file name of one character; "./" in front it opens.
  std::string name = std::strchr(path, '/') ? path : std::string("./") + path;
  check(MPI_File_open(world.communicator(), name.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file));
}

void sharedFile::writeAt(uint64_t offset, const std::vector<std::string_view>& pieces) {
  uint64_t bytes = 0;
  for (std::string_view piece : pieces) bytes += piece.size();
  uint64_t rounds = world.most((bytes + roundBytes - 1) / roundBytes);
  std::vector<int> lengths;
  std::vector<MPI_Aint> addresses;
  bool failed = false;
  for (uint64_t round = 0; round < rounds; ++round) {
    uint64_t from = std::min(bytes, round * roundBytes);
    uint64_t to = std::min(bytes, from + roundBytes);
    cover(pieces, from, to, lengths, addresses);
    MPI_Datatype layout = MPI_BYTE;
    int count = 0;
    if (!lengths.empty()) {
      MPI_Type_create_hindexed(int(lengths.size()), lengths.data(), addresses.data(), MPI_BYTE,
                               &layout);
      MPI_Type_commit(&layout);
      count = 1;
    }
    MPI_Status status;
    int written = 0;
    // A failed round still leaves this rank in the later ones, which the others wait for.
    failed |= MPI_File_write_at_all(file, MPI_Offset(offset + from), count ? MPI_BOTTOM : nullptr,
                                    count, layout, &status) != MPI_SUCCESS;
    if (count) {  // a call of no bytes leaves the count undefined
      failed |= MPI_Get_count(&status, MPI_BYTE, &written) != MPI_SUCCESS ||
                uint64_t(written) != to - from;
      MPI_Type_free(&layout);
    }
  }
  if (failed) throw ioError{EIO};
}

void sharedFile::close() { check(MPI_File_close(&file)); }
