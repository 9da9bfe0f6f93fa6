// One loop for every write of a run's own bytes that must be whole: a call may take fewer bytes
// than it was given, or none when a signal breaks it off.
#include "io/writeall.h"

#include <errno.h>
#include <unistd.h>

int writeAll(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    ssize_t done = at < 0 ? ::write(fd, bytes.data(), bytes.size())
                          : ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return ENOSPC;
    bytes.remove_prefix(size_t(done));
    if (at >= 0) at += done;
  }
  return 0;
}
