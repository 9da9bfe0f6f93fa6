// A growing text on the heap or in a temporary file (textroom.h). On the heap a larger room is
// a new block that the used bytes are copied into; once the heap share cannot give the larger
// size, the bytes are copied once into a temporary file mapped for writing, and from then on a
// larger room is the same file grown and mapped again, which keeps the bytes without a copy.
#include "csv/textroom.h"

#include <algorithm>
#include <cstring>

#include "csv/failure.h"

bool heapShare::take(uint64_t bytes) {
  uint64_t now = left.load();
  while (now >= bytes)
    if (left.compare_exchange_weak(now, now - bytes)) return true;
  return false;
}

textRoom::~textRoom() { share.giveBack(onHeap); }

void textRoom::reserve(size_t more) {
  if (more <= room - used) return;
  size_t larger = std::max({used + more, 2 * room, size_t(1)});
  if (!file && share.take(larger)) {
    std::shared_ptr<char[]> block(new char[larger]);
    if (used > 0) std::memcpy(block.get(), bytes, used);
    share.giveBack(onHeap);
    onHeap = larger;
    owner = block;
    bytes = block.get();
    room = larger;
    return;
  }
  try {
    if (!file) file = std::make_unique<tempFile>(share.tempDirectory);
    tempFile::writableMapping mapped = file->mapForWriting(larger);
    if (onHeap > 0 && used > 0) std::memcpy(mapped.bytes, bytes, used);
    owner = mapped.owner;
    bytes = mapped.bytes;
    room = larger;
    share.giveBack(onHeap);
    onHeap = 0;
  } catch (const ioError& failure) {
    throwTemporaryFault(share.tempDirectory, failure);
  }
}

textRoom::text textRoom::finish() {
  text done{owner, std::string_view(bytes, used)};
  owner.reset();
  bytes = nullptr;
  room = used = 0;
  file.reset();  // the mapping keeps the file's pages
  onHeap = 0;    // the heap block's bytes stay taken while the text lives
  return done;
}
