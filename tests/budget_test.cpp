// The memory plan: the byte counts and cgroup limits it parses, the cgroup files it reads, and
// the room, threads, blocks and budget it plans within the limits, fed as values.
#include "spill/budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cgroup.h"
#include "runtime/environment.h"

namespace {

TEST(Budget, ParsesByteCounts) {
  struct example {
    const char* text;
    std::optional<uint64_t> count;
  };
  for (const example& e : std::vector<example>{{"1000", 1000},
                                               {"64K", 65536},
                                               {"64k", 65536},
                                               {"512M", uint64_t(512) << 20},
                                               {"4G", uint64_t(4) << 30},
                                               {"2T", uint64_t(2) << 40},
                                               {"3MB", uint64_t(3) << 20},
                                               {"0", 0},
                                               {"", std::nullopt},
                                               {"M", std::nullopt},
                                               {"-1", std::nullopt},
                                               {"12X", std::nullopt},
                                               {"1.5G", std::nullopt},
                                               {" 5", std::nullopt},
                                               {"16777216T", std::nullopt},
                                               {"99999999999999999999", std::nullopt}}) {
    EXPECT_EQ(parseByteCount(e.text), e.count) << e.text;
  }
}

TEST(Budget, ParsesCgroupLimits) {
  EXPECT_EQ(parseCgroupLimit("max\n"), std::nullopt);
  EXPECT_EQ(parseCgroupLimit("268435456\n"), uint64_t(268435456));
  EXPECT_EQ(parseCgroupLimit("9223372036854771712\n"), uint64_t(9223372036854771712ull));
  EXPECT_EQ(parseCgroupLimit(""), std::nullopt);
}

TEST(Budget, FindsTheCgroupLimitFilesOfEachHierarchy) {
  using files = std::vector<std::string>;
  EXPECT_EQ(cgroupLimitFiles("0::/user.slice/run.scope\n", "/cg"),
            (files{"/cg/user.slice/run.scope/memory.max", "/cg/user.slice/memory.max",
                   "/cg/memory.max"}));
  EXPECT_EQ(cgroupLimitFiles("0::/\n", "/cg"), files{"/cg/memory.max"});
  // Version 1: only the memory hierarchy counts, whatever controllers share it.
  EXPECT_EQ(cgroupLimitFiles("5:cpu,cpuacct:/a\n4:memory:/job/7\n1:name=systemd:/\n", "/cg"),
            (files{"/cg/memory/job/7/memory.limit_in_bytes", "/cg/memory/job/memory.limit_in_bytes",
                   "/cg/memory/memory.limit_in_bytes"}));
  EXPECT_EQ(cgroupLimitFiles("3:blkio,memory:/b:c\n", "/cg"),
            (files{"/cg/memory/b:c/memory.limit_in_bytes", "/cg/memory/memory.limit_in_bytes"}));
  EXPECT_EQ(cgroupLimitFiles("garbage\n7:pids:/x\n", "/cg"), files{});
}

TEST(Budget, TheRoomIsTheTightestLimitLessWhatIsHeld) {
  memoryUse use{100, 1000, 10};
  EXPECT_EQ(roomWithin(memoryLimits{}, use), UINT64_MAX);
  memoryLimits limits;
  limits.data = 400;           // 400 - 100
  limits.addressSpace = 2000;  // 2000 - 1000
  limits.physical = 10000;
  EXPECT_EQ(roomWithin(limits, use), 300u);
  limits.cgroup = 200;  // 200 - 10: real memory against what is resident
  EXPECT_EQ(roomWithin(limits, use), 190u);
  limits.data = 50;  // already above the limit: nothing left, not a wrap-around
  EXPECT_EQ(roomWithin(limits, use), 0u);
}

// The plan leaves the reserve out of the room, with fewer threads and smaller blocks where the
// room is small, so a tight limit never promises more than the process may take; the
// environment only lowers the budget; a larger room never gives a smaller budget.
TEST(Budget, PlansThreadsBlocksAndBudgetWithinTheRoom) {
  memoryUse use{};
  memoryPlan unbounded = planWithin(memoryLimits{}, use, 64);
  EXPECT_EQ(unbounded.budget, UINT64_MAX);
  EXPECT_EQ(unbounded.threads, 16u);
  uint64_t previous = 0;
  for (uint64_t megabytes : {1, 8, 16, 32, 64, 128, 256, 1024}) {
    memoryLimits limits;
    limits.data = megabytes << 20;
    memoryPlan plan = planWithin(limits, use, 16);
    SCOPED_TRACE(megabytes);
    EXPECT_GE(plan.threads, 1u);
    EXPECT_LE(plan.budget + runReserveBytes(plan.threads, plan.blockBytes),
              std::max(*limits.data, runReserveBytes(1, plan.blockBytes)));
    EXPECT_GE(plan.budget, previous);
    previous = plan.budget;
    limits.fromEnvironment = 4096;
    EXPECT_EQ(planWithin(limits, use, 16).budget, std::min<uint64_t>(plan.budget, 4096));
  }
  memoryLimits tight;
  tight.data = uint64_t(16) << 20;
  EXPECT_LT(planWithin(tight, use, 16).threads, 16u);
}

}  // namespace
