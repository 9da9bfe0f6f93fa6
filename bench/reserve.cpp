// Whether reserving a file's space ahead of its one writer makes the writing faster: writes
// 768 MB in 64 KB blocks, gathered into 1 MB writev calls, from one thread into a new file in
// DIR, either alone or with a second thread keeping the space up to AHEAD MB past the writer
// reserved (fallocate with FALLOC_FL_KEEP_SIZE, so that the size stays the bytes written).
// At the end the file is cut to what was written (ftruncate) and its allocated blocks are
// printed beside its size: what was reserved past the end must be released.
//
// Build and run: g++ -std=c++17 -O2 -pthread -o bench/build/reserve bench/reserve.cpp
//                sync; sleep 2; taskset -c 2,3 bench/build/reserve DIR MODE [AHEAD]
//   MODE: plain (one thread), reserve (a second thread reserving ahead), or inline (the
//   writer reserves the next AHEAD MB itself each time it passes the last reservation).
// Both ways reserve past the last byte written, as a writer that cannot know its end would.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t blockBytes = 64 << 10;
constexpr size_t callBytes = 1 << 20;
constexpr size_t totalBytes = size_t(768) << 20;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: reserve DIR plain|reserve|inline [AHEAD_MB]\n");
    return 2;
  }
  std::string path = std::string(argv[1]) + "/reserve-probe.out";
  std::string mode = argv[2];
  size_t ahead = (argc > 3 ? size_t(std::atoi(argv[3])) : 32) << 20;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return std::perror("open"), 1;
  std::vector<char> blocks(callBytes, 'x');  // sixteen 64 KB blocks, as the queue gathers them
  std::atomic<size_t> written{0};
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  auto start = std::chrono::steady_clock::now();
  std::thread reserver;
  if (mode == "reserve")
    reserver = std::thread([&] {
      size_t reserved = 0;
      while (!done.load(std::memory_order_relaxed)) {
        size_t want = written.load(std::memory_order_relaxed) + ahead;
        if (want <= reserved) {
          std::this_thread::yield();
          continue;
        }
        size_t step = std::min(want - reserved, size_t(4) << 20);
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(reserved), off_t(step)) != 0) {
          refused = errno;
          return;
        }
        reserved += step;
      }
    });
  size_t reservedInline = 0;
  for (size_t at = 0; at < totalBytes; at += callBytes) {
    if (mode == "inline" && at + callBytes > reservedInline) {
      if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(at), off_t(ahead)) != 0) refused = errno;
      reservedInline = at + ahead;
    }
    iovec parts[callBytes / blockBytes];
    for (size_t part = 0; part < callBytes / blockBytes; ++part)
      parts[part] = iovec{blocks.data() + part * blockBytes, blockBytes};
    ssize_t wrote = ::writev(fd, parts, int(callBytes / blockBytes));
    if (wrote != ssize_t(callBytes)) return std::perror("writev"), 1;
    written.store(at + callBytes, std::memory_order_relaxed);
  }
  double writing = secondsSince(start);
  done = true;
  if (reserver.joinable()) reserver.join();
  struct stat before {};
  ::fstat(fd, &before);
  if (::ftruncate(fd, off_t(totalBytes)) != 0) return std::perror("ftruncate"), 1;
  struct stat after {};
  ::fstat(fd, &after);
  double total = secondsSince(start);
  ::close(fd);
  ::unlink(path.c_str());
  std::printf(
      "%s %s ahead %zu MB: writes %.3f s, with close-up %.3f s; allocated %lld MB "
      "before ftruncate, %lld MB after, size %lld MB%s\n",
      argv[1], mode.c_str(), ahead >> 20, writing, total, (long long)before.st_blocks * 512 >> 20,
      (long long)after.st_blocks * 512 >> 20, (long long)after.st_size >> 20,
      refused ? (std::string("; fallocate refused: ") + std::strerror(refused)).c_str() : "");
  return 0;
}
