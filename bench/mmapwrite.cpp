// Whether several threads write a file of a memory file system faster through a shared mapping
// of it than one thread through write(2): 768 MB in 1 MB copies into a new file, either by one
// thread in write calls, or with the file grown first by ftruncate and mapped whole, by THREADS
// threads each copying 4 MB stretches in turn into the mapping (optionally each stretch
// populated first by MADV_POPULATE_WRITE). Prints the wall time, the mapping's unmapping
// included.
//
// Build and run: g++ -std=c++17 -O2 -pthread -o bench/build/mmapwrite bench/mmapwrite.cpp
//                taskset -c CPUS bench/build/mmapwrite FILE MODE THREADS
//   MODE: 0 write(2) by one thread, 1 copies into the mapping, 2 the same after populating.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mmapwrite FILE MODE THREADS\n");
    return 2;
  }
  const char* path = argv[1];
  int mode = std::atoi(argv[2]), threads = std::atoi(argv[3]);
  const size_t total = size_t(768) << 20, block = size_t(1) << 20, stretch = size_t(4) << 20;
  std::vector<char> source(block, 'x');
  ::unlink(path);
  auto start = std::chrono::steady_clock::now();
  int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  if (mode == 0) {
    for (size_t at = 0; at < total; at += block)
      if (::write(fd, source.data(), block) != ssize_t(block)) return 1;
  } else {
    if (::ftruncate(fd, off_t(total)) != 0) return 1;
    void* mapped = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return 1;
    char* map = static_cast<char*>(mapped);
    std::vector<std::thread> team;
    for (int thread = 0; thread < threads; ++thread)
      team.emplace_back([&, thread] {
        for (size_t at = size_t(thread) * stretch; at < total; at += size_t(threads) * stretch) {
          if (mode == 2) ::madvise(map + at, stretch, 23 /* MADV_POPULATE_WRITE */);
          for (size_t done = 0; done < stretch; done += block)
            std::memcpy(map + at + done, source.data(), block);
        }
      });
    for (std::thread& member : team) member.join();
    ::munmap(map, total);
  }
  ::close(fd);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("mode %d threads %d: %.3f s\n", mode, threads, took.count());
  return 0;
}
