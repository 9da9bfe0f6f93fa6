// Scratch files for the fuzz targets, written and read with plain system calls.
#include "scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace scratch {

namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "fuzz scratch: %s %s\n", what, path.c_str());
  std::abort();
}

const std::string& base() {
  static const std::string chosen = [] {
    struct stat info;
    const char* given = std::getenv("NATJOIN_FUZZ_SCRATCH");
    std::string directory = given                                                   ? given
                            : stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm"
                                                                                    : "/tmp";
    return directory + "/natjoin-fuzz-" + std::to_string(getpid());
  }();
  return chosen;
}

}  // namespace

std::string path(std::string_view name) { return base() + "-" + std::string(name); }

void writeFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot write", path);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) fail("cannot write", path);
    done += size_t(wrote);
  }
  close(fd);
}

std::string readFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read", path);
  char block[65536];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) text.append(block, size_t(got));
  close(fd);
  return text;
}

}  // namespace scratch
