// A stretch of the output written in place. A descriptor and its duplicates share one file
// position, which writev(2) and sendfile(2), the writer's two calls, both move on; so the kept
// descriptor's position, once the writer has closed its own, is where the stretch ends.
#include "mpi/directstretch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"

directStretch::directStretch(const char* path, uint64_t offset) {
  kept = ::open(path, O_WRONLY | O_CLOEXEC);
  if (kept < 0) throw ioError{errno};
  if (::lseek(kept, off_t(offset), SEEK_SET) < 0) {
    int error = errno;
    ::close(kept);
    throw ioError{error};
  }
}

directStretch::~directStretch() { ::close(kept); }

int directStretch::writer() const {
  int fd = ::fcntl(kept, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw ioError{errno};
  return fd;
}

uint64_t directStretch::end() const {
  off_t at = ::lseek(kept, 0, SEEK_CUR);
  if (at < 0) throw ioError{errno};
  return uint64_t(at);
}
