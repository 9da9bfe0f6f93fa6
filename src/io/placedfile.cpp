// Writing a file on a memory file system at its offsets, several threads at once. The file is
// cut into windows of a fixed size at fixed offsets (index = offset / window). Claims grow the
// file by ftruncate two windows ahead of them, so that every window that a copy enters lies
// within the file (a page past its end would fault). A window is mapped at the first copy into
// it, and unmapped once every pending copy lies beyond it: claims are made in order, so no
// later copy can reach back into it. Unmapping happens outside the lock, since tearing down a
// window's pages takes a while and other threads are copying.
#include "io/placedfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "io/writeall.h"

namespace {

thread_local bool copyingIntoMapping = false;

}  // namespace

placedFile::placedFile(int mappable, off_t start, off_t fileSize, size_t windowBytes)
    : fd(mappable), windowSize(windowBytes), next(start), grownTo(fileSize) {}

placedFile::~placedFile() {
  end();
  ::close(fd);
}

bool placedFile::suits(int file) {
#ifdef __linux__
  struct stat info {};
  struct statfs system {};
  int flags = ::fcntl(file, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) || (flags & O_ACCMODE) == O_RDONLY) return false;
  if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::fstatfs(file, &system) == 0 && system.f_type == TMPFS_MAGIC;
#else
  (void)file;
  return false;
#endif
}

std::unique_ptr<placedFile> placedFile::of(int file, size_t windowBytes) {
#ifdef __linux__
  struct stat info {};
  struct stat again {};
  if (!suits(file) || ::fstat(file, &info) != 0) return nullptr;
  off_t position = ::lseek(file, 0, SEEK_CUR);
  if (position != info.st_size) return nullptr;
  std::string path = "/proc/self/fd/" + std::to_string(file);
  int mappable = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (mappable < 0) return nullptr;
  if (::fstat(mappable, &again) != 0 || again.st_dev != info.st_dev ||
      again.st_ino != info.st_ino) {
    ::close(mappable);
    return nullptr;
  }
  return std::unique_ptr<placedFile>(new placedFile(mappable, position, position, windowBytes));
#else
  (void)file;
  (void)windowBytes;
  return nullptr;
#endif
}

size_t placedFile::windowBytesFor(size_t blockBytes) {
  size_t page = size_t(::sysconf(_SC_PAGESIZE));
  size_t bytes = 64 * blockBytes;
  return std::max(page, bytes / page * page);
}

off_t placedFile::claim(size_t bytes, bool copying) {
  std::lock_guard guard(lock);
  off_t at = next;
  next += off_t(bytes);
  if (copying && bytes > 0) pending.insert(at);
  if (growing && next > grownTo) {
    off_t ahead = (next / off_t(windowSize) + 2) * off_t(windowSize);
    // Under a file-size limit the file grows no further than the claims, so that a result that
    // fits it is written whole, and then not at all: writes past the limit fail by themselves.
    if (::ftruncate(fd, ahead) == 0)
      grownTo = ahead;
    else if (::ftruncate(fd, next) == 0)
      grownTo = next;
    else
      growing = false;
  }
  return at;
}

void placedFile::place(off_t at, std::string_view bytes) {
  const off_t first = at;
  int error = 0;
  while (!bytes.empty() && error == 0) {
    size_t index = size_t(at) / windowSize, within = size_t(at) % windowSize;
    size_t part = std::min(bytes.size(), windowSize - within);
    char* base;
    {
      std::lock_guard guard(lock);
      base = enter(index);
    }
    if (base) {
      copyingIntoMapping = true;
      std::memcpy(base + within, bytes.data(), part);
      copyingIntoMapping = false;
    } else {
      error = writeAll(fd, bytes.substr(0, part), at);
    }
    at += off_t(part);
    bytes.remove_prefix(part);
  }
  std::vector<char*> done;
  {
    std::lock_guard guard(lock);
    pending.erase(first);
    if (error != 0 && (!failedAt || first < *failedAt)) failedAt = first;
    done = passed();
  }
  for (char* base : done) ::munmap(base, windowSize);
  if (error != 0) throw ioError{error};
}

off_t placedFile::end() {
  std::map<size_t, char*> left;
  {
    std::lock_guard guard(lock);
    left.swap(windows);
  }
  for (auto& [index, base] : left)
    if (base) ::munmap(base, windowSize);
  std::lock_guard guard(lock);
  return failedAt ? std::min(*failedAt, next) : next;
}

bool placedFile::copyingHere() noexcept { return copyingIntoMapping; }

char* placedFile::enter(size_t index) {
  auto found = windows.find(index);
  if (found != windows.end()) return found->second;
  char*& made = windows[index];
  off_t start = off_t(index * windowSize);
  if (start + off_t(windowSize) <= grownTo && roomForWindow()) {
    void* mapped = ::mmap(nullptr, windowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, start);
    if (mapped != MAP_FAILED) made = static_cast<char*>(mapped);
  }
  return made;
}

bool placedFile::roomForWindow() const {
#ifdef __linux__
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0) return false;
  if (system.f_blocks == 0) return true;  // a file system without a size limit
  // Everything from the lowest window in use to the size grown may still take pages, by copies
  // or by writes at offsets, before the copies into the new window are done; and two windows
  // more, for the claims made meanwhile.
  off_t lowest = windows.empty() ? next : off_t(windows.begin()->first * windowSize);
  uint64_t needed = uint64_t(std::max<off_t>(grownTo - lowest, 0)) + 2 * windowSize;
  return uint64_t(system.f_bavail) * uint64_t(system.f_bsize) >= needed;
#else
  return false;
#endif
}

std::vector<char*> placedFile::passed() {
  std::vector<char*> bases;
  size_t lowest = size_t(pending.empty() ? next : *pending.begin()) / windowSize;
  while (!windows.empty() && windows.begin()->first < lowest) {
    if (windows.begin()->second) bases.push_back(windows.begin()->second);
    windows.erase(windows.begin());
  }
  return bases;
}
