#pragma once
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "io/writecall.h"

struct queuedWriter;  // the background thread and the queue of pieces it writes
class placedFile;     // a file written at known offsets by several threads

// A write-only byte sink. Bytes gather in large buffers, and a background thread writes the
// filled buffers to the file in order while the caller goes on producing; a run that wrote a
// line per call, or waited for each write, would pay for the system calls on its own time.
// The thread starts once the output passes a megabyte: a smaller one is written as it comes.
// Every write failure, the final flush and the close included, throws ioError: from the next
// call that hands over a buffer once the failure has happened, and from `close` at the latest.
// So does anything the writer thread throws (memory running out): it becomes a failed write.
// No single write call takes more than `maxCallBytes`, however long the bytes handed over.
// Without a file descriptor the bytes are kept in memory instead, which is what the tests read
// back.
//
// One thread at a time uses a sink; `spare` alone may be called from any thread.
class output {
 public:
  // The size of a file's blocks: 64 KB, or under a limit on virtual memory (`limit`, the
  // tighter of the data and address-space limits) 1/1280 of the limit where that is less (at
  // least 16 KB). Threads that print side by side fill a few blocks each; so the blocks take a
  // small share of any limit, and a larger limit never leaves less room beside them than a
  // smaller one.
  static constexpr size_t usualBlockBytes = size_t(1) << 16;
  static size_t fileBlockBytes(std::optional<uint64_t> limit);
  // The most bytes of blocks an output of blocks of `blockBytes` holds besides what its
  // producers fill: its own buffer, the writer's queue and the spare blocks it keeps.
  static size_t heldBytesAtMost(size_t blockBytes);

  // The system call that writes to the file, and the most bytes one call takes (writecall.h).
  using writeCall = ::writeCall;
  static constexpr size_t maxCallBytes = ::maxCallBytes;

  // Writes to an open file descriptor, which the sink then owns and closes, through `call`, in
  // blocks of `bufferSize`; a negative one keeps the bytes in memory instead.
  explicit output(int fd, size_t bufferSize = usualBlockBytes, writeCall call = ::writev);
  // Keeps every byte in memory; see `str`.
  output();
  output(const output&) = delete;
  output& operator=(const output&) = delete;
  // Stops the writer; bytes not yet written are dropped (only a failed run gets here unclosed).
  ~output();

  void write(std::string_view bytes) {
    if (bytes.size() > size_t(end - cursor)) return writeSlow(bytes);
    std::memcpy(cursor, bytes.data(), bytes.size());
    cursor += bytes.size();
  }
  void put(char byte) {
    if (cursor == end) drain();
    *cursor++ = byte;
  }
  // Decimal text of a number: a '-' when negative, no other sign, no leading zeros.
  void putInt(int32_t number);

  // Makes room for `size` bytes and returns where they go; `commit` then takes them. Lets a
  // caller assemble a line in place with no intermediate copy.
  char* reserve(size_t size) {
    if (size > size_t(end - cursor)) makeRoom(size);
    return cursor;
  }
  void commit(char* past) { cursor = past; }

  // Writes `bytes`, which nobody changes, without copying them when they are long; `owner`
  // keeps them alive until they are written.
  void writeShared(std::string_view bytes, std::shared_ptr<const void> owner);
  // Tells that the bytes of `mapped` are those of the open file `file` from its start (a
  // mapping of it), which stays open while any piece of it handed to `writeShared` is alive:
  // such pieces may then be copied file to file. A negative `file` tells none.
  void mirror(std::string_view mapped, int file);
  // Writes the first `size` bytes of `block`, which came from `spare`, after everything
  // written before; the sink takes the block and recycles it. Never waits for room: a caller
  // that queues blocks while others wait on it (under a lock) calls `awaitRoom` once it has let
  // go, and bounds what it queues meanwhile, so that a producer faster than the file holds no
  // more memory.
  void queueBlock(std::unique_ptr<char[]> block, size_t size);
  // Returns once the writer's queue has room again; throws ioError once a write has failed.
  void awaitRoom();
  // A block of `blockSize()` bytes to fill for `queueBlock`: a recycled one when one is free.
  std::unique_ptr<char[]> spare();
  size_t blockSize() const { return blockBytes; }

  // A stretch of blocks from several producers at once (io/orderedblocks.h). On a file that
  // such producers write faster beside the writer, each copying blocks to their place in the
  // file (io/placedfile.h), `beginPlacing` lets them: everything queued before is written
  // first, then `placing` is true until `endPlacing`. Meanwhile each block, in the blocks'
  // order, is either taken by `offerBlock`, which queues it for the writer at its offset while
  // the writer's queue has room, or else given an offset by `claim` and copied there by its
  // producer with `place`: the writer's writes cost the least time per byte, and the copies
  // add what the writer cannot keep up with. Elsewhere (another kind of file, fewer than
  // `leastPlacingProducers` producers, an in-memory sink) nothing changes and blocks go
  // through `queueBlock`. `endPlacing` must follow, failure or not; it leaves the file's
  // position after the bytes placed in order, and `close` cuts the file there.
  static constexpr size_t leastPlacingProducers = 2;
  void beginPlacing(size_t producers);
  bool placing() const { return placer != nullptr; }
  bool offerBlock(std::unique_ptr<char[]>& block, size_t size);
  off_t claim(size_t size);
  void place(off_t at, std::unique_ptr<char[]> block, size_t size);
  void endPlacing() noexcept;

  // Writes everything still buffered and closes the file; throws ioError on any failure.
  void close();
  // The bytes written so far, for an in-memory sink.
  std::string str() const;

 private:
  void writeSlow(std::string_view bytes);
  void drain();
  void makeRoom(size_t size);
  // Cuts a file that placing grew ahead to the bytes written; the errno of a failure, or 0.
  int cutToPosition();

  std::unique_ptr<queuedWriter> background;  // null for an in-memory sink, and once closed
  const size_t blockBytes;                   // the size of a block, fixed
  std::unique_ptr<char[]> buffer;
  size_t capacity;
  char* cursor;
  char* end;
  std::string memory;         // an in-memory sink's drained bytes
  std::string_view mirrored;  // see `mirror`
  int mirroredFile = -1;
  bool mayPlace = false;               // the file is of a kind that producers may place into
  std::unique_ptr<placedFile> placer;  // while producers place their blocks
  bool grownAhead = false;             // a stretch was placed: the file may be longer than written
  int lostPosition = 0;                // the errno of a failure to set the position after placing
};
