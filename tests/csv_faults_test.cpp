// natjoin-csv under a hostile system: no thread to be had, memory running out, a file-size
// limit, a full memory file system, a pipe closed early, a kill at any moment. Every run must end
// by exiting with its documented status and at most one line on standard error, never by a signal
// or an abort; a result that the run created is gone after a failure, one that was there before
// stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "memory_files.h"
#include "refuse_threads.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// What a run gets beyond its arguments: limits in bytes (0 for none), no threads, a descriptor
// for its standard output, a temporary directory, and what the test does while it runs.
struct setting {
  rlim_t addressLimit = 0;
  rlim_t dataLimit = 0;
  rlim_t fileSizeLimit = 0;
  bool refuseThreads = false;
  int standardOutput = -1;
  const char* temporaryDirectory = nullptr;
  std::function<void(pid_t)> meanwhile = nullptr;
};

struct outcome {
  bool exited;  // false when a signal ended it
  int status;   // the exit status, or the signal
  std::string err;
};

outcome launch(const std::vector<std::string>& arguments, const fs::path& dir,
               const setting& given = {}) {
  std::string binary = NATJOIN_CSV_BINARY;
  std::vector<std::string> words{binary};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string errPath = (dir / "stderr").string();
  pid_t child = fork();
  if (child == 0) {  // only async-signal-safe calls until exec
    int in = ::open("/dev/null", O_RDONLY);
    int out = given.standardOutput >= 0 ? given.standardOutput : ::open("/dev/null", O_WRONLY);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(120);
    struct rlimit core = {0, 0}, address = {given.addressLimit, given.addressLimit},
                  data = {given.dataLimit, given.dataLimit},
                  fileSize = {given.fileSizeLimit, given.fileSizeLimit};
    if (setrlimit(RLIMIT_CORE, &core) != 0 ||
        (given.addressLimit != 0 && setrlimit(RLIMIT_AS, &address) != 0) ||
        (given.dataLimit != 0 && setrlimit(RLIMIT_DATA, &data) != 0) ||
        (given.fileSizeLimit != 0 && setrlimit(RLIMIT_FSIZE, &fileSize) != 0))
      _exit(121);
    if (given.refuseThreads && !refuseThreads()) _exit(123);
    if (given.temporaryDirectory) setenv("TMPDIR", given.temporaryDirectory, 1);
    execv(binary.c_str(), argv.data());
    _exit(122);
  }
  if (child > 0 && given.meanwhile) given.meanwhile(child);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return {false, -1, ""};
  if (WIFSIGNALED(status)) return {false, WTERMSIG(status), readFile(errPath)};
  return {true, WEXITSTATUS(status), readFile(errPath)};
}

// Two tables of `rows` rows joined on "id": a few megabytes in and out at 100,000 rows, far more
// than a pipe holds and enough for every part to be shared among threads.
void writeJoin(const fs::path& dir, int rows) {
  std::string left = "id,name,score\n", right = "id,city\n";
  for (int number = 0; number < rows; ++number) {
    left += std::to_string(number * 7 % rows) + ",\"name " + std::to_string(number) + "\"," +
            std::to_string(number % 1000) + "\n";
    right += std::to_string(number) + ",city" + std::to_string(number % 97) + "\n";
  }
  writeFile(dir / "left.csv", left);
  writeFile(dir / "right.csv", right);
}

class csvFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeScratchFolder("natjoin-csv-faults");
    ASSERT_FALSE(dir.empty());
    writeJoin(dir, 100000);
    ASSERT_EQ(launch(join("expected.csv"), dir).status, 0);
    expected = readFile(dir / "expected.csv");
    ASSERT_GT(expected.size(), size_t(2) << 20);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> join(const std::string& result) const { return joinInto(dir / result); }
  std::vector<std::string> joinInto(const fs::path& result) const {
    return {result.string(), (dir / "left.csv").string(), (dir / "right.csv").string()};
  }

  fs::path dir;
  std::string expected;
};

TEST_F(csvFaults, NoThreadsToBeHadGivesTheSameBytes) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes start threads of their own";
#endif
  outcome result = launch(join("alone.csv"), dir, {.refuseThreads = true});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(readFile(dir / "alone.csv") == expected);
}

// Memory may run out anywhere: reading, encoding, the join, the decoder. Under every limit of
// the sweeps, of the address space and of the data (which the inputs' and temporary files'
// mappings do not count against), the run completes with the same bytes, or says "out of
// memory" once and leaves no result behind.
TEST_F(csvFaults, EveryMemoryLimitCompletesOrReportsOnce) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes cannot start under a low address-space limit";
#endif
  for (bool data : {false, true}) {
    for (rlim_t megabytes = 8; megabytes <= 120; megabytes += 4) {
      SCOPED_TRACE(testing::Message() << megabytes << (data ? " MB of data" : " MB of addresses"));
      fs::remove(dir / "limited.csv");
      rlim_t limit = megabytes << 20;
      outcome result = launch(join("limited.csv"), dir,
                              {.addressLimit = data ? 0 : limit, .dataLimit = data ? limit : 0});
      ASSERT_TRUE(result.exited) << "signal " << result.status;
      if (result.status == 0) {
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(readFile(dir / "limited.csv") == expected);
      } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "natjoin-csv: out of memory\n");
        EXPECT_FALSE(fs::exists(dir / "limited.csv"));
      }
    }
  }
}

// A result that crosses the file-size limit is reported by name; a result the run created is
// removed, one that was there before is left as far as it was written. On a memory file system
// too, where the result is grown ahead of its writes and written at its offsets.
TEST_F(csvFaults, FileSizeLimitNamesTheResult) {
  const rlim_t limit = 256 << 10;
  fs::path memory = makeMemoryFolder("natjoin-csv-faults");
  std::vector<fs::path> folders = {dir};
  if (!memory.empty()) folders.push_back(memory);
  for (auto [folder, existedBefore] :
       {std::pair{folders[0], false}, std::pair{folders[0], true}, std::pair{folders.back(), false},
        std::pair{folders.back(), true}}) {
    SCOPED_TRACE(existedBefore ? "the result existed before" : "the run creates the result");
    SCOPED_TRACE(folder.string());
    fs::path result = folder / "limited.csv";
    fs::remove(result);
    if (existedBefore) writeFile(result, "old\n");
    outcome run = launch(joinInto(result), dir, {.fileSizeLimit = limit});
    ASSERT_TRUE(run.exited) << "signal " << run.status;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "natjoin-csv: " + result.string() + ": cannot write: File too large\n");
    EXPECT_EQ(fs::exists(result), existedBefore);
    if (existedBefore) {
      std::string left = readFile(result);
      EXPECT_LE(left.size(), limit);
      EXPECT_TRUE(expected.compare(0, left.size(), left) == 0);
    }
  }
  if (!memory.empty()) fs::remove_all(memory);
}

// A result on a memory file system that fills up is reported by name as a full device, never
// by the bus error of a copy into a mapping of it, and removed.
TEST_F(csvFaults, FullMemoryFileSystemNamesTheResult) {
  smallMemoryFileSystem small(dir, 1536);
  if (small.path().empty()) GTEST_SKIP() << "no memory file system can be mounted here";
  fs::path result = small.path() / "full.csv";
  outcome run = launch(joinInto(result), dir);
  ASSERT_TRUE(run.exited) << "signal " << run.status;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "natjoin-csv: " + result.string() + ": cannot write: No space left on device\n");
  EXPECT_FALSE(fs::exists(result));
}

// A reader that quits after 100 bytes: the run ends quietly with status 1, as filters do.
TEST_F(csvFaults, PipeClosedEarlyEndsQuietly) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::string received;
  std::thread reader([&] {
    char chunk[100];
    for (ssize_t got; received.size() < sizeof chunk &&
                      (got = ::read(ends[0], chunk, sizeof chunk - received.size())) > 0;)
      received.append(chunk, size_t(got));
    ::close(ends[0]);
  });
  std::vector<std::string> arguments = join("x.csv");
  arguments[0] = "/dev/stdout";
  outcome result = launch(arguments, dir, {.standardOutput = ends[1]});
  ::close(ends[1]);
  reader.join();
  ASSERT_TRUE(result.exited) << "signal " << result.status;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(received, expected.substr(0, 100));
}

// On a file system with O_TMPFILE, temporary files never have a name: runs killed at random
// moments, while the join goes through one (no thread for the decoder), leave none in TMPDIR.
TEST_F(csvFaults, KilledRunsLeaveNoTemporaryFile) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes start threads of their own";
#endif
  const fs::path temporary = dir / "tmp";
  const std::string temporaryPath = temporary.string();
  fs::create_directory(temporary);
#ifdef O_TMPFILE
  int nameless = ::open(temporaryPath.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (nameless < 0)
    GTEST_SKIP() << "no O_TMPFILE here: a kill may leave an empty file (tempfile.h)";
  ::close(nameless);
#else
  GTEST_SKIP() << "no O_TMPFILE here: a kill may leave an empty file (tempfile.h)";
#endif
  std::mt19937 random(19);
  for (int run = 0; run < 20; ++run) {
    unsigned after = 1000 + random() % 100000;
    SCOPED_TRACE(testing::Message() << "killed after " << after << " us");
    launch(join("killed.csv"), dir,
           {.refuseThreads = true,
            .temporaryDirectory = temporaryPath.c_str(),
            .meanwhile = [after](pid_t child) {
              usleep(after);
              kill(child, SIGKILL);
            }});
    EXPECT_TRUE(fs::is_empty(temporary));
  }
}

// An input that shrinks while it is mapped: the run either read it before (and completes) or
// reports it once, naming it, whichever thread touched the lost pages first.
TEST_F(csvFaults, InputShrinkingWhileReadIsReportedOnceByName) {
  std::string left = readFile(dir / "left.csv");
  const fs::path shrinking = dir / "shrinking.csv";
  std::mt19937 random(7);
  int changed = 0;
  for (int run = 0; run < 8; ++run) {
    writeFile(shrinking, left + left + left + left);
    unsigned after = 500 + random() % 20000;
    SCOPED_TRACE(testing::Message() << "cut after " << after << " us");
    outcome result =
        launch({(dir / "shrunk.csv").string(), shrinking.string(), (dir / "right.csv").string()},
               dir, {.meanwhile = [&](pid_t) {
                 usleep(after);
                 fs::resize_file(shrinking, 100);
               }});
    ASSERT_TRUE(result.exited) << "signal " << result.status;
    if (result.status == 0) continue;
    EXPECT_EQ(result.status, 1);
    // Cut before it was opened, it is a file of 100 bytes, which may not be a table.
    std::string prefix = "natjoin-csv: " + shrinking.string() + ":";
    EXPECT_EQ(result.err.compare(0, prefix.size(), prefix), 0) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    changed += result.err == prefix + " changed while it was read\n";
  }
  RecordProperty("changed while read", changed);
}

}  // namespace
