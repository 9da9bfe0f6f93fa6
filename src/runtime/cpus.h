#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cgroup.h"

// How many CPUs this process may really run on at once: the CPUs of its affinity mask (what
// `taskset` sets), fewer when a CPU quota of its control group allows fewer (what a container
// limited to two CPUs sets). The machine's core count says neither.

// The CPUs that a cgroup v2 `cpu.max` text allows at once ("150000 100000": 2, rounded up);
// 0 when it sets no limit ("max 100000") or does not read as a quota.
size_t quotaCpusV2(std::string_view cpuMax);

// The same from the texts of the cgroup v1 files `cpu.cfs_quota_us` and `cpu.cfs_period_us`
// (a quota of -1 sets no limit).
size_t quotaCpusV1(std::string_view quota, std::string_view period);

// Reads a whole file by its path; none when it cannot be read (readWholeFile, or a test's).
using fileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The fewest CPUs that a quota allows on the process's cgroup or any cgroup above it, in the v2
// hierarchy under /sys/fs/cgroup and the v1 `cpu` hierarchy, given the text of /proc/self/cgroup
// and a way to read the files; 0 when none sets a limit.
size_t cgroupCpuLimit(std::string_view procCgroup, const fileReader& read);

// The CPUs this process may use: its affinity mask's count (the system's count where there is no
// such mask), lowered to a cgroup CPU quota; at least 1.
size_t usableCpus();
