#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/environment.h"

// The memory plan of a run: how many threads it starts, how large its output blocks are, and
// its budget, the bytes that the indexes that joins build in memory may take at once. A join
// whose index would not fit goes through temporary files instead (spill.h).
//
// The room a run has is what the process may still take under the tightest of its limits (the
// data and address-space limits, its cgroup's memory limit, half the machine's memory). Out of
// it come first what the run holds besides its indexes, computed from the rules of the parts
// that allocate it (thread stacks, output blocks and the writer's queue, the least part of a
// join through files), with fewer threads and smaller blocks where the room is small; the rest
// is the budget. The environment variable NATJOIN_MEMORY can only set it lower, to any size.

// What bounds the process, in bytes; absent where nothing bounds it.
struct memoryLimits {
  std::optional<uint64_t> data;             // RLIMIT_DATA
  std::optional<uint64_t> addressSpace;     // RLIMIT_AS
  std::optional<uint64_t> cgroup;           // the lowest memory limit of the cgroup and its parents
  std::optional<uint64_t> physical;         // the share of physical memory a run may take
  std::optional<uint64_t> fromEnvironment;  // NATJOIN_MEMORY, already a budget

  // The limits of `environment`, with NATJOIN_MEMORY read by parseByteCount.
  static memoryLimits of(const runEnvironment& environment);
};

// What the process holds now, in bytes: its data (heap, anonymous maps, thread stacks), its
// whole address space (the input's mapping included) and its resident anonymous memory.
struct memoryUse {
  uint64_t data = 0;
  uint64_t addressSpace = 0;
  uint64_t resident = 0;

  // The process's own, from /proc/self/statm; all 0 where it cannot be read.
  static memoryUse ofProcess();
};

// A byte count as a user writes it: digits, then optionally K, M, G or T (powers of 1024, either
// case) and optionally a B after it; "512M", "4G", "64k", "1000". Absent for any other text,
// and for counts beyond 64 bits.
std::optional<uint64_t> parseByteCount(std::string_view text);

// The bytes of index a part of a join through files may take whatever the budget: a join cut
// into smaller parts costs more in files and passes than it saves, and one of no bytes at all
// would be a part per row.
inline constexpr uint64_t leastPartBytes = uint64_t(2) << 20;

// The room that `limits` leave once `use` is taken out: the least of them, 0 where one is
// exceeded already; UINT64_MAX where nothing bounds the process. NATJOIN_MEMORY plays no part.
uint64_t roomWithin(const memoryLimits& limits, const memoryUse& use);

// What a run of `threads` threads and output blocks of `blockBytes` holds besides its indexes,
// at most: the threads' stacks, the blocks that its printing threads fill and its two outputs
// hold (the result and a join's temporary file), and the least part of a join through files.
uint64_t runReserveBytes(size_t threads, size_t blockBytes);

// A run's plan: its team's threads, its output blocks and its budget.
struct memoryPlan {
  size_t threads = 1;
  size_t blockBytes = 0;
  uint64_t budget = 0;
};

// The plan for `cpus` CPUs within `limits`, once `use` is taken out: as many threads as the CPUs
// allow (teamThreads) while their reserve takes at most half the room, the blocks that
// output::fileBlockBytes gives for the room, and the budget that the room leaves besides the
// reserve, lowered to NATJOIN_MEMORY. Nothing bounding the process gives a budget of UINT64_MAX.
memoryPlan planWithin(const memoryLimits& limits, const memoryUse& use, size_t cpus);

// The plan of this process now, in `environment`.
memoryPlan memoryPlanOf(const runEnvironment& environment);
