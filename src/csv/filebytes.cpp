// Reading an input file whole. CSV files are read twice (once to learn the column types, once
// to encode the rows), so a regular file is mapped rather than copied; anything else is read
// into memory. A file that cannot be opened or read is a csvError naming it and the reason.
#include "csv/filebytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "csv/failure.h"

namespace {

csvError cannotRead(const std::string& path, int code) {
  return csvError{path + ": cannot read: " + std::strerror(code)};
}

}  // namespace

fileBytes fileBytes::read(const std::string& path) {
  bool standardInput = path == "-";
  int fd = standardInput ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string name = standardInput ? "standard input" : path;
  if (fd < 0) throw cannotRead(name, errno);
  fileBytes bytes;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw cannotRead(name, code);
  }
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    void* at = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at != MAP_FAILED) {
      ::close(fd);
      bytes.data = static_cast<const char*>(at);
      bytes.size = size_t(info.st_size);
      bytes.mapped = true;
      return bytes;
    }
  }
  char chunk[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      throw cannotRead(name, code);
    }
    bytes.owned.append(chunk, size_t(got));
  }
  ::close(fd);
  bytes.data = bytes.owned.data();
  bytes.size = bytes.owned.size();
  return bytes;
}

fileBytes::~fileBytes() {
  if (mapped) ::munmap(const_cast<char*>(data), size);
}

void fileBytes::swap(fileBytes& other) noexcept {
  std::swap(data, other.data);
  std::swap(size, other.size);
  std::swap(mapped, other.mapped);
  std::swap(owned, other.owned);
  // A moved string may have moved its bytes: point into them again.
  if (!mapped) data = owned.data(), size = owned.size();
  if (!other.mapped) other.data = other.owned.data(), other.size = other.owned.size();
}
