// The CPUs a process may use. Linux says it in two places: the affinity mask that
// sched_getaffinity returns (a set of CPUs, narrowed by `taskset` or a cpuset), and the CPU
// quota of the control group the process runs in (a container's "--cpus 2"), which the kernel
// enforces as `quota` microseconds of CPU time per `period`. A quota is read from the v2 file
// cpu.max ("QUOTA PERIOD" or "max PERIOD") or the v1 pair cpu.cfs_quota_us / cpu.cfs_period_us,
// of the process's own cgroup (named by /proc/self/cgroup) and of every cgroup above it, since
// each of them limits the process; inside a container the path listed may be the host's and
// absent, while the container's own limit sits at the hierarchy's root, which the walk up
// reaches as well. Elsewhere neither exists and the system's CPU count stands.
#include "runtime/cpus.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

// The first whitespace-separated word of text and the rest after it.
std::pair<std::string_view, std::string_view> firstWord(std::string_view text) {
  const char* blanks = " \t\n";
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {{}, {}};
  size_t end = text.find_first_of(blanks, start);
  if (end == std::string_view::npos) end = text.size();
  return {text.substr(start, end - start), text.substr(end)};
}

// The word as a whole signed number; none when it is not one.
std::optional<long long> number(std::string_view word) {
  long long value = 0;
  auto [end, fault] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (fault != std::errc() || end != word.data() + word.size() || word.empty()) return {};
  return value;
}

// CPUs that `quota` per `period` keeps busy, rounded up; 0 when either is not positive.
size_t cpusOfQuota(std::optional<long long> quota, std::optional<long long> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return 0;
  return size_t((*quota + *period - 1) / *period);
}

// The lower of two limits, where 0 is no limit.
size_t tighter(size_t limit, size_t other) {
  if (limit == 0) return other;
  return other == 0 ? limit : std::min(limit, other);
}

// The CPUs of the affinity mask; 0 when it cannot be read.
size_t affinityCpus() {
#ifdef __linux__
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) return size_t(CPU_COUNT(&mask));
#endif
  return 0;  // no mask here, or more CPUs than a cpu_set_t holds
}

}  // namespace

size_t quotaCpusV2(std::string_view cpuMax) {
  auto [quota, rest] = firstWord(cpuMax);
  return cpusOfQuota(number(quota), number(firstWord(rest).first));
}

size_t quotaCpusV1(std::string_view quota, std::string_view period) {
  return cpusOfQuota(number(firstWord(quota).first), number(firstWord(period).first));
}

size_t cgroupCpuLimit(std::string_view procCgroup, const fileReader& read) {
  size_t limit = 0;
  for (const std::string& dir : cgroupDirectories(procCgroup, "", "/sys/fs/cgroup")) {
    if (auto text = read(dir + "/cpu.max")) limit = tighter(limit, quotaCpusV2(*text));
  }
  for (const std::string& dir : cgroupDirectories(procCgroup, "cpu", "/sys/fs/cgroup/cpu")) {
    auto quota = read(dir + "/cpu.cfs_quota_us");
    auto period = read(dir + "/cpu.cfs_period_us");
    if (quota && period) limit = tighter(limit, quotaCpusV1(*quota, *period));
  }
  return limit;
}

size_t usableCpus() {
  size_t cpus = affinityCpus();
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
#ifdef __linux__
  if (auto procCgroup = readWholeFile("/proc/self/cgroup")) {
    cpus = tighter(cpus, cgroupCpuLimit(*procCgroup, readWholeFile));
  }
#endif
  return cpus == 0 ? 1 : cpus;
}
