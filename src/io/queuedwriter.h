#pragma once
#include <sys/types.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "io/fasterway.h"
#include "io/writecall.h"
#include "runtime/thread.h"

// What an output writes to its file through (io/output.cpp tells how): a bounded queue of
// pieces, blocks the output filled or shared bytes it was lent, and the one thread that writes
// them in order, started once the bytes written as they come pass a megabyte. The output that
// owns it is its one producer; `spare` and `awaitRoom` may be called from any thread.
struct queuedWriter {
  struct piece {
    const char* bytes;
    size_t size;
    std::unique_ptr<char[]> block;  // owns the bytes, or null for shared bytes
    size_t blockBytes;
    std::shared_ptr<const void> owner;  // keeps shared bytes alive
    int file = -1;                      // shared bytes that are also this file's, from `offset`
    off_t offset = 0;
    off_t at = -1;  // where the bytes go in the output, or -1 at its position
  };
  static constexpr size_t maxBatch = 16;
  static constexpr size_t maxSpares = 64;
  // The most block bytes queued or being written (unless one block is larger): 3 MB, or as
  // many blocks as 3 MB holds of the usual 64 KB ones where blocks are smaller, since a run
  // under a small memory limit gets small blocks so that what its outputs hold fits beside it.
  static size_t queueLimit(size_t blockBytes) {
    return std::max(4 * blockBytes, std::min<size_t>(3 << 20, 48 * blockBytes));
  }

  int fd;
  writeCall call;
  size_t blockSize;
  size_t limit;  // block bytes queued or being written, at most (unless one block is larger)

  std::mutex lock;
  std::condition_variable wake;  // the thread waits for pieces
  std::condition_variable room;  // producers wait for the queue to shrink
  std::condition_variable idle;  // `flush` waits for everything queued to be written
  std::deque<piece> queue;
  bool busy = false;                            // the thread is writing a batch
  std::vector<std::unique_ptr<char[]>> spares;  // room for `maxSpares` from the start
  size_t inFlight = 0;
  bool finishing = false;  // nothing more will be queued
  bool abandoned = false;  // drop what is queued
  int failure = 0;         // the first write's errno
  // The lowest offset of pieces at offsets that were not written (a failure, or dropped).
  std::optional<off_t> lostFrom;
  // Whether pieces of a file may go file to file (the real write call only, and not refused),
  // and which way is the faster; the thread alone uses these, or the producer before it starts.
  bool sends;
  fasterWay ways;
  // The thread, and what decides when it starts; the producer alone uses these three.
  joiningThread thread;
  size_t writtenDirectly = 0;  // bytes written as they came, before the thread started
  bool direct = false;         // the thread is not to start: the last piece, or none to be had

  // Bytes written as they come before the thread is worth starting.
  static constexpr size_t directBytes = maxCallBytes;

  queuedWriter(int file, writeCall writing, size_t blockBytes);

  // Starts the thread once the bytes written as they came pass `directBytes`, unless none is to
  // start; true when it runs.
  bool threadRuns(size_t nextBytes);

  // The thread's function. Nothing may leave it (that would end the process): whatever is
  // thrown in it fails the run as a write that ran out of memory, and drops what is queued.
  void serve();

  // Writes what is queued, a batch at a time, until the output finishes.
  void loop();

  // Notes that the pieces of `batch` at offsets were not written; the lock is held.
  void lose(const piece* batch, size_t size);

  // Keeps the block of a written piece for `spare`, while there are few; the lock is held.
  void recycle(piece& written);

  // Writes the pieces in order; the errno value of a failure, or 0. Pieces of a file go by
  // themselves, the others between them together: at the output's position, or at their
  // offsets, where those follow on.
  int writeBatch(const piece* batch, size_t size);

  // Writes a piece of a file a call of at most `maxCallBytes` at a time, each from the mapping
  // or file to file, whichever is the faster (io/output.cpp says why); the errno of a failure, or
  // 0.
  int writeFilePiece(const piece& next);

  // Copies `size` bytes of `file` from `offset` to the output in the kernel; returns how many
  // it copied. Stops short on any failure (an output that refuses such copies, a file shorter
  // than its mapping, a failed write) and then tries no more: the caller writes the rest from
  // the bytes, which meets a failure of the output itself again and reports it.
  size_t sendFile(int file, off_t offset, size_t size);

  // Queues a piece for the thread, or writes it now while the thread is not worth starting;
  // with `waitForRoom`, first waits while the queue is full.
  void push(piece next, bool waitForRoom = true);

  // True when `weight` more block bytes fit, or a failure ends the wait; the lock is held.
  bool hasRoom(size_t weight) const;
  // Whether a block of `weight` bytes would be queued without waiting (or a failure is there
  // for `push` to throw).
  bool roomFor(size_t weight);

  // Waits until one more block fits; may be called from any thread.
  void awaitRoom();

  // Writes a piece on the producer's thread, memory running out in it included as a failure.
  void writeNow(piece next);

  // A block of `blockSize` bytes: a recycled one when one is free.
  std::unique_ptr<char[]> spare();
  // Keeps a block that its filler is done with for `spare`; may be called from any thread.
  void giveBack(std::unique_ptr<char[]> block);

  // Returns once everything queued has been written; throws ioError once a write has failed.
  void flush();

  // Lets the thread write what is queued (or drop it) and end; the first failure, or 0.
  int finish(bool abandon);
};
