#pragma once
// Folders on memory file systems (tmpfs), where an output is written by copies into a mapping
// of it (io/placedfile.h): the machine's /dev/shm, and small ones mounted for a test so that
// their space runs out.
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef TMPFS_MAGIC
#define TMPFS_MAGIC 0x01021994
#endif

// Whether `path` lies on a memory file system.
inline bool onMemoryFileSystem(const std::filesystem::path& path) {
  struct statfs system {};
  return ::statfs(path.c_str(), &system) == 0 && system.f_type == TMPFS_MAGIC;
}

// A new, empty folder PREFIX-XXXXXX on /dev/shm, or an empty path when /dev/shm is not a
// memory file system here; the caller removes it.
inline std::filesystem::path makeMemoryFolder(const std::string& prefix) {
  if (!onMemoryFileSystem("/dev/shm")) return {};
  std::string pattern = "/dev/shm/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// A memory file system of `kilobytes` mounted on a new folder for the value's life; empty when
// this process may not mount one (not root, or no such right in its container).
class smallMemoryFileSystem {
 public:
  smallMemoryFileSystem(const std::filesystem::path& under, size_t kilobytes) {
    std::string pattern = (under / "small-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    std::string options = "size=" + std::to_string(kilobytes) + "k";
    if (::mount("tmpfs", pattern.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ::rmdir(pattern.c_str());
      return;
    }
    mounted = pattern;
  }
  smallMemoryFileSystem(const smallMemoryFileSystem&) = delete;
  smallMemoryFileSystem& operator=(const smallMemoryFileSystem&) = delete;
  ~smallMemoryFileSystem() {
    if (mounted.empty()) return;
    ::umount2(mounted.c_str(), MNT_DETACH);
    ::rmdir(mounted.c_str());
  }
  // The folder, or an empty path when none could be mounted.
  const std::filesystem::path& path() const { return mounted; }

 private:
  std::filesystem::path mounted;
};
