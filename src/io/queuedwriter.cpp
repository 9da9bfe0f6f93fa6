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
// longer than that is split); the errno value of a failure, or 0. The parts are used up.
int writeBounded(int fd, writeCall call, iovec* parts, size_t count) {
  constexpr size_t maxParts = 16;
  while (count > 0) {
    iovec calling[maxParts];
    size_t taken = 0, total = 0;
    for (; taken < count && taken < maxParts && total < maxCallBytes; ++taken) {
      size_t size = std::min(parts[taken].iov_len, maxCallBytes - total);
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

queuedWriter::queuedWriter(int file, writeCall writing, size_t blockBytes)
    : fd(file),
      call(writing),
      blockSize(blockBytes),
      limit(std::max<size_t>(3 << 20, 4 * blockBytes)),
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
    queue.clear();
    room.notify_all();
  }
}

void queuedWriter::loop() {
  std::unique_lock guard(lock);
  for (;;) {
    wake.wait(guard, [&] { return !queue.empty() || finishing; });
    if (abandoned) queue.clear();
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

void queuedWriter::recycle(piece& written) {
  if (written.block && written.blockBytes == blockSize && spares.size() < maxSpares)
    spares.push_back(std::move(written.block));
}

int queuedWriter::writeBatch(const piece* batch, size_t size) {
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
  if (failure != 0) throw ioError{failure};
  inFlight += weight;
  queue.push_back(std::move(next));
  wake.notify_one();
}

bool queuedWriter::hasRoom(size_t weight) const {
  return failure != 0 || inFlight <= limit / 2 || inFlight + weight <= limit;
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
  if (failure != 0) throw ioError{failure};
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
