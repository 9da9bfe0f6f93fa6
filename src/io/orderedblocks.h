#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "io/output.h"
#include "runtime/parallel.h"

// Blocks of output from many producers, written in order. The work is cut into slices; a
// producer takes the next slice when the window allows, fills blocks for it, and keeps a few
// filled ones while an earlier slice is still being written; the producer of the earliest
// unfinished slice (the head) writes as it goes and never waits for another. So memory stays
// bounded and the head always moves on, and the bytes are those of one producer doing every
// slice in turn.

// A slice's filled blocks, each with the number of bytes it holds.
using heldBlocks = std::vector<std::pair<std::unique_ptr<char[]>, size_t>>;

// Blocks whose turn came while the output is placing (output::beginPlacing), each with its
// offset in the file: the producer that handed them over copies them there itself.
struct placedBlock {
  std::unique_ptr<char[]> block;
  size_t size;
  off_t at;
};
using placedBlocks = std::vector<placedBlock>;

// The slices handed out and their blocks written in slice order; shared by the producers.
class sliceOrder {
 public:
  struct stopped {};  // thrown to a producer once another failed: its work is no longer wanted

  // `slices` slices, of which at most `window` are taken ahead of the head.
  sliceOrder(output& sink, size_t sliceCount, size_t ahead)
      : out(sink), slices(sliceCount), window(ahead), turnOf(ahead), finished(ahead) {}

  // The next slice to produce, or `count()` when every slice is taken or the run failed.
  size_t take();
  size_t count() const { return slices; }
  // Writes the held blocks of `slice` when it is the head; otherwise waits for that, unless
  // `mayWait` is false (the slice may hold more blocks yet).
  void pass(size_t slice, heldBlocks& held, bool mayWait);
  // Ends `slice` with its remaining blocks, and writes every finished slice whose turn it is.
  void finish(size_t slice, heldBlocks& held);
  // Records the first failure; every producer then stops at its next call.
  void fail(std::exception_ptr error);
  std::exception_ptr failed() const { return failure; }

 private:
  // Gives `held` to the output in turn: queued, or given offsets into `placed`; the lock is held.
  void handOver(heldBlocks& held, placedBlocks& placed);
  // Copies the placed blocks to their offsets, or waits for the writer's queue to have room;
  // the lock is not held.
  void settle(placedBlocks& placed);

  output& out;
  const size_t slices;
  const size_t window;
  std::mutex lock;
  std::condition_variable windowOpen;           // producers that wait for a slice to take
  std::vector<std::condition_variable> turnOf;  // by slice % window: its producer waits to write
  size_t head = 0;                              // the earliest slice not yet written
  size_t taken = 0;                             // slices handed out so far
  std::vector<heldBlocks> finished;             // by slice % window
  std::vector<size_t> done;                     // finished slices not yet written
  std::exception_ptr failure;
};

// One producer's sink: room for lines in blocks from the output, passed on in slice order.
class blockSink {
 public:
  blockSink(output& sink, sliceOrder& slices) : out(sink), order(slices) {}

  // Makes room for `size` bytes and returns where they go; `commit` then takes them.
  char* reserve(size_t size) {
    if (size > size_t(end - cursor)) makeRoom(size);
    return cursor;
  }
  void commit(char* past) { cursor = past; }

  // Starts filling blocks for `slice`.
  void begin(size_t slice) { current = slice; }
  // Ends the current slice: its blocks go to the order.
  void finish() {
    keep();
    order.finish(current, held);
  }
  // Fills the slices that this producer takes, one after another: `fill(slice)` for each,
  // between its begin and finish.
  template <class Fill>
  void eachSlice(const Fill& fill) {
    for (size_t slice; (slice = order.take()) < order.count();) {
      begin(slice);
      fill(slice);
      finish();
    }
  }

 public:
  // The filled blocks a producer holds before it passes them on.
  static constexpr size_t maxHeld = 8;

 private:
  void keep();
  void makeRoom(size_t size);

  output& out;
  sliceOrder& order;
  size_t current = 0;
  std::unique_ptr<char[]> block;
  char* start = nullptr;
  char* cursor = nullptr;
  char* end = nullptr;
  heldBlocks held;
};

// Produces `slices` slices side by side on the threads of `among`, at most `window` taken ahead
// of the one being written: `producer(sink)` runs once on each thread with a sink of its own and
// fills slices through `sink.eachSlice`. The first failure stops every producer at its next
// call and is thrown here once all have returned. Where the output lets them, the producers
// copy their blocks to their places in the file themselves (output::beginPlacing).
template <class Producer>
void produceInOrder(output& out, size_t slices, size_t window, const sharing& among,
                    const Producer& producer) {
  sliceOrder order(out, slices, window);
  out.beginPlacing(among.threads);
  try {
    shareWork(among, [&](size_t) {
      try {
        blockSink sink(out, order);
        producer(sink);
      } catch (const sliceOrder::stopped&) {
      } catch (...) {
        order.fail(std::current_exception());
      }
    });
  } catch (...) {
    out.endPlacing();
    throw;
  }
  out.endPlacing();
  if (order.failed()) std::rethrow_exception(order.failed());
}

// The most blocks that `producers` producers and a window of `window` slices hold at once: each
// producer its current block and up to maxHeld filled ones, each finished slice of the window
// as many until its turn.
inline size_t orderedBlocksAtMost(size_t producers, size_t window) {
  return (producers + window) * (blockSink::maxHeld + 1);
}
