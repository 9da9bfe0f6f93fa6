// The queue of an output's pieces and the thread that writes them (see io/output.cpp for why
// it is so): pieces gathered into writev(2) calls of at most maxCallBytes, pieces of a mapped
// file written from the mapping or file to file in the kernel, whichever is faster at the time,
// and blocks kept for reuse once written.
#include "io/queuedwriter.h"

#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

#include "base/errors.h"

namespace {

// Writes all of the `count` parts, in calls of at most `maxCallBytes` each (a part
// longer than that is split), at the file's position or, where `at` is not negative, from that
// offset on; the errno value of a failure, or 0. The parts are used up.
int writeBounded(int fd, writeCall call, iovec* parts, size_t count, off_t at = -1) {
  constexpr size_t maxParts = 16;
  while (count > 0) {
    iovec calling[maxParts];
    size_t taken = 0, total = 0;
    for (; taken < count && taken < maxParts && total < maxCallBytes; ++taken) {
      size_t size = std::min(parts[taken].iov_len, maxCallBytes - total);
      calling[taken] = iovec{parts[taken].iov_base, size};
      total += size;
    }
    ssize_t written =
        at < 0 ? call(fd, calling, int(taken)) : ::pwritev(fd, calling, int(taken), at);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (at >= 0) at += written;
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

queuedWriter::queuedWriter(int file, writeCall writing, size_t blockBytes)
    : fd(file),
      call(writing),
      blockSize(blockBytes),
      limit(queueLimit(blockBytes)),
      sends(writing == ::writev) {
  spares.reserve(maxSpares);
}

bool queuedWriter::threadRuns(size_t nextBytes) {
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

void queuedWriter::serve() {
  try {
    loop();
  } catch (...) {
    std::lock_guard guard(lock);
    if (failure == 0) failure = ENOMEM;
    for (const piece& dropped : queue) lose(&dropped, 1);
    queue.clear();
    busy = false;
    room.notify_all();
    idle.notify_all();
  }
}

void queuedWriter::loop() {
  std::unique_lock guard(lock);
  for (;;) {
    wake.wait(guard, [&] { return !queue.empty() || finishing; });
    if (abandoned) {
      for (const piece& dropped : queue) lose(&dropped, 1);
      queue.clear();
    }
    if (queue.empty()) return;
    // Whatever is queued goes out together, which saves system calls on small pieces.
    piece batch[maxBatch];
    size_t count = 0, taken = 0;
    while (!queue.empty() && count < maxBatch && taken < maxCallBytes) {
      taken += queue.front().size;
      batch[count++] = std::move(queue.front());
      queue.pop_front();
    }
    bool failed = failure != 0;
    busy = true;
    guard.unlock();
    int error = failed ? 0 : writeBatch(batch, count);
    guard.lock();
    busy = false;
    if (error != 0 && failure == 0) failure = error;
    if (failed || error != 0) lose(batch, count);
    if (queue.empty() || failure != 0) idle.notify_all();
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

void queuedWriter::lose(const piece* batch, size_t size) {
  for (size_t index = 0; index < size; ++index)
    if (batch[index].at >= 0 && (!lostFrom || batch[index].at < *lostFrom))
      lostFrom = batch[index].at;
}

void queuedWriter::recycle(piece& written) {
  if (written.block && written.blockBytes == blockSize && spares.size() < maxSpares)
    spares.push_back(std::move(written.block));
}

int queuedWriter::writeBatch(const piece* batch, size_t size) {
  iovec parts[maxBatch];
  size_t count = 0;
  off_t from = -1, to = -1;  // where the gathered parts go: -1 at the position
  for (size_t index = 0; index < size; ++index) {
    const piece& next = batch[index];
    if (next.size == 0) continue;
    bool ofFile = next.file >= 0 && sends && next.at < 0;
    if (count > 0 && (ofFile || next.at != to)) {
      if (int error = writeBounded(fd, call, parts, count, from)) return error;
      count = 0;
    }
    if (ofFile) {
      if (int error = writeFilePiece(next)) return error;
      continue;
    }
    if (count == 0) from = to = next.at;
    parts[count++] = iovec{const_cast<char*>(next.bytes), next.size};
    if (to >= 0) to += off_t(next.size);
  }
  return writeBounded(fd, call, parts, count, from);
}

int queuedWriter::writeFilePiece(const piece& next) {
  for (size_t done = 0; done < next.size;) {
    size_t size = std::min(next.size - done, maxCallBytes);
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

size_t queuedWriter::sendFile(int file, off_t offset, size_t size) {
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

void queuedWriter::push(piece next, bool waitForRoom) {
  if (!threadRuns(next.size)) {
    writtenDirectly += next.size;
    return writeNow(std::move(next));
  }
  std::unique_lock guard(lock);
  size_t weight = next.block ? next.blockBytes : 0;
  if (waitForRoom) room.wait(guard, [&] { return hasRoom(weight); });
  if (failure != 0) {
    lose(&next, 1);
    throw ioError{failure};
  }
  inFlight += weight;
  queue.push_back(std::move(next));
  wake.notify_one();
}

bool queuedWriter::hasRoom(size_t weight) const {
  return failure != 0 || inFlight <= limit / 2 || inFlight + weight <= limit;
}

bool queuedWriter::roomFor(size_t weight) {
  std::lock_guard guard(lock);
  return hasRoom(weight);
}

void queuedWriter::awaitRoom() {
  std::unique_lock guard(lock);
  room.wait(guard, [&] { return hasRoom(blockSize); });
  if (failure != 0) throw ioError{failure};
}

void queuedWriter::writeNow(piece next) {
  int error = 0;
  try {
    if (failure == 0) error = writeBatch(&next, 1);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  std::lock_guard guard(lock);  // `awaitRoom` reads the failure from any thread
  if (failure == 0) failure = error;
  if (failure != 0) {
    lose(&next, 1);
    throw ioError{failure};
  }
  recycle(next);
}

std::unique_ptr<char[]> queuedWriter::spare() {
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

void queuedWriter::giveBack(std::unique_ptr<char[]> block) {
  std::lock_guard guard(lock);
  if (spares.size() < maxSpares) spares.push_back(std::move(block));
}

void queuedWriter::flush() {
  std::unique_lock guard(lock);
  idle.wait(guard, [&] { return failure != 0 || (queue.empty() && !busy); });
  if (failure != 0) throw ioError{failure};
}

int queuedWriter::finish(bool abandon) {
  {
    std::lock_guard guard(lock);
    finishing = true;
    abandoned = abandon;
    wake.notify_one();
  }
  if (thread.joinable()) thread.join();
  return failure;
}
