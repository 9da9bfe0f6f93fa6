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
// whole by the slices of a shared join. An in-memory sink (no file descriptor) appends to a
// string, so tests see exactly the bytes a file would hold.
#include "io/output.h"

#include <sys/resource.h>
#include <sys/uio.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "io/fasterway.h"
#include "runtime/thread.h"

namespace {

// Writes all of the `count` parts, in calls of at most `output::maxCallBytes` each (a part
// longer than that is split); the errno value of a failure, or 0. The parts are used up.
int writeBounded(int fd, output::writeCall call, iovec* parts, size_t count) {
  constexpr size_t maxParts = 16;
  while (count > 0) {
    iovec calling[maxParts];
    size_t taken = 0, total = 0;
    for (; taken < count && taken < maxParts && total < output::maxCallBytes; ++taken) {
      size_t size = std::min(parts[taken].iov_len, output::maxCallBytes - total);
      calling[taken] = iovec{parts[taken].iov_base, size};
      total += size;
    }
    ssize_t written = call(fd, calling, int(taken));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Pass over what was written, which may end inside a part.
    size_t done = size_t(written);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return 0;
}

}  // namespace

struct output::writer {
  struct piece {
    const char* bytes;
    size_t size;
    std::unique_ptr<char[]> block;  // owns the bytes, or null for shared bytes
    size_t blockBytes;
    std::shared_ptr<const void> owner;  // keeps shared bytes alive
    int file = -1;                      // shared bytes that are also this file's, from `offset`
    off_t offset = 0;
  };
  static constexpr size_t maxBatch = 16;
  static constexpr size_t maxSpares = 64;

  int fd;
  writeCall call;
  size_t blockSize;
  size_t limit;  // block bytes queued or being written, at most (unless one block is larger)

  std::mutex lock;
  std::condition_variable wake;  // the thread waits for pieces
  std::condition_variable room;  // producers wait for the queue to shrink
  std::deque<piece> queue;
  std::vector<std::unique_ptr<char[]>> spares;  // room for `maxSpares` from the start
  size_t inFlight = 0;
  bool finishing = false;  // nothing more will be queued
  bool abandoned = false;  // drop what is queued
  int failure = 0;         // the first write's errno
  // Whether pieces of a file may go file to file (the real write call only, and not refused),
  // and which way is the faster; the thread alone uses these, or the producer before it starts.
  bool sends;
  fasterWay ways;
  // The thread, and what decides when it starts; the producer alone uses these three.
  joiningThread thread;
  size_t writtenDirectly = 0;  // bytes written as they came, before the thread started
  bool direct = false;         // the thread is not to start: the last piece, or none to be had

  // Bytes written as they come before the thread is worth starting.
  static constexpr size_t directBytes = output::maxCallBytes;

  writer(int file, writeCall writing, size_t blockBytes)
      : fd(file),
        call(writing),
        blockSize(blockBytes),
        limit(std::max<size_t>(3 << 20, 4 * blockBytes)),
        sends(writing == ::writev) {
    spares.reserve(maxSpares);
  }

  // Starts the thread once the bytes written as they came pass `directBytes`, unless none is to
  // start; true when it runs.
  bool threadRuns(size_t nextBytes) {
    if (thread.joinable()) return true;
    if (direct || writtenDirectly + nextBytes <= directBytes) return false;
    try {
      thread = joiningThread([this] { serve(); });
    } catch (const std::system_error&) {
      direct = true;  // no thread to be had (a process limit): every piece is written as it comes
    } catch (const std::bad_alloc&) {
      direct = true;
    }
    return thread.joinable();
  }

  // The thread's function. Nothing may leave it (that would end the process): whatever is
  // thrown in it fails the run as a write that ran out of memory, and drops what is queued.
  void serve() {
    try {
      loop();
    } catch (...) {
      std::lock_guard guard(lock);
      if (failure == 0) failure = ENOMEM;
      queue.clear();
      room.notify_all();
    }
  }

  void loop() {
    std::unique_lock guard(lock);
    for (;;) {
      wake.wait(guard, [&] { return !queue.empty() || finishing; });
      if (abandoned) queue.clear();
      if (queue.empty()) return;
      // Whatever is queued goes out together, which saves system calls on small pieces.
      piece batch[maxBatch];
      size_t count = 0, taken = 0;
      while (!queue.empty() && count < maxBatch && taken < output::maxCallBytes) {
        taken += queue.front().size;
        batch[count++] = std::move(queue.front());
        queue.pop_front();
      }
      bool failed = failure != 0;
      guard.unlock();
      int error = failed ? 0 : writeBatch(batch, count);
      guard.lock();
      if (error != 0 && failure == 0) failure = error;
      size_t before = inFlight;
      for (size_t index = 0; index < count; ++index) {
        piece& next = batch[index];
        if (!next.block) continue;
        inFlight -= next.blockBytes;
        recycle(next);
      }
      // Waiting producers go on once half the queue is free, not at every block: each wake-up
      // costs a switch, and then the writer still has half a queue to write meanwhile.
      if (failure != 0 || (before > limit / 2 && inFlight <= limit / 2)) room.notify_all();
    }
  }

  // Keeps the block of a written piece for `spare`, while there are few; the lock is held.
  void recycle(piece& written) {
    if (written.block && written.blockBytes == blockSize && spares.size() < maxSpares)
      spares.push_back(std::move(written.block));
  }

  // Writes the pieces in order; the errno value of a failure, or 0. Pieces of a file go by
  // themselves, the others between them together.
  int writeBatch(const piece* batch, size_t size) {
    iovec parts[maxBatch];
    size_t count = 0;
    for (size_t index = 0; index < size; ++index) {
      const piece& next = batch[index];
      if (next.size == 0) continue;
      if (next.file < 0 || !sends) {
        parts[count++] = iovec{const_cast<char*>(next.bytes), next.size};
        continue;
      }
      if (int error = writeBounded(fd, call, parts, count)) return error;
      count = 0;
      if (int error = writeFilePiece(next)) return error;
    }
    return writeBounded(fd, call, parts, count);
  }

  // Writes a piece of a file a call of at most `maxCallBytes` at a time, each from the mapping
  // or file to file, whichever is the faster (see the top); the errno value of a failure, or 0.
  int writeFilePiece(const piece& next) {
    for (size_t done = 0; done < next.size;) {
      size_t size = std::min(next.size - done, output::maxCallBytes);
      int way = sends ? ways.pick() : 0;
      auto start = std::chrono::steady_clock::now();
      size_t sent = way == 1 ? sendFile(next.file, next.offset + off_t(done), size) : 0;
      iovec rest{const_cast<char*>(next.bytes + done + sent), size - sent};
      if (int error = writeBounded(fd, call, &rest, 1)) return error;
      auto took = std::chrono::steady_clock::now() - start;
      ways.note(way, size, uint64_t(std::chrono::nanoseconds(took).count()));
      done += size;
    }
    return 0;
  }

  // Copies `size` bytes of `file` from `offset` to the output in the kernel; returns how many
  // it copied. Stops short on any failure (an output that refuses such copies, a file shorter
  // than its mapping, a failed write) and then tries no more: the caller writes the rest from
  // the bytes, which meets a failure of the output itself again and reports it.
  size_t sendFile(int file, off_t offset, size_t size) {
    size_t sent = 0;
#ifdef __linux__
    while (sent < size) {
      ssize_t done = ::sendfile(fd, file, &offset, size - sent);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) break;
      sent += size_t(done);
    }
#endif
    if (sent < size) sends = false;
    return sent;
  }

  // Queues a piece for the thread, or writes it now while the thread is not worth starting;
  // with `waitForRoom`, first waits while the queue is full.
  void push(piece next, bool waitForRoom = true) {
    if (!threadRuns(next.size)) {
      writtenDirectly += next.size;
      return writeNow(std::move(next));
    }
    std::unique_lock guard(lock);
    size_t weight = next.block ? next.blockBytes : 0;
    if (waitForRoom) room.wait(guard, [&] { return hasRoom(weight); });
    if (failure != 0) throw ioError{failure};
    inFlight += weight;
    queue.push_back(std::move(next));
    wake.notify_one();
  }

  // True when `weight` more block bytes fit, or a failure ends the wait; the lock is held.
  bool hasRoom(size_t weight) const {
    return failure != 0 || inFlight <= limit / 2 || inFlight + weight <= limit;
  }

  // Waits until one more block fits; may be called from any thread.
  void awaitRoom() {
    std::unique_lock guard(lock);
    room.wait(guard, [&] { return hasRoom(blockSize); });
    if (failure != 0) throw ioError{failure};
  }

  // Writes a piece on the producer's thread, memory running out in it included as a failure.
  void writeNow(piece next) {
    int error = 0;
    try {
      if (failure == 0) error = writeBatch(&next, 1);
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
    std::lock_guard guard(lock);  // `awaitRoom` reads the failure from any thread
    if (failure == 0) failure = error;
    if (failure != 0) throw ioError{failure};
    recycle(next);
  }

  std::unique_ptr<char[]> spare() {
    {
      std::lock_guard guard(lock);
      if (!spares.empty()) {
        std::unique_ptr<char[]> block = std::move(spares.back());
        spares.pop_back();
        return block;
      }
    }
    return std::unique_ptr<char[]>(new char[blockSize]);
  }

  // Lets the thread write what is queued (or drop it) and end; the first failure, or 0.
  int finish(bool abandon) {
    {
      std::lock_guard guard(lock);
      finishing = true;
      abandoned = abandon;
      wake.notify_one();
    }
    if (thread.joinable()) thread.join();
    return failure;
  }
};

size_t output::fileBlockBytes() {
  constexpr size_t usual = size_t(1) << 16, least = size_t(1) << 14;
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return usual;
  return std::clamp(size_t(std::min<rlim_t>(limit.rlim_cur / 1280, usual)), least, usual);
}

output::output(int fd, size_t bufferSize, writeCall call)
    : blockBytes(bufferSize), buffer(new char[bufferSize]), capacity(bufferSize) {
  cursor = buffer.get();
  end = cursor + capacity;
  if (fd >= 0) {
    try {
      background = std::make_unique<writer>(fd, call, bufferSize);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
}

output::output() : output(-1, 1 << 16) {}

output::~output() {
  if (!background) return;
  background->finish(true);  // only reached when `close` was not, i.e. on a failure path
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
      background->push(writer::piece{buffer.get(), size, std::move(buffer), capacity, nullptr});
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
  if (!background || bytes.size() < capacity / 2) return write(bytes);
  drain();
  writer::piece next{bytes.data(), bytes.size(), nullptr, 0, std::move(owner)};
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
  background->push(writer::piece{block.get(), size, std::move(block), blockBytes, nullptr}, false);
}

void output::awaitRoom() {
  if (background) background->awaitRoom();
}

std::unique_ptr<char[]> output::spare() {
  return background ? background->spare() : std::unique_ptr<char[]>(new char[blockBytes]);
}

void output::close() {
  if (background) background->direct = true;  // one piece at most is left: not worth a thread
  drain();
  if (!background) return;
  std::unique_ptr<writer> finished = std::move(background);
  int failure = finished->finish(false);
  int closing = ::close(finished->fd);
  if (failure != 0) throw ioError{failure};
  if (closing != 0) throw ioError{errno};
}

std::string output::str() const {
  return memory + std::string(buffer.get(), size_t(cursor - buffer.get()));
}
