// The output sink. Bytes are gathered in blocks (64 KB for a file, less under a limit on the
// address space); a filled block goes to a queue that one background thread writes to the file
// in order, so that producing the next block overlaps with the kernel copying the last one. The
// thread starts only once a megabyte has been written, and never for the last piece: until then
// each piece is written as it comes, since a run whose output fits a few blocks would spend
// longer starting the thread than it saves. Whatever is queued when the writer comes round goes
// out together, in writev(2) calls of at most a megabyte each: the kernel copies a larger call
// into the page cache several times slower. Long bytes that nobody changes (the mapped input)
// are queued by reference, with a share of their owner, instead of being copied. Where they are
// also a file's bytes (the mapped input), each call of them is written either from the mapping
// or file to file in the kernel (sendfile(2)), whichever is the faster at the time (fasterway.h):
// on a virtual machine either can take several times the other's time, and which one changes
// from minute to minute. An output
// that cannot take a copy file to file (opened O_APPEND) gets every piece written.
// The queue holds a bounded number of blocks (3 MB), so a producer faster than the file waits
// instead of growing memory; a waiting producer goes on once half the queue is free, so that
// the writer has half a queue to write while the producer wakes (waking a thread on an idle
// virtual CPU can take a millisecond on a busy host), and blocks are small enough to be filled
// whole by the slices of a shared join. On a memory file system one writer is the floor of a
// large result, so there the producers of ordered blocks copy the blocks that find the queue
// full into a mapping of the file themselves (io/placedfile.h), the writer writing the others
// at their offsets, and the file, grown ahead for the copies, is cut to its bytes at the end.
// An in-memory sink (no file descriptor) appends to a string, so tests see exactly the bytes a
// file would hold.
#include "io/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "io/placedfile.h"
#include "io/queuedwriter.h"

size_t output::fileBlockBytes(std::optional<uint64_t> limit) {
  constexpr size_t least = size_t(1) << 14;
  if (!limit) return usualBlockBytes;
  return std::clamp(size_t(std::min<uint64_t>(*limit / 1280, usualBlockBytes)), least,
                    usualBlockBytes);
}

size_t output::heldBytesAtMost(size_t blockBytes) {
  return blockBytes + queuedWriter::queueLimit(blockBytes) + queuedWriter::maxSpares * blockBytes;
}

output::output(int fd, size_t bufferSize, writeCall call)
    : blockBytes(bufferSize), buffer(new char[bufferSize]), capacity(bufferSize) {
  cursor = buffer.get();
  end = cursor + capacity;
  if (fd >= 0) {
    try {
      background = std::make_unique<queuedWriter>(fd, call, bufferSize);
      mayPlace = call == ::writev && placedFile::suits(fd);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
}

output::output() : output(-1, 1 << 16) {}

output::~output() {
  if (!background) return;
  placer.reset();
  background->finish(true);  // only reached when `close` was not, i.e. on a failure path
  cutToPosition();
  ::close(background->fd);
}

void output::putInt(int32_t number) {
  char* at = reserve(12);
  commit(std::to_chars(at, at + 12, number).ptr);
}

void output::drain() {
  size_t size = size_t(cursor - buffer.get());
  if (size > 0) {
    if (!background) {
      memory.append(buffer.get(), size);
    } else {
      std::unique_ptr<char[]> next = background->spare();
      queuedWriter::piece filled{buffer.get(), size, std::move(buffer), capacity, nullptr};
      if (placer) filled.at = placer->claim(size, false);
      background->push(std::move(filled));
      buffer = std::move(next);
      capacity = blockBytes;
    }
  }
  cursor = buffer.get();
  end = cursor + capacity;
}

void output::makeRoom(size_t size) {
  drain();
  if (size > capacity) {  // one piece larger than a block gets a buffer of its own
    buffer.reset(new char[size]);
    capacity = size;
    cursor = buffer.get();
    end = cursor + capacity;
  }
}

void output::writeSlow(std::string_view bytes) {
  if (!background && bytes.size() >= capacity / 2) {
    drain();
    memory.append(bytes);
    return;
  }
  // Block by block: the bytes may be gone once this returns, so the writer cannot take them as
  // they stand, and one copy of a large piece would double the memory it takes.
  while (!bytes.empty()) {
    if (cursor == end) drain();
    size_t part = std::min(bytes.size(), size_t(end - cursor));
    std::memcpy(cursor, bytes.data(), part);
    cursor += part;
    bytes.remove_prefix(part);
  }
}

void output::writeShared(std::string_view bytes, std::shared_ptr<const void> owner) {
  if (!background || placer || bytes.size() < capacity / 2) return write(bytes);
  drain();
  queuedWriter::piece next{bytes.data(), bytes.size(), nullptr, 0, std::move(owner)};
  uintptr_t at = reinterpret_cast<uintptr_t>(bytes.data());
  uintptr_t from = reinterpret_cast<uintptr_t>(mirrored.data());
  if (mirroredFile >= 0 && at >= from && at + bytes.size() <= from + mirrored.size()) {
    next.file = mirroredFile;
    next.offset = off_t(at - from);
  }
  background->push(std::move(next));
}

void output::mirror(std::string_view mapped, int file) {
  mirrored = mapped;
  mirroredFile = file;
}

void output::queueBlock(std::unique_ptr<char[]> block, size_t size) {
  drain();
  if (!background) {
    memory.append(block.get(), size);
    return;
  }
  background->push(queuedWriter::piece{block.get(), size, std::move(block), blockBytes, nullptr},
                   false);
}

void output::awaitRoom() {
  if (background) background->awaitRoom();
}

std::unique_ptr<char[]> output::spare() {
  return background ? background->spare() : std::unique_ptr<char[]>(new char[blockBytes]);
}

void output::beginPlacing(size_t producers) {
  if (!background || !mayPlace || producers < leastPlacingProducers) return;
  drain();
  background->flush();
  placer = placedFile::of(background->fd, placedFile::windowBytesFor(blockBytes));
}

bool output::offerBlock(std::unique_ptr<char[]>& block, size_t size) {
  if (!background->roomFor(blockBytes)) return false;
  queuedWriter::piece next{block.get(), size, std::move(block), blockBytes, nullptr};
  next.at = placer->claim(size, false);
  background->push(std::move(next), false);
  return true;
}

off_t output::claim(size_t size) { return placer->claim(size, true); }

void output::place(off_t at, std::unique_ptr<char[]> block, size_t size) {
  placer->place(at, std::string_view(block.get(), size));
  background->giveBack(std::move(block));
}

void output::endPlacing() noexcept {
  if (!placer) return;
  off_t placedEnd = placer->end();
  placer.reset();
  grownAhead = true;
  if (::lseek(background->fd, placedEnd, SEEK_SET) < 0 && lostPosition == 0) lostPosition = errno;
}

int output::cutToPosition() {
  if (!grownAhead || lostPosition != 0) return 0;
  off_t at = ::lseek(background->fd, 0, SEEK_CUR);
  if (at >= 0 && background->lostFrom) at = std::min(at, *background->lostFrom);
  if (at < 0 || ::ftruncate(background->fd, at) != 0) return errno;
  return 0;
}

void output::close() {
  if (background) background->direct = true;  // one piece at most is left: not worth a thread
  drain();
  if (!background) return;
  placer.reset();
  int failure = background->finish(false);
  int cutting = lostPosition != 0 ? lostPosition : cutToPosition();
  std::unique_ptr<queuedWriter> finished = std::move(background);
  int closing = ::close(finished->fd);
  if (failure != 0) throw ioError{failure};
  if (cutting != 0) throw ioError{cutting};
  if (closing != 0) throw ioError{errno};
}

std::string output::str() const {
  return memory + std::string(buffer.get(), size_t(cursor - buffer.get()));
}
