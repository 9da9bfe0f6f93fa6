// Sharing work among threads: every worker runs once, and an exception thrown on any thread
// reaches the caller only after all threads have ended, instead of ending the process.
#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ShareWork, RunsEachWorkerOnceWithWorkerZeroOnTheCaller) {
  const size_t threads = 5;
  std::vector<int> runs(threads, 0);
  std::thread::id firstWorker;
  shareWork(threads, [&](size_t worker) {
    ++runs[worker];
    if (worker == 0) firstWorker = std::this_thread::get_id();
  });
  EXPECT_EQ(runs, std::vector<int>(threads, 1));
  EXPECT_EQ(firstWorker, std::this_thread::get_id());

  size_t workers = workerThreads();
  EXPECT_GE(workers, 1u);
  EXPECT_LE(workers, 8u);
}

TEST(ShareWork, RethrowsTheLowestFailingWorkersExceptionAfterAllHaveEnded) {
  const struct {
    std::vector<size_t> failing;
    std::string expected;
  } cases[] = {{{3}, "3"}, {{0}, "0"}, {{2, 1, 3}, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::atomic<int> finished{0};
    try {
      shareWork(4, [&](size_t worker) {
        for (size_t failing : c.failing)
          if (worker == failing) throw std::runtime_error(std::to_string(worker));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.expected);
    }
    EXPECT_EQ(finished.load(), int(4 - c.failing.size()));
  }
}

}  // namespace
