#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The control groups of the process, as /proc/self/cgroup names them: one line per hierarchy,
// "ID:CONTROLLERS:PATH", where the v2 unified hierarchy is the line "0::PATH". A limit set on
// a cgroup bounds every process below it, so a limit is looked for in the process's cgroup and
// in each one above it. The CPU rules (cpus.h) and the memory budget (spill/budget.h) read
// their limits through this one reader.

// The process's path in the hierarchy that lists `controller` (an empty controller: the v2
// unified hierarchy), from the text of /proc/self/cgroup; none when no line names it.
std::optional<std::string> cgroupPathOf(std::string_view procCgroup, std::string_view controller);

// The directories of the process's cgroup in the hierarchy of `controller`, mounted at `mount`,
// and of each cgroup above it up to the mount itself, the process's own first; none when no
// line names the controller. A cgroup namespace may show the process's cgroup at the root,
// which the walk reaches last.
std::vector<std::string> cgroupDirectories(std::string_view procCgroup, std::string_view controller,
                                           std::string_view mount);

// The content of a cgroup memory limit file (v2 memory.max, v1 memory.limit_in_bytes): absent
// for "max" or a text that holds no number.
std::optional<uint64_t> parseCgroupLimit(std::string_view text);

// Reads a whole file by its path; none when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);
