#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// The one way tests start the built tools: a binary with its arguments, an environment changed
// from the test's own, resource limits set in the child, standard input given as bytes, and
// standard output and error captured to anonymous files that are read back when it ends.

// What a launch adds to the arguments.
struct launchSettings {
  // "NAME=value" sets NAME, "NAME" removes it; every other variable of the test's own
  // environment is passed on as it is.
  std::vector<std::string> environment = {};
  // Soft and hard limits set in the child before exec, in the order given (e.g. {RLIMIT_AS,
  // 64 << 20}); a limit on the address space usually comes with {RLIMIT_CORE, 0}.
  std::vector<std::pair<int, rlim_t>> limits = {};
  // The bytes the binary reads on standard input (none: it reads an empty file).
  std::string input = {};
  // Descriptors the child takes as its standard input (instead of `input`), output or error
  // (instead of the captured files); -1: none. The caller keeps and closes them.
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  // Runs in the child after the limits and before exec, so only async-signal-safe calls; false
  // fails the launch.
  bool (*inChild)() = nullptr;
};

// How a binary ended and what it printed.
struct launchResult {
  int status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0 when it exited
  std::string out;  // empty when settings.standardOutput took its place
  std::string err;  // empty when settings.standardError took its place
};

// A binary that is running until wait() is called; wait() once.
class launchedBinary {
 public:
  launchedBinary(pid_t child, int outFile, int errFile);
  launchedBinary(launchedBinary&& other) noexcept;
  launchedBinary& operator=(launchedBinary&&) = delete;
  ~launchedBinary();  // waits for a child that was not waited for
  pid_t pid() const { return child; }
  launchResult wait();

 private:
  pid_t child;
  int outFile, errFile;
};

// Starts `binary` with `arguments`; throws std::system_error when it cannot be started (no such
// file, a limit refused, settings.inChild false), so that a status is always the binary's own.
launchedBinary startBinary(const std::string& binary, const std::vector<std::string>& arguments,
                           const launchSettings& settings = {});

// Starts `binary` and waits for it to end.
launchResult runBinary(const std::string& binary, const std::vector<std::string>& arguments,
                       const launchSettings& settings = {});
