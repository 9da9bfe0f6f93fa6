// Joins within a memory budget. The temporary files are written and read back; and the built
// tool, run with a budget so small that every right table goes through temporary files
// (NATJOIN_MEMORY), must write exactly the bytes of the run in memory: on every case file, and
// on random chains with self-joins, repeated and string keys, kinds that differ and cross
// products. A temporary disk that fills ends the run with 255, and no temporary file is left
// behind, not even by a run killed halfway. Rows cut into parts on several threads reach
// their parts in row order. Under data limits from a few megabytes up, runs complete, however
// far their output falls behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "io/output.h"
#include "io/tempfile.h"
#include "launcher.h"
#include "spill/spillfiles.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with all it holds at the end.
class scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeScratchFolder("natjoin-spill");
    ASSERT_FALSE(dir.empty());
    fs::create_directory(dir / "tmp");
  }
  void TearDown() override {
    ::umount(tmpfs.c_str());  // when a test mounted one
    fs::remove_all(dir);
  }
  static std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static size_t entries(const fs::path& directory) {
    return size_t(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
  }

  // Resource limits for a run: (resource, value) pairs.
  using limitList = std::vector<std::pair<int, rlim_t>>;
  static limitList fileSize(rlim_t bytes) {
    return bytes == 0 ? limitList{} : limitList{{RLIMIT_FSIZE, bytes}};
  }

  // Starts the tool on `input` with these environment settings, in place of any NATJOIN_MEMORY
  // and TMPDIR of the test's own, and under `limits`.
  static launchedBinary start(const fs::path& input, const fs::path& output,
                              const std::vector<std::string>& settings,
                              const limitList& limits = {}) {
    launchSettings launch{.environment = {"NATJOIN_MEMORY", "TMPDIR"}, .limits = limits};
    launch.environment.insert(launch.environment.end(), settings.begin(), settings.end());
    return startBinary(NATJOIN_BINARY, {input.string(), output.string()}, launch);
  }
  // The output of a run under `memory` (empty: no budget set), with temporary files in dir/tmp,
  // and under `limits`.
  std::string outputUnder(const std::string& input, const std::string& memory, int& status,
                          const limitList& limits = {}) {
    std::ofstream(dir / "in", std::ios::binary) << input;
    std::vector<std::string> settings{"TMPDIR=" + (dir / "tmp").string()};
    if (!memory.empty()) settings.push_back("NATJOIN_MEMORY=" + memory);
    status = start(dir / "in", dir / "out", settings, limits).wait().status;
    return readFile(dir / "out");
  }

  fs::path dir, tmpfs;
};

TEST_F(scratch, TemporaryFileReadsBackWhatWasWrittenAndHasNoName) {
  std::string expected;
  {
    tempFile file((dir / "tmp").string(),
                  16);  // a small buffer: appends that fill it, pass it and go around it
    for (int line = 0; line < 1000; ++line) {
      std::string text =
          std::string(size_t(line % 40), char('a' + line % 26)) + std::to_string(line);
      file.append(text);
      file.put('\n');
      expected += text + "\n";
    }
    file.flush();
    output writer(file.duplicate());  // a writer of its own appends after what is there
    writer.write("tail\n");
    writer.close();
    expected += "tail\n";
    EXPECT_EQ(entries(dir / "tmp"), 0u);
    tempFile::mapping mapped = file.map();
    EXPECT_EQ(mapped.bytes, expected);
    char piece[5];
    EXPECT_EQ(file.readAt(piece, 5, expected.size() - 5), 5u);
    EXPECT_EQ(std::string_view(piece, 5), "tail\n");
  }
  EXPECT_THROW(tempFile((dir / "missing").string()), ioError);
}

// Slices of pieces cut on several threads: each part, in a file or in memory, holds its
// opening line feed and then its pieces in slice order, and knows how many lines it holds,
// whatever the threads, the pieces' sizes, or how many of them are empty.
TEST_F(scratch, CutRowsReachTheirPartsInRowOrder) {
  constexpr size_t parts = 5, slices = 23;
  // The rows of a slice, each with its part; the slice's own part gets none.
  auto eachRow = [](size_t slice, const auto& add) {
    for (size_t row = 0; row < slice * 7 % 40; ++row) {
      size_t part = (slice * 31 + row * row) % parts;
      if (part != slice % parts)
        add(part, std::to_string(slice) + "-" + std::string(row % 9, 'x') + "\n");
    }
  };
  std::vector<std::string> expected(parts, "\n");
  for (size_t slice = 0; slice < slices; ++slice)
    eachRow(slice, [&](size_t part, const std::string& line) { expected[part] += line; });
  for (size_t threads : {1, 3, 8}) {
    for (bool inMemory : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (inMemory ? " threads, in memory" : " threads"));
      partLines cut(parts, 1 << 16, inMemory, (dir / "tmp").string());
      cutShared(cut, slices, sharing{threads, 0, nullptr},
                [&](size_t slice, std::vector<std::string>& pieces) {
                  eachRow(slice,
                          [&](size_t part, const std::string& line) { pieces[part] += line; });
                });
      std::vector<partLines::part> written = cut.finish();
      ASSERT_EQ(written.size(), parts);
      for (size_t part = 0; part < parts; ++part) {
        partLines::mapped mapped = written[part].map();
        EXPECT_EQ(mapped.whole, expected[part]) << "part " << part;
        EXPECT_EQ(mapped.count, size_t(std::count(mapped.lines.begin(), mapped.lines.end(), '\n')))
            << "part " << part;
      }
    }
  }
  EXPECT_EQ(entries(dir / "tmp"), 0u);
}

// A slice whose cut fails passes its turn on, so that the failure reaches the caller instead of
// leaving the threads that cut the slices after it waiting for its turn.
TEST_F(scratch, AFailedSliceHoldsUpNoOther) {
  for (bool inMemory : {false, true}) {
    partLines cut(3, 1 << 16, inMemory, (dir / "tmp").string());
    EXPECT_THROW(cutShared(cut, 40, sharing{4, 0, nullptr},
                           [&](size_t slice, std::vector<std::string>& pieces) {
                             if (slice == 5) throw std::runtime_error("cut");
                             pieces[slice % 3] += "row\n";
                           }),
                 std::runtime_error);
  }
  EXPECT_EQ(entries(dir / "tmp"), 0u);
}

// The run in memory, and every budget, give the same bytes.
class spillRuns : public scratch {
 protected:
  // Every run within `fileSizeLimit` when one is given, a guard against a runaway result.
  void expectSameBytes(const std::string& input, const std::vector<std::string>& budgets,
                       rlim_t fileSizeLimit = 0) {
    int status = 0;
    std::string expected = outputUnder(input, "", status, fileSize(fileSizeLimit));
    ASSERT_EQ(status, 0);
    for (const std::string& memory : budgets) {
      std::string actual = outputUnder(input, memory, status, fileSize(fileSizeLimit));
      EXPECT_EQ(status, 0) << "NATJOIN_MEMORY=" << memory;
      EXPECT_TRUE(actual == expected) << "NATJOIN_MEMORY=" << memory << " differs on:\n" << input;
      EXPECT_EQ(entries(dir / "tmp"), 0u);
    }
  }
};

TEST_F(spillRuns, EveryCaseGivesItsBytesThroughTemporaryFiles) {
  for (const auto& file : fs::directory_iterator(NATJOIN_CASES)) {
    if (file.path().extension() != ".in") continue;
    SCOPED_TRACE(file.path().filename().string());
    fs::path expectedPath = file.path();
    expectedPath.replace_extension(".out");
    int status = 0;
    for (const char* memory : {"0", "200"}) {
      EXPECT_TRUE(outputUnder(readFile(file.path()), memory, status) == readFile(expectedPath))
          << memory;
      EXPECT_EQ(status, 0);
    }
  }
}

// A random input: up to five tables over a few shared column names of either kind, keys drawn
// from small ranges (so they repeat, one of them very often), strings that may be empty, rows
// out of printed form, and a query of two to five names with repeats and an undeclared one.
std::string randomInput(std::mt19937& random) {
  auto pick = [&](size_t count) { return size_t(random() % count); };
  const char* names[] = {"k", "s", "x", "y"};
  std::string tables;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    std::vector<bool> isInt;
    std::string header = std::string(name) + "(";
    size_t columns = 1 + pick(3);
    for (size_t column = 0; column < columns; ++column) {
      isInt.push_back(pick(3) != 0);
      header +=
          std::string(column ? ", " : "") + names[pick(4)] + (isInt.back() ? " int" : " char(4)");
    }
    tables += "\n" + header + ")\n";
    size_t rows = pick(5) == 0 ? 0 : pick(pick(4) == 0 ? 400 : 40);
    for (size_t row = 0; row < rows; ++row) {
      for (size_t column = 0; column < columns; ++column) {
        if (column) tables += ",";
        size_t value = pick(3) == 0 ? 0 : pick(8);  // one value in three or more is the same
        tables += isInt[column] ? (pick(20) == 0 ? " " : "") + std::to_string(value)
                                : (value == 0 ? "''" : "'v" + std::to_string(value) + "'");
      }
      tables += "\n";
    }
  }
  std::string query = "q(";
  size_t mentions = 2 + pick(4);
  for (size_t mention = 0; mention < mentions; ++mention)
    query += std::string(mention ? "," : "") +
             (pick(12) == 0 ? "u" : std::string(1, char('a' + pick(5))));
  return query + ")\n" + tables;
}

TEST_F(spillRuns, RandomChainsGiveTheBytesOfTheRunInMemory) {
  std::mt19937 random(12);
  for (int round = 0; round < 120; ++round) {
    std::string input = randomInput(random);
    int status = 0;
    // Chains of self-joins and cross products can be vast: a run that would write more than
    // half a megabyte stops at the file-size limit, and the round is skipped.
    outputUnder(input, "", status, fileSize(rlim_t(1) << 19));
    if (status != 0) continue;
    SCOPED_TRACE(round);
    expectSameBytes(input, {"0", "3K"}, rlim_t(1) << 26);
    if (HasFailure()) return;
  }
}

// A right table large enough to be cut more than once, with one key that holds a fifth of its
// rows, string keys, and an empty string on the left that meets every integer on the right.
TEST_F(spillRuns, LargeSkewedJoinsGiveTheBytesOfTheRunInMemory) {
  std::string input = "q(a, b, c, a)\n\na(k int, s char(6), t char(2))\n";
  for (int row = 0; row < 3000; ++row)
    input += std::to_string(row % 7 == 0 ? 5 : row * 13 % 4000) + ",'s" +
             std::to_string(row % 500) + "','" + (row % 11 == 0 ? "" : "t") + "'\n";
  input += "\nb(k int, w int)\n";
  for (int row = 0; row < 20000; ++row)
    input += std::to_string(row % 5 == 0 ? 5 : row % 6000) + "," + std::to_string(row) + "\n";
  input += "\nc(s char(6), t int)\n";
  for (int row = 0; row < 2000; ++row)
    input += "'s" + std::to_string(row % 700) + "'," + std::to_string(row % 3) + "\n";
  expectSameBytes(input, {"64K", "1M"});
}

// The cross product of a right table too large to index, and a chain cut into stretches.
TEST_F(spillRuns, CrossProductsAndCutChainsGiveTheBytesOfTheRunInMemory) {
  std::string input = "q(a, b, c)\n\na(x int)\n1\n2\n-3\n\nb(y char(3), z int)\n";
  for (int row = 0; row < 5000; ++row) {
    input += '\'';
    input += std::to_string(row % 9) + "'," + std::to_string(row) + "\n";
  }
  input += "\nc(z int, v int)\n";
  for (int row = 0; row < 5000; ++row)
    input += std::to_string(row % 97) + "," + std::to_string(row) + "\n";
  expectSameBytes(input, {"100K", "300K", "400K"});
}

// A self-join whose running result (a ⋈ b, 900,000 rows, 14 MB) is larger than a tight data
// limit leaves: it is built in a temporary file, which the join with a reads in place.
std::string selfJoinBeyondMemory() {
  std::string input = "q(a, b, a)\n\na(k int, x int)\n";
  for (int row = 0; row < 3000; ++row)
    input += std::to_string(row % 10) + "," + std::to_string(row) + "\n";
  input += "\nb(k int, y char(8))\n";
  for (int row = 0; row < 3000; ++row)
    input += std::to_string(row % 10) + ",'y" + std::to_string(row) + "'\n";
  return input;
}

// Under every data limit from the first with which a run completes at all, each larger one
// completes too, with the bytes of the run without a limit, and leaves no temporary file: the
// budget never promises more than the process may take. The join of a right table of string
// keys, some repeated, with a long row among them; and the self-join beyond memory.
TEST_F(spillRuns, EveryDataLimitFromTheFirstThatWorksCompletes) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory counts against the data limit";
#endif
  std::string strings =
      "q(a, b)\n\na(k char(12), v int)\n'key_7',1\n'key_99',2\n\nb(k char(12), w int)\n";
  for (int row = 0; row < 50000; ++row)
    strings += "'key_" + std::to_string(row * 7 % 30000) + (row == 3 ? std::string(300, 'L') : "") +
               "'," + std::to_string(row) + "\n";
  for (const std::string& input : {strings, selfJoinBeyondMemory()}) {
    int status = 0;
    std::string expected = outputUnder(input, "", status);
    ASSERT_EQ(status, 0);
    bool completed = false;
    for (rlim_t megabytes : {1, 2, 4, 6, 8, 12, 16, 24, 32}) {
      std::string actual = outputUnder(input, "", status, {{RLIMIT_DATA, megabytes << 20}});
      SCOPED_TRACE(megabytes);
      // A few megabytes hold the process itself, its threads and a part of a join.
      if (completed || megabytes >= 4) {
        EXPECT_EQ(status, 0);
      }
      completed = completed || status == 0;
      if (status == 0) {
        EXPECT_TRUE(actual == expected);
      }
      EXPECT_EQ(entries(dir / "tmp"), 0u);
    }
  }
}

// The output's queue of blocks is bounded by the blocks' size, which the budget sets: a reader
// that falls behind (a slow disk, a busy machine, here a pipe drained after a pause) leaves
// the queue full for as long as it lasts, and the run at the floor of the sweep above still
// completes with the same bytes.
TEST_F(spillRuns, AnOutputThatFallsBehindKeepsWithinTheDataLimit) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory counts against the data limit";
#endif
  int status = 0;
  std::string expected = outputUnder(selfJoinBeyondMemory(), "", status);
  ASSERT_EQ(status, 0);
  fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string drained;
  std::thread reader([&] {
    int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the tool's open
    if (fd < 0) return;
    char block[1 << 16];
    for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;) {
      drained.append(block, size_t(got));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
  });
  status = start(dir / "in", pipe, {"TMPDIR=" + (dir / "tmp").string()},
                 {{RLIMIT_DATA, rlim_t(4) << 20}})
               .wait()
               .status;
  int unblock = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // a tool that never
  if (unblock >= 0) ::close(unblock);                                     // opened it
  reader.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(drained == expected);
  EXPECT_EQ(entries(dir / "tmp"), 0u);
}

// With no budget at all and a few descriptors, a join is cut into more levels of parts, never
// joined a row at a time: the run completes with the bytes of the run in memory.
TEST_F(spillRuns, NoBudgetUnderFewOpenFilesCompletes) {
  std::string input = "q(a, b)\n\na(k int, v int)\n";
  for (int row = 0; row < 20000; ++row)
    input += std::to_string(row * 13 % 50000) + "," + std::to_string(row) + "\n";
  input += "\nb(k int, w char(6))\n";
  for (int row = 0; row < 100000; ++row)
    input += std::to_string(row % 50000) + ",'w" + std::to_string(row % 999) + "'\n";
  int status = 0;
  std::string expected = outputUnder(input, "", status);
  ASSERT_EQ(status, 0);
  for (rlim_t files : {24, 32, 64}) {
    std::string actual = outputUnder(input, "0", status, {{RLIMIT_NOFILE, files}});
    EXPECT_EQ(status, 0) << files;
    EXPECT_TRUE(actual == expected) << files;
    EXPECT_EQ(entries(dir / "tmp"), 0u);
  }
}

// A join whose running result must go to a temporary file that the file-size limit does not
// allow, while the output, far smaller, would fit: 255.
std::string bigIntermediateSmallResult() {
  std::string input = "q(a, b, c)\n\na(x int)\n";
  for (int row = 0; row < 500; ++row) input += std::to_string(row) + "\n";
  input += "\nb(y int)\n";
  for (int row = 0; row < 500; ++row) input += std::to_string(row) + "\n";
  input += "\nc(x int, z int)\n";
  for (int row = 0; row < 100; ++row) input += "-1," + std::to_string(row) + "\n";
  return input;  // a x b: 250,000 rows, some 2 MB; joined with c: none
}

TEST_F(scratch, TemporaryFileBeyondTheFileSizeLimitFailsTheRun) {
  std::string input = bigIntermediateSmallResult();
  std::ofstream(dir / "in", std::ios::binary) << input;
  std::vector<std::string> settings{"TMPDIR=" + (dir / "tmp").string(), "NATJOIN_MEMORY=1K"};
  rlim_t limit = rlim_t(1) << 20;
  EXPECT_EQ(start(dir / "in", dir / "out", settings).wait().status, 0);  // the same run, unbounded
  EXPECT_EQ(start(dir / "in", dir / "out", settings, fileSize(limit)).wait().status, 255);
  EXPECT_EQ(start(dir / "in", dir / "out", {"TMPDIR=" + (dir / "tmp").string()}, fileSize(limit))
                .wait()
                .status,
            0);
  EXPECT_EQ(entries(dir / "tmp"), 0u);
}

TEST_F(scratch, FullTemporaryDiskFailsTheRun) {
  tmpfs = dir / "small";
  fs::create_directory(tmpfs);
  if (::mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  std::ofstream(dir / "in", std::ios::binary) << bigIntermediateSmallResult();
  EXPECT_EQ(start(dir / "in", dir / "out", {"TMPDIR=" + tmpfs.string(), "NATJOIN_MEMORY=1K"})
                .wait()
                .status,
            255);
  EXPECT_EQ(entries(tmpfs), 0u);
}

// Killed while its temporary files are open, the run leaves none: they never had a name. Where
// the file system has no nameless files, a file is named for the moment between its making and
// its unlinking, and a kill in that moment leaves it: not this case, so the test needs them.
TEST_F(scratch, KilledRunLeavesNoTemporaryFile) {
  std::string input = "q(a, b)\n\na(k int, v int)\n";
  for (int row = 0; row < 200000; ++row)
    input += std::to_string(row % 1000) + "," + std::to_string(row) + "\n";
  input += "\nb(k int, w int)\n";
  for (int row = 0; row < 200000; ++row)
    input += std::to_string(row % 1000) + "," + std::to_string(row) + "\n";
  std::ofstream(dir / "in", std::ios::binary) << input;
  fs::path temporary = dir / "tmp";
  int nameless = ::open(temporary.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (nameless < 0) GTEST_SKIP() << "no nameless files in " << temporary;
  ::close(nameless);
  launchedBinary child =
      start(dir / "in", dir / "out", {"TMPDIR=" + temporary.string(), "NATJOIN_MEMORY=1M"});
  bool seen = false;
  for (int attempt = 0; attempt < 2000 && !seen; ++attempt) {
    std::error_code ignored;
    for (const auto& fd :
         fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd", ignored)) {
      if (fs::read_symlink(fd.path(), ignored).string().starts_with(temporary.string()))
        seen = true;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(seen) << "the run never opened a temporary file";
  kill(child.pid(), SIGKILL);
  child.wait();
  EXPECT_EQ(entries(temporary), 0u);
}

}  // namespace
