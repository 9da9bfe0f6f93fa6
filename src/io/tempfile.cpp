// Temporary files. A file is created in the given directory with O_TMPFILE, which gives it no name
// at all; where the system or the file system lacks that, mkstemp names it and unlink removes the
// name straight away, so only a kill between the two calls could leave it behind. Writes go out in
// whole buffers; a write that fails or falls short (ENOSPC, EFBIG under a file-size limit,
// whose signal main ignores) throws ioError, as a failed output does. A written file is read
// back through a read-only shared mapping, so its pages are the page cache's and not the heap's.
#include "io/tempfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "io/output.h"
#include "io/writeall.h"

namespace {

int openNameless(const std::string& path) {
#ifdef O_TMPFILE
  int fd = ::open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    throw ioError{errno};
#endif
  std::string pattern = path + "/natjoin-XXXXXX";
  int named = mkstemp(pattern.data());
  if (named < 0) throw ioError{errno};
  ::unlink(pattern.c_str());
  fcntl(named, F_SETFD, FD_CLOEXEC);
  return named;
}

// `size` bytes of `fd` mapped shared, so that the pages are the page cache's, not the heap's.
tempFile::writableMapping mapShared(int fd, size_t size, int protection) {
  void* address = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) throw ioError{errno};
  std::shared_ptr<const void> owner(address, [size](void* mapped) { ::munmap(mapped, size); });
  return tempFile::writableMapping{owner, static_cast<char*>(address)};
}

}  // namespace

tempFile::tempFile(const std::string& directory, size_t bufferBytes)
    : fd(openNameless(directory)), bufferSize(std::max<size_t>(bufferBytes, 1)) {}

tempFile::tempFile(tempFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      bufferSize(other.bufferSize),
      buffer(std::move(other.buffer)),
      capacity(std::exchange(other.capacity, 0)),
      buffered(std::exchange(other.buffered, 0)),
      written(std::exchange(other.written, 0)) {}

tempFile& tempFile::operator=(tempFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    bufferSize = other.bufferSize;
    buffer = std::move(other.buffer);
    capacity = std::exchange(other.capacity, 0);
    buffered = std::exchange(other.buffered, 0);
    written = std::exchange(other.written, 0);
  }
  return *this;
}

tempFile::~tempFile() {
  if (fd >= 0) ::close(fd);
}

void tempFile::flush() {
  if (int failure = writeAll(fd, std::string_view(buffer.get(), buffered))) throw ioError{failure};
  written += buffered;
  buffered = 0;
}

void tempFile::appendSlow(std::string_view bytes) {
  if (capacity == 0) {
    buffer.reset(new char[bufferSize]);
    capacity = bufferSize;
  }
  flush();
  if (bytes.size() >= bufferSize) {
    if (int failure = writeAll(fd, bytes)) throw ioError{failure};
    written += bytes.size();
  } else {
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    buffered = bytes.size();
  }
}

tempFile::mapping tempFile::map() {
  flush();
  // What another descriptor wrote (see duplicate) counts too.
  struct stat info;
  if (fstat(fd, &info) != 0) throw ioError{errno};
  written = size_t(info.st_size);
  if (written == 0) return mapping{nullptr, std::string_view()};
  writableMapping whole = mapShared(fd, written, PROT_READ);
  return mapping{whole.owner, std::string_view(whole.bytes, written)};
}

tempFile::writableMapping tempFile::mapForWriting(size_t size) {
  flush();
  if (size == 0) return writableMapping{};
  // A sparse file would meet a full disk only as a bus error on some page written later.
  int refused = ::posix_fallocate(fd, 0, off_t(size));
  if (refused != 0) throw ioError{refused};
  written = size;
  return mapShared(fd, size, PROT_READ | PROT_WRITE);
}

size_t tempFile::size() const {
  struct stat info;
  if (fstat(fd, &info) != 0) throw ioError{errno};
  return size_t(info.st_size) + buffered;
}

size_t tempFile::readAt(char* into, size_t size, uint64_t offset) const {
  for (;;) {
    ssize_t got = ::pread(fd, into, size, off_t(offset));
    if (got >= 0) return size_t(got);
    if (errno != EINTR) throw ioError{errno};
  }
}

int tempFile::duplicate() const {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw ioError{errno};
  return copy;
}
