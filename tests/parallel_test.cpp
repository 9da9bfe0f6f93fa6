// Sharing work among threads: every worker runs once, an exception thrown on any thread
// reaches the caller only after all threads have ended, instead of ending the process, and a
// team starts its threads only as pieces need them, each on a small stack of its own size.
#include "runtime/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cpus.h"

namespace {

// Threads started for the work, or a kept team of five, which is larger than some requests and
// smaller than others.
class ShareWork : public ::testing::TestWithParam<bool> {
 protected:
  workers* team() { return GetParam() ? &kept : nullptr; }
  workers kept{5};
};

TEST_P(ShareWork, RunsEachWorkerOnceWithWorkerZeroOnTheCaller) {
  for (size_t threads : {1, 3, 5, 8}) {
    SCOPED_TRACE(threads);
    size_t expected = GetParam() ? std::min<size_t>(threads, kept.size()) : threads;
    std::vector<int> runs(threads, 0);
    std::thread::id firstWorker;
    shareWork(sharing{threads, 0, team()}, [&](size_t worker) {
      ++runs[worker];
      if (worker == 0) firstWorker = std::this_thread::get_id();
    });
    std::vector<int> once(threads, 0);
    std::fill(once.begin(), once.begin() + ptrdiff_t(expected), 1);
    EXPECT_EQ(runs, once);
    EXPECT_EQ(firstWorker, std::this_thread::get_id());
  }

  size_t workers = workerThreads(usableCpus());
  EXPECT_GE(workers, 1u);
  EXPECT_LE(workers, 8u);
}

TEST_P(ShareWork, RethrowsTheLowestFailingWorkersExceptionAfterAllHaveEnded) {
  const struct {
    std::vector<size_t> failing;
    std::string expected;
  } cases[] = {{{3}, "3"}, {{0}, "0"}, {{2, 1, 3}, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::atomic<int> finished{0};
    try {
      shareWork(sharing{4, 0, team()}, [&](size_t worker) {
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

// A team serves piece after piece; every index of every piece is taken exactly once.
TEST_P(ShareWork, ForEachTakesEveryIndexOnceInPieceAfterPiece) {
  for (size_t count : {0, 1, 7, 1000}) {
    std::vector<std::atomic<int>> taken(count);
    forEach(sharing{4, 0, team()}, count, [&](size_t index) { ++taken[index]; });
    for (size_t index = 0; index < count; ++index)
      ASSERT_EQ(taken[index].load(), 1) << count << " " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(StartedOrKept, ShareWork, ::testing::Bool());

#ifdef __linux__
// The threads of this process, the test's own included, as the system lists them.
size_t threadsListed() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                              std::filesystem::directory_iterator()));
}

// The threads of this process, once those that were joined have left the list (they leave a
// moment after their join returns): the count when it has come down to `expected`, or after
// a second of waiting for it.
size_t threadsRunning(size_t expected) {
  size_t count = threadsListed();
  for (int wait = 0; wait < 100 && count > expected; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = threadsListed();
  }
  return count;
}

// A team starts no thread before a piece needs it, and then only as many as the largest piece
// so far has asked for; it ends them all.
TEST(Workers, StartThreadsOnlyAsPiecesNeedThem) {
  // A sanitizer's runtime starts a thread of its own with the first; this one leaves the list
  // a moment after it is joined.
  joiningThread([] {}).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t before = threadsListed();
  {
    workers team(5);
    EXPECT_EQ(team.size(), 5u);
    const struct { size_t threads, started; } pieces[] = {{1, 0}, {3, 2}, {2, 2}, {8, 4}, {5, 4}};
    for (const auto& piece : pieces) {
      SCOPED_TRACE(piece.threads);
      std::atomic<size_t> ran{0};
      team.shareWork(piece.threads, [&](size_t) { ++ran; });
      EXPECT_EQ(ran.load(), std::min<size_t>(piece.threads, 5));
      EXPECT_EQ(threadsRunning(before + piece.started), before + piece.started);
    }
  }
  EXPECT_EQ(threadsRunning(before), before);
}
#endif

// A thread runs its body once, on a stack of the size asked for, and is joined by its owner,
// moved or not.
TEST(JoiningThread, RunsItsBodyOnAStackOfItsOwnSize) {
  std::atomic<int> runs{0};
  size_t stackSize = 0;
  {
    joiningThread first([&] {
      ++runs;
#ifdef __GLIBC__
      pthread_attr_t attributes;
      if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stackSize);
        pthread_attr_destroy(&attributes);
      }
#endif
    });
    joiningThread moved = std::move(first);
    EXPECT_FALSE(first.joinable());
    EXPECT_TRUE(moved.joinable());
    moved.join();
    EXPECT_FALSE(moved.joinable());
    joiningThread second([&] { ++runs; });
    moved = std::move(second);
  }
  EXPECT_EQ(runs.load(), 2);
#if defined(__GLIBC__) && !defined(NATJOIN_SANITIZED)  // a sanitizer may add room of its own
  EXPECT_GE(stackSize, threadStackBytes);
  EXPECT_LT(stackSize, 2 * threadStackBytes);
#endif
}

#ifndef NDEBUG
// A team runs one piece at a time: work that gives work to its own team is a fault of the
// program, caught by an assertion where assertions are on.
void giveWorkToOwnTeam() {
  workers team(2);
  sharing among{2, 0, &team};
  shareWork(among, [&](size_t) { shareWork(among, [](size_t) {}); });
}

TEST(ShareWorkDeathTest, ATeamNeverRunsNestedWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(giveWorkToOwnTeam(), "same team");
}
#endif

}  // namespace
