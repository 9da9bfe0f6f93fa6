// The CPUs a process may use: quota texts of both cgroup versions, the process's cgroup paths,
// and the walk that takes the tightest quota of a cgroup and those above it, fed file texts.
#include "runtime/cpus.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

namespace {

TEST(Cpus, QuotaTextsGiveCpusRoundedUp) {
  struct quotaCase {
    const char* cpuMax;
    size_t cpus;
  };
  for (auto [text, cpus] :
       {quotaCase{"max 100000\n", 0}, quotaCase{"200000 100000\n", 2},
        quotaCase{"150000 100000", 2}, quotaCase{"50000 100000\n", 1}, quotaCase{"100000\n", 0},
        quotaCase{"", 0}, quotaCase{"abc 100000\n", 0}, quotaCase{"100000 0\n", 0}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(quotaCpusV2(text), cpus);
  }
  EXPECT_EQ(quotaCpusV1("-1\n", "100000\n"), 0u);
  EXPECT_EQ(quotaCpusV1("200000\n", "100000\n"), 2u);
  EXPECT_EQ(quotaCpusV1("250000\n", "100000\n"), 3u);
  EXPECT_EQ(quotaCpusV1("", "100000\n"), 0u);
}

TEST(Cpus, FindsTheCgroupPathOfEachHierarchy) {
  std::string hybrid =
      "12:cpuset:/\n"
      "4:cpu,cpuacct:/docker/abc\n"
      "1:name=systemd:/docker/abc\n"
      "0::/system.slice/x.service\n";
  EXPECT_EQ(cgroupPathOf(hybrid, "cpu"), "/docker/abc");
  EXPECT_EQ(cgroupPathOf(hybrid, "cpuacct"), "/docker/abc");
  EXPECT_EQ(cgroupPathOf(hybrid, ""), "/system.slice/x.service");
  EXPECT_EQ(cgroupPathOf(hybrid, "memory"), std::nullopt);
  EXPECT_EQ(cgroupPathOf("1:cpuacct,cpu:/a", "cpu"), "/a");  // no line end after the last
  EXPECT_EQ(cgroupPathOf("0::/\n", "cpu"), std::nullopt);
  EXPECT_EQ(cgroupPathOf("garbage\n", ""), std::nullopt);
}

// A reader of files that exist only in the map.
fileReader filesOf(const std::map<std::string, std::string>& files) {
  return [files](const std::string& path) -> std::optional<std::string> {
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
}

TEST(Cpus, TakesTheTightestQuotaOnTheWayUp) {
  // v2: the service's own cgroup sets none, the slice above it allows 3, the root 2 (a container).
  std::map<std::string, std::string> v2 = {{"/sys/fs/cgroup/slice/svc/cpu.max", "max 100000\n"},
                                           {"/sys/fs/cgroup/slice/cpu.max", "300000 100000\n"},
                                           {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}};
  EXPECT_EQ(cgroupCpuLimit("0::/slice/svc\n", filesOf(v2)), 2u);
  v2["/sys/fs/cgroup/cpu.max"] = "max 100000\n";
  EXPECT_EQ(cgroupCpuLimit("0::/slice/svc\n", filesOf(v2)), 3u);
  EXPECT_EQ(cgroupCpuLimit("0::/\n", filesOf(v2)), 0u);

  // v1 inside a container: the listed host path is absent, the root holds the container's quota.
  std::map<std::string, std::string> v1 = {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "150000\n"},
                                           {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}};
  EXPECT_EQ(cgroupCpuLimit("3:cpu,cpuacct:/docker/abc\n0::/\n", filesOf(v1)), 2u);
  v1["/sys/fs/cgroup/cpu/cpu.cfs_quota_us"] = "-1\n";
  EXPECT_EQ(cgroupCpuLimit("3:cpu,cpuacct:/docker/abc\n", filesOf(v1)), 0u);
  EXPECT_EQ(cgroupCpuLimit("", filesOf(v1)), 0u);
}

TEST(Cpus, UsableCpusAreAtLeastOneAndAtMostTheSystemCount) {
  size_t cpus = usableCpus();
  EXPECT_GE(cpus, 1u);
  if (std::thread::hardware_concurrency() != 0) {
    EXPECT_LE(cpus, std::thread::hardware_concurrency());
  }
}

}  // namespace
