// The memory budget. Each limit is read where the system keeps it: the resource limits through
// getrlimit, the cgroup's limit through the files that /proc/self/cgroup leads to, physical
// memory through sysconf, and what the process holds through /proc/self/statm. A limit that
// cannot be read bounds nothing: on a system without /proc the budget rests on the rest.
//
// Limits of virtual memory (data, address space) are set against what the process has mapped,
// limits of real memory (cgroup, physical) against what it has resident. Of physical memory a
// run takes half: a join that spills reads its temporary files, and the mapped input, through
// the page cache, which needs room of its own, and the machine's other work keeps the rest.
#include "spill/budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "runtime/thread.h"

namespace {

// Tuned on the engine's index: under a data limit, a right table of 2,000,000 rows of 60 bytes
// needs 48 bytes a row and one a byte of text more than the same run without it.
constexpr uint64_t indexBytesPerRow = 48;
constexpr uint64_t indexBytesPerTextByte = 1;

// The least budget the limits give: a tight data limit may leave little room besides the
// threads' stacks, and a join cut into parts of less than this many bytes is all overhead.
constexpr uint64_t floorBytes = uint64_t(4) << 20;

// Room kept for what the run still allocates besides the indexes: output buffers, the probing
// state, and the stacks of the threads a run starts, which count against the data limit: the
// team's helpers (fifteen at most, beside the main thread: see teamThreads) and the writer, of
// `threadStackBytes` each.
constexpr uint64_t reserveBytes = (uint64_t(16) << 20) + 16 * uint64_t(threadStackBytes);

std::optional<uint64_t> limitOf(int resource) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return uint64_t(limit.rlim_cur);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<uint64_t> cgroupLimit() {
  std::optional<uint64_t> lowest;
  for (const std::string& path :
       cgroupLimitFiles(fileText("/proc/self/cgroup"), "/sys/fs/cgroup")) {
    std::optional<uint64_t> limit = parseCgroupLimit(fileText(path));
    if (limit && (!lowest || *limit < *lowest)) lowest = limit;
  }
  return lowest;
}

memoryUse currentUse() {
  memoryUse use;
  std::istringstream statm(fileText("/proc/self/statm"));
  uint64_t size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
  if (!(statm >> size >> resident >> shared >> text >> library >> data)) return use;
  uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  use.addressSpace = size * page;
  use.resident = (resident - std::min(resident, shared)) * page;
  use.data = data * page;
  return use;
}

// A v1 hierarchy's controller list ("cpu,cpuacct", "memory") holds the memory controller.
bool namesMemory(std::string_view controllers) {
  size_t start = 0;
  for (;;) {
    size_t comma = std::min(controllers.find(',', start), controllers.size());
    if (controllers.substr(start, comma - start) == "memory") return true;
    if (comma == controllers.size()) return false;
    start = comma + 1;
  }
}

}  // namespace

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

std::optional<uint64_t> parseCgroupLimit(std::string_view text) {
  uint64_t limit = 0;
  auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (fault != std::errc() || end == text.data()) return std::nullopt;
  return limit;
}

std::vector<std::string> cgroupLimitFiles(std::string_view procSelfCgroup,
                                          std::string_view mountRoot) {
  std::vector<std::string> files;
  size_t start = 0;
  while (start < procSelfCgroup.size()) {
    size_t end = std::min(procSelfCgroup.find('\n', start), procSelfCgroup.size());
    std::string_view line = procSelfCgroup.substr(start, end - start);
    start = end + 1;
    // hierarchy-id:controllers:path, where the path may itself hold colons.
    size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    std::string directory, file;
    if (line.substr(0, first) == "0" && controllers.empty()) {
      directory = std::string(mountRoot);
      file = "memory.max";
    } else if (namesMemory(controllers)) {
      directory = std::string(mountRoot) + "/memory";
      file = "memory.limit_in_bytes";
    } else {
      continue;
    }
    // The cgroup and each parent: the tightest of them bounds the process. A cgroup namespace
    // may show the process's cgroup at the mount's root, which the walk reaches last.
    for (;;) {
      while (!path.empty() && path.back() == '/') path.pop_back();
      files.push_back(directory + path + "/" + file);
      if (path.empty()) break;
      path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    }
  }
  return files;
}

uint64_t budgetWithin(const memoryLimits& limits, const memoryUse& use, uint64_t reserve,
                      uint64_t floor) {
  uint64_t budget = UINT64_MAX;
  auto bound = [&](const std::optional<uint64_t>& limit, uint64_t held) {
    if (!limit) return;
    uint64_t taken = held + reserve;
    budget = std::min(budget, *limit > taken ? *limit - taken : 0);
  };
  bound(limits.data, use.data);
  bound(limits.addressSpace, use.addressSpace);
  bound(limits.cgroup, use.resident);
  bound(limits.physical, use.resident);
  budget = std::max(budget, floor);
  if (limits.fromEnvironment) budget = std::min(budget, *limits.fromEnvironment);
  return budget;
}

uint64_t memoryBudget() {
  memoryLimits limits;
  limits.data = limitOf(RLIMIT_DATA);
  limits.addressSpace = limitOf(RLIMIT_AS);
  limits.cgroup = cgroupLimit();
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) limits.physical = uint64_t(pages) * uint64_t(page) / 2;
  if (const char* text = std::getenv("NATJOIN_MEMORY"))
    limits.fromEnvironment = parseByteCount(text);
  return budgetWithin(limits, currentUse(), reserveBytes, floorBytes);
}

uint64_t buildSideBytes(uint64_t rows, uint64_t textBytes) {
  return rows * indexBytesPerRow + textBytes * indexBytesPerTextByte;
}
