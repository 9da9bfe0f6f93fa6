// The cost of a join's index against what building it really takes. For each shape that sizes
// differently (in place, records, a direct index, repeated keys, string keys, two integer keys,
// a self-join, a cross product) a forked child builds the join under a data limit of what it
// holds plus a number of bytes, and a binary search finds the fewest bytes with which the build
// completes: the measured peak of private memory. The estimate must never be below it, since a
// run trusts it to stay within its limit, and should not be far above it, or joins would go
// through files that fit in memory.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "join/join.h"
#include "runtime/thread.h"
#include "spill/budget.h"
#include "spill/spilljoin.h"

namespace {

constexpr size_t threads = 4;

// A table named `name` with `columns` ("k int", ...) whose rows are `lines`, lying in a text of
// its own like the rows of an input (indexed in place) or, with `copied`, written into the
// table's own storage (indexed through records).
table tableOf(const std::string& name, const std::vector<col>& columns, const std::string& lines,
              bool copied = false) {
  auto text = std::make_shared<const std::string>("\n" + lines);
  std::string_view whole(*text);
  table rows = tableOfLines(name, columns, text, whole, whole.substr(1), sharing{});
  if (!copied) return rows;
  table copy(name);
  for (const col& column : columns) copy.addcol(column);
  rowList::reader reader(rows.rowStorage());
  for (std::string_view line; reader.next(line);) copy.rowStorage().append(line);
  return copy;
}

// The data that RLIMIT_DATA counts now: /proc/self/status's VmData, in bytes.
uint64_t dataHeld() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) << 10;
  return 0;
}

// Whether building left ⋈ right completes within `bytes` more data than the process holds.
bool buildsWithin(const table& left, const table& right, uint64_t bytes) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    fitAllocatorToLimit(true);
    uint64_t held = dataHeld();
    struct rlimit limit = {rlim_t(held + bytes), rlim_t(held + bytes)};
    if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(2);
    try {
      joinChain chain(left, {&right}, sharing{threads, 0});
      _exit(0);
    } catch (const std::bad_alloc&) {
      _exit(1);
    } catch (...) {
      _exit(3);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fewest bytes, to within 1/64, with which the build completes.
uint64_t measuredPeak(const table& left, const table& right, uint64_t ceiling) {
  uint64_t low = 0, high = ceiling;
  if (!buildsWithin(left, right, high)) return UINT64_MAX;
  while (high - low > high / 64) {
    uint64_t middle = low + (high - low) / 2;
    (buildsWithin(left, right, middle) ? high : low) = middle;
  }
  return high;
}

std::string numbered(size_t rows, const std::function<std::string(size_t)>& line) {
  std::string text;
  for (size_t row = 0; row < rows; ++row) text += line(row) + "\n";
  return text;
}

TEST(IndexCost, HoldsAgainstWhatBuildingReallyTakes) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory counts against the data limit";
#endif
  // Large blocks each from a mapping of their own, released when freed: else the room that
  // the tables' making freed in the heap, which the limit counts already, would serve the
  // build and hide its cost.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  const size_t rows = 200000;
  const col k("k", "int"), k2("k2", "int"), s("s", "char(12)"), v("v", "char(12)");
  const std::string sparse = numbered(rows, [](size_t row) {
    return std::to_string(int32_t(row * 40503 % 2147483629)) + ",'v" + std::to_string(row) + "'";
  });
  const table probe = tableOf("l", {k}, "1\n2\n3\n");
  const table probeString = tableOf("l", {s}, "'a'\n");
  const table probeTwo = tableOf("l", {k, k2}, "1,2\n");
  const table probeNone = tableOf("l", {col("z", "int")}, "1\n");
  const table inPlace = tableOf("r", {k, v}, sparse);
  const table copied = tableOf("r", {k, v}, sparse, true);
  const table dense =
      tableOf("r", {k, v}, numbered(rows, [](size_t row) { return std::to_string(row) + ",'x'"; }));
  const table repeated =
      tableOf("r", {k, v}, numbered(rows, [](size_t row) {
                return std::to_string(row % 1000) + ",'v" + std::to_string(row) + "'";
              }));
  const table strings = tableOf("r", {s, v}, numbered(rows, [](size_t row) {
                                  return "'key" + std::to_string(row % (rows / 3)) + "','v'";
                                }));
  const table twoInts =
      tableOf("r", {k, k2, v}, numbered(rows, [](size_t row) {
                return std::to_string(row % 5000) + "," + std::to_string(row) + ",'v'";
              }));
  const table copiedStrings = tableOf(
      "r", {s, v},
      numbered(rows, [](size_t row) { return "'key" + std::to_string(row) + "','v'"; }), true);
  const table crossed = tableOf(
      "r", {k, v}, numbered(rows / 4, [](size_t row) { return std::to_string(row) + ",'c'"; }));
  struct shape {
    const char* name;
    const table& left;
    const table& right;
  };
  const shape shapes[] = {{"in place", probe, inPlace},
                          {"records", probe, copied},
                          {"direct", probe, dense},
                          {"repeated keys", probe, repeated},
                          {"string keys", probeString, strings},
                          {"two integer keys", probeTwo, twoInts},
                          {"string keys, records", probeString, copiedStrings},
                          {"self-join", inPlace, inPlace},
                          {"cross product", probeNone, crossed}};
  std::printf("%-22s %12s %12s %7s\n", "shape", "estimate", "measured", "ratio");
  for (const shape& each : shapes) {
    SCOPED_TRACE(each.name);
    uint64_t estimate = chainShape(each.left, {&each.right}).indexBytes(0, threads);
    // The threads' stacks, and what the allocator rounds up to, come on top of any index.
    uint64_t besides = threads * (threadStackBytes + 4096) + (uint64_t(1) << 20);
    uint64_t measured = measuredPeak(each.left, each.right, 2 * (estimate + besides));
    std::printf("%-22s %12llu %12llu %7.2f\n", each.name, (unsigned long long)estimate,
                (unsigned long long)measured, double(estimate) / double(measured));
    EXPECT_LE(measured, estimate + besides);
    EXPECT_LE(estimate, 8 * measured);
  }
}

// A join through files sizes its parts before it cuts them, from the right table's shape and a
// part's rows and text: that must be what the part, once a table of its own, is estimated at.
TEST(IndexCost, APartIsEstimatedAsATableOfItsRows) {
  const col k("k", "int"), s("s", "char(12)"), v("v", "char(12)");
  auto lines = [](size_t rows, bool strings) {
    return numbered(rows, [strings](size_t row) {
      std::string key = std::to_string(row * 7919 % 100003);
      return (strings ? "'k" + key + "'" : key) + ",'value" + std::to_string(row % 97) + "'";
    });
  };
  const table probe = tableOf("l", {k}, "1\n"), probeString = tableOf("l", {s}, "'a'\n");
  const size_t rows = 20000, part = 7001;
  for (bool strings : {false, true})
    for (bool copied : {false, true}) {
      SCOPED_TRACE(std::string(strings ? "string" : "integer") + (copied ? ", records" : ""));
      const std::vector<col> cols = {strings ? s : k, v};
      const table& left = strings ? probeString : probe;
      const table whole = tableOf("r", cols, lines(rows, strings), copied);
      const table first = tableOf("r", cols, lines(part, strings), copied);
      EXPECT_EQ(
          chainShape(left, {&whole}).indexBytes(0, threads, part, first.rowStorage().textBytes()),
          chainShape(left, {&first}).indexBytes(0, threads));
    }
}

}  // namespace
