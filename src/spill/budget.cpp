// The memory plan. The limits come from the run's environment (runtime/environment.h), what the
// process holds from /proc/self/statm. Limits of virtual memory (data, address space) are set
// against what the process has mapped, limits of real memory (cgroup, physical) against what it
// has resident. Of physical memory a run takes half: a join that spills reads its temporary
// files, and the mapped input, through the page cache, which needs room of its own, and the
// machine's other work keeps the rest.
#include "spill/budget.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "io/orderedblocks.h"
#include "io/output.h"
#include "join/join.h"
#include "runtime/cgroup.h"
#include "runtime/parallel.h"
#include "runtime/thread.h"

namespace {

// What the allocator may hold beyond what is asked of it (rounding, the pieces it keeps), and
// the small allocations of a run (its catalog, plans, the probe's state).
constexpr uint64_t allocatorSlack = uint64_t(4) << 20;

// A thread's stack and the guard page the system puts below it.
constexpr uint64_t threadBytes = uint64_t(threadStackBytes) + 4096;

}  // namespace

memoryLimits memoryLimits::of(const runEnvironment& environment) {
  memoryLimits limits;
  limits.data = environment.dataLimit;
  limits.addressSpace = environment.addressLimit;
  limits.cgroup = environment.cgroupMemory;
  if (environment.physicalMemory) limits.physical = *environment.physicalMemory / 2;
  if (environment.memorySetting)
    limits.fromEnvironment = parseByteCount(*environment.memorySetting);
  return limits;
}

memoryUse memoryUse::ofProcess() {
  memoryUse use;
  std::optional<std::string> text = readWholeFile("/proc/self/statm");
  if (!text) return use;
  uint64_t fields[6] = {0, 0, 0, 0, 0, 0};  // size resident shared text library data, in pages
  const char* at = text->data();
  const char* const stop = at + text->size();
  for (uint64_t& field : fields) {
    while (at < stop && *at == ' ') ++at;
    auto [end, fault] = std::from_chars(at, stop, field);
    if (fault != std::errc()) return use;
    at = end;
  }
  uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  use.addressSpace = fields[0] * page;
  use.resident = (fields[1] - std::min(fields[1], fields[2])) * page;
  use.data = fields[5] * page;
  return use;
}

std::optional<uint64_t> parseByteCount(std::string_view text) {
  uint64_t count = 0;
  auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (fault != std::errc() || end == text.data()) return std::nullopt;
  std::string_view unit(end, size_t(text.data() + text.size() - end));
  unsigned shift = 0;
  if (!unit.empty()) {
    static constexpr std::string_view units = "kmgt";
    size_t at = units.find(char(unit[0] | 0x20));
    if (at != std::string_view::npos) {
      shift = 10 * unsigned(at + 1);
      unit.remove_prefix(1);
    }
  }
  if (unit == "B" || unit == "b") unit.remove_prefix(1);
  if (!unit.empty()) return std::nullopt;
  if (shift > 0 && count > (UINT64_MAX >> shift)) return std::nullopt;
  return count << shift;
}

uint64_t roomWithin(const memoryLimits& limits, const memoryUse& use) {
  uint64_t room = UINT64_MAX;
  auto bound = [&](const std::optional<uint64_t>& limit, uint64_t held) {
    if (limit) room = std::min(room, *limit > held ? *limit - held : 0);
  };
  bound(limits.data, use.data);
  bound(limits.addressSpace, use.addressSpace);
  bound(limits.cgroup, use.resident);
  bound(limits.physical, use.resident);
  return room;
}

uint64_t runReserveBytes(size_t threads, size_t blockBytes) {
  uint64_t window = joinChain::slicesAheadPerThread * threads;
  uint64_t printing = orderedBlocksAtMost(threads, window) * blockBytes;
  uint64_t outputs = 2 * (output::heldBytesAtMost(blockBytes) + threadBytes);  // and writers
  return threads * threadBytes + printing + outputs + leastPartBytes + allocatorSlack;
}

memoryPlan planWithin(const memoryLimits& limits, const memoryUse& use, size_t cpus) {
  memoryPlan plan;
  uint64_t room = roomWithin(limits, use);
  bool bounded = room != UINT64_MAX;
  plan.blockBytes = output::fileBlockBytes(bounded ? std::optional<uint64_t>(room) : std::nullopt);
  plan.threads = teamThreads(cpus);
  while (plan.threads > 1 && runReserveBytes(plan.threads, plan.blockBytes) > room / 2)
    --plan.threads;
  uint64_t reserve = runReserveBytes(plan.threads, plan.blockBytes);
  plan.budget = !bounded ? UINT64_MAX : room > reserve ? room - reserve : 0;
  if (limits.fromEnvironment) plan.budget = std::min(plan.budget, *limits.fromEnvironment);
  return plan;
}

memoryPlan memoryPlanOf(const runEnvironment& environment) {
  return planWithin(memoryLimits::of(environment), memoryUse::ofProcess(), environment.cpus);
}
