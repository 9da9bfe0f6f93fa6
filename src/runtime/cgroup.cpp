// Reading /proc/self/cgroup and the files of a cgroup. The files are a few bytes each and are
// read with plain system calls rather than a stream, which would bring in the locale machinery,
// a measurable part of a small run.
#include "runtime/cgroup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

// Turns the text of /proc/self/cgroup into the directories where limits may sit, and reads and
// parses the files in them. cgroupDirectories takes the path that cgroupPathOf finds and climbs it
// to the mount; a caller adds a file name to each directory and hands the result to readWholeFile,
// then a memory limit's text to parseCgroupLimit. The functions share no state, and absence comes
// back as an empty result.
std::optional<std::string> cgroupPathOf(std::string_view procCgroup, std::string_view controller) {
  while (!procCgroup.empty()) {
    size_t end = procCgroup.find('\n');
    std::string_view line = procCgroup.substr(0, end);
    // The last line may lack a newline; npos + 1 would wrap to 0 and yield the same text forever.
    procCgroup = end == std::string_view::npos ? std::string_view() : procCgroup.substr(end + 1);
    size_t first = line.find(':');
    // Only the first two colons separate fields, so a path may hold colons of its own.
    size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view id = line.substr(0, first);
    std::string_view list = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    if (controller.empty()) {
      if (id == "0" && list.empty()) return std::string(path);
      continue;
    }
    while (!list.empty()) {
      size_t comma = list.find(',');
      // Whole names are compared: "cpu" matches in "cpu,cpuacct" but not in "cpuset".
      if (list.substr(0, comma) == controller) return std::string(path);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  return {};
}

std::vector<std::string> cgroupDirectories(std::string_view procCgroup, std::string_view controller,
                                           std::string_view mount) {
  std::vector<std::string> directories;
  std::optional<std::string> path = cgroupPathOf(procCgroup, controller);
  if (!path) return directories;
  // With mount "/m", "/a/b" gives "/m/a/b", "/m/a", "/m"; the path "/" is trimmed to empty and
  // gives "/m" alone.
  for (;;) {
    while (!path->empty() && path->back() == '/') path->pop_back();
    directories.push_back(std::string(mount) + *path);
    size_t slash = path->rfind('/');
    if (path->empty()) break;
    path->resize(slash == std::string::npos ? 0 : slash);
  }
  return directories;
}

std::optional<uint64_t> parseCgroupLimit(std::string_view text) {
  uint64_t limit = 0;
  // Parsing stops at the first non-digit, so "4096\n" gives 4096; a number beyond 64 bits sets
  // fault and counts as absent.
  auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (fault != std::errc() || end == text.data()) return std::nullopt;
  return limit;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char block[4096];
  for (;;) {
    ssize_t got = ::read(fd, block, sizeof block);
    // A signal that arrives before any byte is read is no failure, so the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, size_t(got));
  }
  ::close(fd);
  return text;
}
