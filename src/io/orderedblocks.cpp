// Blocks from many producers, written in slice order. One lock guards the order: the head, the
// slices handed out, and the blocks of slices that finished ahead of the head, kept by slice
// modulo the window (no more than a window of slices is ever taken ahead of the head). Blocks
// are handed to the output under the lock, which keeps them in order, but without waiting for
// the writer's queue to have room: a producer waits for that only once it has let go of the
// lock, so that a full queue holds up the producer that filled it and no other. While the
// output is placing, a block that finds the queue full is only given its offset under the
// lock, and the producer copies it there once it has let go, side by side with the others.
#include "io/orderedblocks.h"

size_t sliceOrder::take() {
  std::unique_lock guard(lock);
  windowOpen.wait(guard, [&] { return failure || taken == slices || taken < head + window; });
  return failure ? slices : taken == slices ? slices : taken++;
}

void sliceOrder::pass(size_t slice, heldBlocks& held, bool mayWait) {
  placedBlocks placed;
  {
    std::unique_lock guard(lock);
    if (mayWait) turnOf[slice % window].wait(guard, [&] { return failure || head == slice; });
    if (failure) throw stopped{};
    if (head != slice) return;
    handOver(held, placed);
  }
  settle(placed);
}

void sliceOrder::finish(size_t slice, heldBlocks& held) {
  bool advanced = false, opened = false;
  placedBlocks placed;
  {
    std::unique_lock guard(lock);
    if (failure) throw stopped{};
    finished[slice % window] = std::move(held);
    held.clear();
    done.push_back(slice);
    for (;;) {
      auto at = std::find(done.begin(), done.end(), head);
      if (at == done.end()) break;
      done.erase(at);
      handOver(finished[head % window], placed);
      ++head;
      advanced = true;
    }
    if (advanced) {
      // The new head's producer may wait for its turn; producers that wait for a slice go on
      // once half the window is free, not at every slice, since each wake-up costs a switch.
      turnOf[head % window].notify_one();
      opened = head + window - taken >= std::max<size_t>(window / 2, 1);
    }
  }
  if (!advanced) return;
  if (opened) windowOpen.notify_all();
  settle(placed);
}

void sliceOrder::handOver(heldBlocks& held, placedBlocks& placed) {
  for (auto& [block, size] : held) {
    if (!out.placing())
      out.queueBlock(std::move(block), size);
    else if (!out.offerBlock(block, size))
      placed.push_back(placedBlock{std::move(block), size, out.claim(size)});
  }
  held.clear();
}

void sliceOrder::settle(placedBlocks& placed) {
  if (!out.placing()) return out.awaitRoom();
  for (placedBlock& next : placed) out.place(next.at, std::move(next.block), next.size);
}

void sliceOrder::fail(std::exception_ptr error) {
  std::lock_guard guard(lock);
  if (!failure) failure = error;
  windowOpen.notify_all();
  for (std::condition_variable& waiting : turnOf) waiting.notify_all();
}

void blockSink::keep() {
  if (block) held.emplace_back(std::move(block), size_t(cursor - start));
  cursor = end = start = nullptr;
}

void blockSink::makeRoom(size_t size) {
  keep();
  if (!held.empty()) order.pass(current, held, held.size() >= maxHeld);
  block = size <= out.blockSize() ? out.spare() : std::unique_ptr<char[]>(new char[size]);
  start = cursor = block.get();
  end = start + std::max(size, out.blockSize());
}
