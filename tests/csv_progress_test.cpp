// natjoin-csv's progress line, with a pseudo-terminal as standard error: drawn once a run has
// taken longer than its delay (each run reads standard input from a pipe that the test holds
// open past it), cleared when the run ends, and never for a short run, under --quiet, or when
// standard error is not a terminal; the result is the same in every case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// A pseudo-terminal: the test reads the master side, the binary writes to the other.
class pseudoTerminal {
 public:
  int master = -1;
  int slave = -1;

  pseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    if (const char* name = ::ptsname(master)) slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  pseudoTerminal(const pseudoTerminal&) = delete;
  pseudoTerminal& operator=(const pseudoTerminal&) = delete;
  ~pseudoTerminal() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }

  // Waits up to `timeout` milliseconds for bytes on the terminal and keeps what came.
  void awaitBytes(int timeout) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, timeout) == 1) take();
  }
  // Everything written to the terminal; once no one holds the slave side open.
  std::string drained() {
    ::close(slave);
    slave = -1;
    take();
    return bytes;
  }

 private:
  void take() {
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char block[4096];
    ssize_t got;
    while ((got = ::read(master, block, sizeof block)) > 0) bytes.append(block, size_t(got));
  }

  std::string bytes;
};

struct progressCase {
  const char* label;
  std::vector<std::string> options;
  bool onTerminal;
  bool longRun;  // standard input stays open past the line's delay
  bool shown;
};

// One run: natjoin-csv RESULT - right.csv, its standard input a pipe. The pipe closes before
// the binary is waited for, so that a test that fails early does not wait for ever.
struct progressRun {
  std::optional<pseudoTerminal> terminal;
  int input[2] = {-1, -1};
  std::optional<launchedBinary> binary;

  progressRun() = default;
  progressRun(const progressRun&) = delete;
  progressRun& operator=(const progressRun&) = delete;
  ~progressRun() {
    endInput();
    binary.reset();
  }
  void endInput() {
    for (int& end : input) {
      if (end >= 0) ::close(end);
      end = -1;
    }
  }
};

TEST(csvProgress, ShownOnATerminalForLongRunsOnly) {
  const std::vector<progressCase> cases = {
      {"a long run on a terminal", {}, true, true, true},
      {"a short run on a terminal", {}, true, false, false},
      {"a long run under --quiet", {"--quiet"}, true, true, false},
      {"a long run, standard error a file", {}, false, true, false},
  };
  fs::path dir = makeScratchFolder("natjoin-csv-progress");
  ASSERT_FALSE(dir.empty());
  writeFile(dir / "right.csv", "id,colour\n1,red\n2,blue\n");
  const std::string left = "id,name\n1,ant\n2,bee\n3,cat\n";

  // Every run starts at once and the long ones share one wait, past the line's two seconds.
  std::vector<progressRun> runs(cases.size());
  for (size_t index = 0; index < cases.size(); ++index) {
    const progressCase& given = cases[index];
    progressRun& run = runs[index];
    ASSERT_EQ(::pipe2(run.input, O_CLOEXEC), 0);
    if (given.onTerminal) {
      run.terminal.emplace();
      ASSERT_GE(run.terminal->slave, 0) << given.label;
    }
    std::vector<std::string> arguments = given.options;
    fs::path result = dir / ("result" + std::to_string(index) + ".csv");
    arguments.insert(arguments.end(), {result.string(), "-", (dir / "right.csv").string()});
    run.binary.emplace(startBinary(NATJOIN_CSV_BINARY, arguments,
                                   {.standardInput = run.input[0],
                                    .standardError = given.onTerminal ? run.terminal->slave : -1}));
    ::close(run.input[0]);
    run.input[0] = -1;
    ASSERT_EQ(::write(run.input[1], left.data(), left.size()), ssize_t(left.size()));
    if (!given.longRun) run.endInput();
  }
  // A slow start (an emulator, a sanitizer) may take the margin: the long runs then stay open
  // until the line has shown, which fails the test only when it never does.
  std::this_thread::sleep_for(std::chrono::milliseconds(2700));
  for (size_t index = 0; index < cases.size(); ++index) {
    if (cases[index].shown) runs[index].terminal->awaitBytes(60000);
  }

  std::optional<std::string> firstResult;
  for (size_t index = 0; index < cases.size(); ++index) {
    const progressCase& given = cases[index];
    progressRun& run = runs[index];
    run.endInput();
    launchResult ended = run.binary->wait();
    EXPECT_EQ(ended.status, 0) << given.label << ": " << ended.err;
    std::string written = given.onTerminal ? run.terminal->drained() : ended.err;
    if (given.shown) {
      EXPECT_EQ(written.rfind("\rnatjoin-csv: ", 0), 0u) << given.label << ": " << written;
      EXPECT_NE(written.find(" MB read, "), std::string::npos) << given.label;
      EXPECT_NE(written.find(" rows written\033[K"), std::string::npos) << given.label;
      EXPECT_TRUE(written.ends_with("\r\033[K")) << given.label << ": the line is cleared";
    } else {
      EXPECT_EQ(written, "") << given.label;
    }
    std::string result = readFile(dir / ("result" + std::to_string(index) + ".csv"));
    EXPECT_NE(result, "") << given.label;
    if (!firstResult) firstResult = result;
    EXPECT_EQ(result, *firstResult) << given.label;
  }
  fs::remove_all(dir);
}

}  // namespace
