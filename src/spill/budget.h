#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The memory budget: how many bytes the indexes that joins build in memory may take at once. A
// join whose build side would not fit goes through temporary files instead (see spill.h).
//
// By default the budget is what the process may still take under the tightest of its limits
// (the data and address-space limits, its cgroup's memory limit, half the machine's memory),
// less a reserve for the rest of the run, and at least a few megabytes, without which a join
// through files would take more memory in its many small parts than it saves; the environment
// variable NATJOIN_MEMORY can only set it lower, to any size.

// What bounds the process, in bytes; absent where nothing bounds it.
struct memoryLimits {
  std::optional<uint64_t> data;             // RLIMIT_DATA
  std::optional<uint64_t> addressSpace;     // RLIMIT_AS
  std::optional<uint64_t> cgroup;           // the lowest memory limit of the cgroup and its parents
  std::optional<uint64_t> physical;         // the share of physical memory a run may take
  std::optional<uint64_t> fromEnvironment;  // NATJOIN_MEMORY, already a budget
};

// What the process holds now, in bytes: its data (heap, anonymous maps, thread stacks), its
// whole address space (the input's mapping included) and its resident anonymous memory.
struct memoryUse {
  uint64_t data = 0;
  uint64_t addressSpace = 0;
  uint64_t resident = 0;
};

// A byte count as a user writes it: digits, then optionally K, M, G or T (powers of 1024, either
// case) and optionally a B after it; "512M", "4G", "64k", "1000". Absent for any other text,
// and for counts beyond 64 bits.
std::optional<uint64_t> parseByteCount(std::string_view text);

// The content of a cgroup memory limit file (v2 memory.max, v1 memory.limit_in_bytes): absent
// for "max" or a text that holds no number.
std::optional<uint64_t> parseCgroupLimit(std::string_view text);

// The limit files that bound the process, given the text of /proc/self/cgroup: for its v2
// cgroup and its v1 memory cgroup, the files of the cgroup and of each parent up to the root
// of the mount under `mountRoot` (normally /sys/fs/cgroup).
std::vector<std::string> cgroupLimitFiles(std::string_view procSelfCgroup,
                                          std::string_view mountRoot);

// The budget that `limits` leave once `use` and `reserve` are taken out: the least of them,
// though never below `floor`, and then of NATJOIN_MEMORY as given. No limit at all gives
// UINT64_MAX.
uint64_t budgetWithin(const memoryLimits& limits, const memoryUse& use, uint64_t reserve,
                      uint64_t floor);

// The budget of this process now, from its limits, its environment and what it holds.
uint64_t memoryBudget();

// What a right table of `rows` rows and `textBytes` bytes of row text costs in memory once a
// join has read it into its index. Tuned to the join engine's index (src/join): whoever
// changes how that index is laid out retunes the two constants in budget.cpp.
uint64_t buildSideBytes(uint64_t rows, uint64_t textBytes);
