// Process-level faults of the built tool: a wrong argument count, an input that cannot be read, an
// output that cannot be written (a full device or memory file system, a pipe whose reader has
// gone, a file-size limit), an output that is the input itself, and memory running out.
// Each must end with exit status 255 and print nothing, and each test also checks what became of
// both files: an output that was never to be opened is neither created nor changed, and the input
// keeps its content. The tests run as root, so unreadable files are made from directories,
// missing paths, /dev/full and links instead of permissions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher.h"
#include "memory_files.h"
#include "refuse_threads.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string sampleInput =
    "q(emp, dept)\n\nemp(id int, name char(8), dno int)\n1,'ann',10\n2,'bob',20\n\n"
    "dept(dno int, dname char(6))\n10,'sales'\n30,'hr'\n";
const std::string sampleOutput =
    sampleInput + "\nresult(id int, name char(8), dno int, dname char(6))\n1,'ann',10,'sales'\n";

// A cross product of `rows` x `rows` one-column rows, whose output is many times its input.
std::string crossProduct(int rows) {
  std::string text = "q(a, b)\n\na(x int)\n";
  for (int number = 0; number < rows; ++number) text += std::to_string(number) + "\n";
  text += "\nb(y int)\n";
  for (int number = 0; number < rows; ++number) text += std::to_string(number) + "\n";
  return text;
}

// A limit in bytes on a run's address space, with core dumps off.
launchSettings addressLimit(rlim_t bytes) {
  return {.limits = {{RLIMIT_CORE, 0}, {RLIMIT_AS, bytes}}};
}

// A limit in bytes on the size of the files a run writes.
launchSettings fileSizeLimit(rlim_t bytes) { return {.limits = {{RLIMIT_FSIZE, bytes}}}; }

class faults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeScratchFolder("natjoin-faults");
    ASSERT_FALSE(dir.empty());
    input = dir / "in";
    writeFile(input, sampleInput);
    memoryDir = makeMemoryFolder("natjoin-faults");
  }
  void TearDown() override {
    fs::remove_all(dir);
    if (!memoryDir.empty()) fs::remove_all(memoryDir);
  }

  // Where outputs go: the scratch folder, and one on a memory file system where there is one.
  std::vector<fs::path> outputFolders() const {
    if (memoryDir.empty()) return {dir};
    return {dir, memoryDir};
  }

  // Runs the tool with these arguments and settings.
  static launchResult run(const std::vector<std::string>& args,
                          const launchSettings& settings = {}) {
    return runBinary(NATJOIN_BINARY, args, settings);
  }

  // The tool failed with 255 and said nothing.
  static void expectSilentFailure(const launchResult& result) {
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }

  fs::path dir, input, memoryDir;
};

TEST_F(faults, WrongArgumentCountOpensNoFile) {
  fs::path output = dir / "out", extra = dir / "extra";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {output.string()}, {input.string(), output.string(), extra.string()}}) {
    SCOPED_TRACE(testing::Message() << args.size() << " arguments");
    expectSilentFailure(run(args));
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(extra));
    EXPECT_EQ(readFile(input), sampleInput);
  }
}

TEST_F(faults, MissingInputLeavesOutputAlone) {
  fs::path missing = dir / "missing", output = dir / "out";
  expectSilentFailure(run({missing.string(), output.string()}));
  EXPECT_FALSE(fs::exists(output));

  writeFile(output, "keep me\n");
  expectSilentFailure(run({missing.string(), output.string()}));
  EXPECT_EQ(readFile(output), "keep me\n");
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(faults, InputDirectoryLeavesOutputAlone) {
  fs::path output = dir / "out";
  expectSilentFailure(run({dir.string(), output.string()}));
  EXPECT_FALSE(fs::exists(output));

  writeFile(output, "keep me\n");
  expectSilentFailure(run({dir.string(), output.string()}));
  EXPECT_EQ(readFile(output), "keep me\n");
}

TEST_F(faults, OutputInMissingDirectory) {
  fs::path output = dir / "no-such-dir" / "out";
  expectSilentFailure(run({input.string(), output.string()}));
  EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
  EXPECT_EQ(readFile(input), sampleInput);
}

TEST_F(faults, OutputOnFullDevice) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  expectSilentFailure(run({input.string(), "/dev/full"}));
  EXPECT_EQ(readFile(input), sampleInput);
}

// A reader that quits after 100 bytes leaves the tool writing into a pipe that nobody reads.
TEST_F(faults, OutputPipeWhoseReaderQuits) {
  writeFile(input, crossProduct(500));  // a few megabytes out, far more than a pipe holds
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::string received;
  std::thread reader([&] {
    char chunk[100];
    ssize_t got = 0;
    while (received.size() < sizeof chunk &&
           (got = ::read(ends[0], chunk, sizeof chunk - received.size())) > 0)
      received.append(chunk, size_t(got));
    ::close(ends[0]);
  });
  launchResult result = run({input.string(), "/dev/stdout"}, {.standardOutput = ends[1]});
  ::close(ends[1]);
  reader.join();
  expectSilentFailure(result);
  EXPECT_EQ(received, crossProduct(500).substr(0, 100));
}

// A limit on the size of files a process writes fails the write that crosses it, on a disk and
// on a memory file system, where the output is grown ahead of its writes: what is left is
// the output's start, no longer than the limit.
TEST_F(faults, OutputAboveTheFileSizeLimit) {
  const rlim_t limit = 64 << 10;
  const std::string big = crossProduct(300);
  writeFile(dir / "big", big);
  ASSERT_EQ(run({(dir / "big").string(), (dir / "unlimited").string()}).status, 0);
  const std::string bigOutput = readFile(dir / "unlimited");
  for (const fs::path& folder : outputFolders()) {
    SCOPED_TRACE(folder.string());
    fs::path output = folder / "out";
    ASSERT_EQ(run({input.string(), output.string()}, fileSizeLimit(limit)).status, 0);
    EXPECT_EQ(readFile(output), sampleOutput);

    expectSilentFailure(run({(dir / "big").string(), output.string()}, fileSizeLimit(limit)));
    EXPECT_LE(fs::file_size(output), limit);
    EXPECT_TRUE(bigOutput.compare(0, fs::file_size(output), readFile(output)) == 0);
  }
}

// An output on a memory file system that fills up: the run fails silently, never by the bus
// error that a copy into a mapping of a full file system raises; one that fits completes.
TEST_F(faults, OutputOnAFullMemoryFileSystem) {
  for (size_t kilobytes : {size_t(1024), size_t(24) << 10}) {
    SCOPED_TRACE(testing::Message() << kilobytes << " KB");
    smallMemoryFileSystem small(dir, kilobytes);
    if (small.path().empty()) GTEST_SKIP() << "no memory file system can be mounted here";
    fs::path output = small.path() / "out";
    ASSERT_EQ(run({input.string(), output.string()}).status, 0);
    EXPECT_EQ(readFile(output), sampleOutput);
    writeFile(dir / "big", crossProduct(2000));
    launchResult result = run({(dir / "big").string(), output.string()});
    EXPECT_EQ(result.signal, 0);
    expectSilentFailure(result);
  }
}

TEST_F(faults, OutputThatIsTheInputKeepsIt) {
  fs::path symbolic = dir / "symbolic", hard = dir / "hard";
  fs::create_symlink(input, symbolic);
  fs::create_hard_link(input, hard);
  for (const fs::path& output : {input, symbolic, hard, dir / "." / "in"}) {
    SCOPED_TRACE(output.string());
    expectSilentFailure(run({input.string(), output.string()}));
    EXPECT_EQ(readFile(input), sampleInput);
  }
  // The same refusal when the input is named through the link and the output is the file itself.
  expectSilentFailure(run({symbolic.string(), input.string()}));
  EXPECT_EQ(readFile(input), sampleInput);
}

TEST_F(faults, RunningOutOfMemory) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes cannot start under a low address-space limit";
#endif
  const rlim_t limit = rlim_t(64) << 20;
  fs::path output = dir / "out";

  // The limit leaves room for an ordinary run.
  ASSERT_EQ(run({input.string(), output.string()}, addressLimit(limit)).status, 0);
  EXPECT_EQ(readFile(output), sampleOutput);

  // a x b is a cross product of 3000 x 3000 rows; naming a again joins that running result with
  // a, so it must be built in memory before the last join: 9 million rows, far above the limit.
  std::string big = "q(a, b, a)\n\na(x int, s char(8))\n";
  for (int number = 0; number < 3000; ++number)
    big += std::to_string(number) + ",'s" + std::to_string(number) + "'\n";
  big += "\nb(y int)\n";
  for (int number = 0; number < 3000; ++number) big += std::to_string(number) + "\n";
  fs::path bigInput = dir / "big";
  writeFile(bigInput, big);

  expectSilentFailure(run({bigInput.string(), output.string()}, addressLimit(limit)));
  EXPECT_EQ(readFile(bigInput), big);
}

// Memory may run out anywhere, the writer thread and the threads that share the work included:
// under every address-space limit of a sweep, a run that writes far more than it holds either
// completes or fails silently, and never ends by a signal or with a message.
TEST_F(faults, EveryAddressSpaceLimitCompletesOrFailsSilently) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes cannot start under a low address-space limit";
#endif
  writeFile(input, crossProduct(2000));
  const std::string expected = [&] {
    EXPECT_EQ(run({input.string(), (dir / "out").string()}).status, 0);
    return readFile(dir / "out");
  }();
  // On a memory file system the output's windows of mapping count against the limit too; a
  // coarser sweep there, since any limit may fail a mapping and the run then writes instead.
  for (const fs::path& folder : outputFolders()) {
    fs::path output = folder / "out";
    const rlim_t step = folder == dir ? 3 : 6;
    for (rlim_t megabytes = 24; megabytes <= 100; megabytes += step) {
      SCOPED_TRACE(testing::Message() << output << " " << megabytes << " MB");
      launchResult result = run({input.string(), output.string()}, addressLimit(megabytes << 20));
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, "");
      if (result.status == 0) {
        EXPECT_TRUE(readFile(output) == expected);
      } else {
        EXPECT_EQ(result.status, 255);
      }
    }
  }
}

// A join of two tables of a million rows on an int key, each key once on each side in a different
// order: large enough that reading, indexing and probing are shared among threads, and that
// threads allocate enough to be given arenas of their own.
std::string millionRowJoin() {
  const int rows = 1000000;
  std::string text = "q(a, b)\n\na(k int, v int)\n";
  for (int number = 0; number < rows; ++number)
    text += std::to_string(int64_t(number) * 7919 % rows) + "," + std::to_string(number) + "\n";
  text += "\nb(k int, w char(8))\n";
  for (int number = 0; number < rows; ++number)
    text += std::to_string(int64_t(number) * 104729 % rows) + ",'w" +
            std::to_string(number % 1000) + "'\n";
  return text;
}

// More address space never fails a run that less lets complete: threads, their stacks and the
// allocator's per-thread arenas must not take more of a larger limit than of a smaller one.
// Once a limit of the sweep completes, every larger one completes too, with the same bytes.
TEST_F(faults, AddressSpaceLimitsAboveOneThatCompletesCompleteToo) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes cannot start under a low address-space limit";
#endif
  writeFile(input, millionRowJoin());
  fs::path output = dir / "out";
  ASSERT_EQ(run({input.string(), output.string()}).status, 0);
  const std::string expected = readFile(output);
  std::optional<rlim_t> firstCompleted;
  for (rlim_t megabytes = 32; megabytes <= 176; megabytes += 8) {
    SCOPED_TRACE(testing::Message() << megabytes << " MB");
    fs::remove(output);
    launchResult result = run({input.string(), output.string()}, addressLimit(megabytes << 20));
    EXPECT_EQ(result.out + result.err, "");
    if (result.status == 0) {
      if (!firstCompleted) firstCompleted = megabytes;
      EXPECT_TRUE(readFile(output) == expected);
    } else {
      EXPECT_EQ(result.status, 255);
      EXPECT_FALSE(firstCompleted) << "a run under " << *firstCompleted << " MB completed";
    }
  }
  EXPECT_TRUE(firstCompleted) << "no limit of the sweep let the run complete";
}

// A system that gives the tool no thread to start: the run must then give the same bytes on its
// own.
TEST_F(faults, NoThreadsToBeHadGivesTheSameOutput) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes start threads of their own";
#endif
  // Large enough for every part that is shared among threads when it can be.
  std::string text = "q(a, b)\n\na(k int, v int)\n";
  for (int number = 0; number < 60000; ++number)
    text += std::to_string(number % 50000) + "," + std::to_string(number) + "\n";
  text += "\nb(k int, w char(4))\n";
  for (int number = 0; number < 60000; ++number) text += std::to_string(number % 40000) + ",'w'\n";
  fs::path big = dir / "big", alone = dir / "alone", shared = dir / "shared";
  writeFile(big, text);
  ASSERT_EQ(run({big.string(), shared.string()}).status, 0);
  launchResult result = run({big.string(), alone.string()}, {.inChild = refuseThreads});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(alone), readFile(shared));
  EXPECT_GT(readFile(alone).size(), text.size());
}

}  // namespace
