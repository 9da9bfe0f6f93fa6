// Scratch files for the fuzz targets, written and read with plain system calls.
#include "scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace scratch {

namespace {

// Ends through abort, which runs no atexit handlers, so the scratch files stay behind after a
// failure.
[[noreturn]] void fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "fuzz scratch: %s %s\n", what, path.c_str());
  std::abort();
}

const std::string& base() {
  // Worked out at the first call and then fixed, process id included: process 812 with the
  // variable unset and /dev/shm present gets /dev/shm/natjoin-fuzz-812, and path("in") adds "-in".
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

// The paths given out, removed at exit; a function-local static, so that it outlives every
// target's own statics.
std::vector<std::string>& given() {
  static std::vector<std::string>* paths = [] {
    std::atexit([] {
      for (const std::string& path : *paths) unlink(path.c_str());
    });
    // Not deleted, so the list still exists when the exit handler walks it, whatever the order in
    // which statics are destroyed.
    return new std::vector<std::string>;
  }();
  return *paths;
}

}  // namespace

std::string path(std::string_view name) {
  given().push_back(base() + "-" + std::string(name));
  return given().back();
}

void writeFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot write", path);
  // One write may take only part of the bytes, so the loop resumes after those done; empty input
  // leaves a file of length zero.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) fail("cannot write", path);
    done += size_t(wrote);
  }
  close(fd);
}

void readFile(const std::string& path, std::string& into) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) fail("cannot read", path);
  into.resize(size_t(info.st_size));
  size_t done = 0;
  // Stops early at end of file or on an error, which leaves done short of the size fstat gave and
  // fails below.
  for (ssize_t got;
       done < into.size() && (got = read(fd, into.data() + done, into.size() - done)) > 0;)
    done += size_t(got);
  close(fd);
  if (done != into.size()) fail("cannot read", path);
}

}  // namespace scratch
