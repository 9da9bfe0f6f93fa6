#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What bounds a run and where it may put its files, read once at the start of the run and
// passed down as a value: nothing below the driver reads a resource limit, the environment or
// the CPU count itself. Limits are in bytes (descriptors for openFiles); absent where nothing
// bounds the process or the value cannot be read.
struct runEnvironment {
  std::optional<uint64_t> dataLimit;       // RLIMIT_DATA: heap, anonymous maps, thread stacks
  std::optional<uint64_t> addressLimit;    // RLIMIT_AS: every mapping, the input's included
  std::optional<uint64_t> openFiles;       // RLIMIT_NOFILE
  std::optional<uint64_t> cgroupMemory;    // the lowest memory limit of the cgroup and its parents
  std::optional<uint64_t> physicalMemory;  // the machine's
  std::optional<std::string> memorySetting;  // NATJOIN_MEMORY as given
  std::string tempDirectory = "/tmp";        // TMPDIR when set and not empty
  size_t cpus = 1;                           // usableCpus()

  // The process's own, now.
  static runEnvironment ofProcess();
  // The tighter of the limits on virtual memory (data, address space), if any.
  std::optional<uint64_t> virtualLimit() const;
};

// The memory limits files of the process's cgroups, given the text of /proc/self/cgroup: for
// its v2 cgroup and its v1 memory cgroup, the files of the cgroup and of each parent up to the
// root of the mount under `mountRoot` (normally /sys/fs/cgroup).
std::vector<std::string> cgroupLimitFiles(std::string_view procSelfCgroup,
                                          std::string_view mountRoot);
