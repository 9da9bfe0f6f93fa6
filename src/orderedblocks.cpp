// Blocks from many producers, written in slice order. One lock guards the order: the head, the
// slices handed out, and the blocks of slices that finished ahead of the head, kept by slice
// modulo the window (no more than a window of slices is ever taken ahead of the head).
#include "orderedblocks.h"

size_t sliceOrder::take() {
  std::unique_lock guard(lock);
  turn.wait(guard, [&] { return failure || taken == slices || taken < head + window; });
  return failure ? slices : taken == slices ? slices : taken++;
}

void sliceOrder::pass(size_t slice, heldBlocks& held, bool mayWait) {
  std::unique_lock guard(lock);
  if (mayWait) turn.wait(guard, [&] { return failure || head == slice; });
  if (failure) throw stopped{};
  if (head != slice) return;
  for (auto& [block, size] : held) out.writeBlock(std::move(block), size);
  held.clear();
}

void sliceOrder::finish(size_t slice, heldBlocks& held) {
  std::unique_lock guard(lock);
  if (failure) throw stopped{};
  finished[slice % window] = std::move(held);
  held.clear();
  done.push_back(slice);
  for (;;) {
    auto at = std::find(done.begin(), done.end(), head);
    if (at == done.end()) break;
    done.erase(at);
    for (auto& [block, size] : finished[head % window]) out.writeBlock(std::move(block), size);
    finished[head % window].clear();
    ++head;
  }
  turn.notify_all();
}

void sliceOrder::fail(std::exception_ptr error) {
  std::lock_guard guard(lock);
  if (!failure) failure = error;
  turn.notify_all();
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
