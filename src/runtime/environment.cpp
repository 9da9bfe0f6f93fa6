// Reading the run's environment: the resource limits through getrlimit, the cgroup's memory
// limit through the files that /proc/self/cgroup leads to (cgroup.h), physical memory through
// sysconf, the CPUs through cpus.h, and the two variables NATJOIN_MEMORY and TMPDIR. A value
// that cannot be read bounds nothing: on a system without /proc the rest still holds.
#include "runtime/environment.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/cgroup.h"
#include "runtime/cpus.h"

namespace {

std::optional<uint64_t> limitOf(int resource) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return uint64_t(limit.rlim_cur);
}

std::optional<uint64_t> cgroupMemoryLimit() {
  std::optional<std::string> procCgroup = readWholeFile("/proc/self/cgroup");
  if (!procCgroup) return std::nullopt;
  std::optional<uint64_t> lowest;
  for (const std::string& path : cgroupLimitFiles(*procCgroup, "/sys/fs/cgroup")) {
    std::optional<std::string> text = readWholeFile(path);
    std::optional<uint64_t> limit = text ? parseCgroupLimit(*text) : std::nullopt;
    if (limit && (!lowest || *limit < *lowest)) lowest = limit;
  }
  return lowest;
}

}  // namespace

std::vector<std::string> cgroupLimitFiles(std::string_view procSelfCgroup,
                                          std::string_view mountRoot) {
  std::vector<std::string> files;
  for (const std::string& dir : cgroupDirectories(procSelfCgroup, "", mountRoot))
    files.push_back(dir + "/memory.max");
  std::string v1 = std::string(mountRoot) + "/memory";
  for (const std::string& dir : cgroupDirectories(procSelfCgroup, "memory", v1))
    files.push_back(dir + "/memory.limit_in_bytes");
  return files;
}

runEnvironment runEnvironment::ofProcess() {
  runEnvironment environment;
  environment.dataLimit = limitOf(RLIMIT_DATA);
  environment.addressLimit = limitOf(RLIMIT_AS);
  environment.openFiles = limitOf(RLIMIT_NOFILE);
  environment.cgroupMemory = cgroupMemoryLimit();
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) environment.physicalMemory = uint64_t(pages) * uint64_t(page);
  if (const char* text = std::getenv("NATJOIN_MEMORY")) environment.memorySetting = text;
  if (const char* directory = std::getenv("TMPDIR"); directory && *directory)
    environment.tempDirectory = directory;
  environment.cpus = usableCpus();
  return environment;
}

std::optional<uint64_t> runEnvironment::virtualLimit() const {
  if (dataLimit && addressLimit) return std::min(*dataLimit, *addressLimit);
  return dataLimit ? dataLimit : addressLimit;
}
