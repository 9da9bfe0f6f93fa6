// What the memory allows: copies a buffer far larger than the caches with memcpy on each of N
// threads (each its own buffers), and prints the bytes read and written per second, the best of
// a few rounds. Run it under the same `taskset -c` as the benchmark to measure the same CPUs.
//
// Build and run: g++ -std=c++17 -O2 -pthread -o bench/build/bandwidth bench/bandwidth.cpp
//                taskset -c 0,1 bench/build/bandwidth 2      (threads, default 1)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const size_t threads = argc > 1 ? size_t(std::max(1, std::atoi(argv[1]))) : 1;
  const size_t bytes = size_t(256) << 20;  // per thread and buffer: far past any cache
  std::vector<std::vector<char>> from(threads), to(threads);
  for (size_t t = 0; t < threads; ++t) {  // touched once, so no round pays for fresh pages
    from[t].assign(bytes, char(t + 1));
    to[t].assign(bytes, 0);
  }
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> team;
    for (size_t t = 0; t < threads; ++t)
      team.emplace_back([&, t] { std::memcpy(to[t].data(), from[t].data(), bytes); });
    for (std::thread& each : team) each.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, 2.0 * double(bytes * threads) / seconds);  // read and written
  }
  std::printf("%zu thread(s): memcpy moves %.1f GB/s (read + written), best of 5 rounds\n", threads,
              best / 1e9);
  return 0;
}
