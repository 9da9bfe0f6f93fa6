#pragma once
// Handing an output whole blocks one at a time, as the tests of the writer do: the tool itself
// hands blocks over only through its ordered blocks (io/orderedblocks.h), which queue them
// under a lock and wait for room once they let go.
#include <cstddef>
#include <memory>

#include "io/output.h"

// Writes the first `size` bytes of `block`, which came from `out.spare()`, after everything
// written before, waiting first while the writer's queue is full.
inline void writeBlock(output& out, std::unique_ptr<char[]> block, size_t size) {
  out.awaitRoom();
  out.queueBlock(std::move(block), size);
}
