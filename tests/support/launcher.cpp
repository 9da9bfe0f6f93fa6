// Starting a binary for a test. Everything the child needs (argv, envp, the descriptors of its
// standard files) is made before fork, because after fork in a process that may hold threads
// the child may make only async-signal-safe calls. A failure between fork and exec is sent to
// the parent as an errno over a close-on-exec pipe: a successful exec closes the pipe with
// nothing written, so the parent tells a launch that failed from a binary that exited.
#include "launcher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace {

// An anonymous file, removed from its folder as soon as it is made, closed on exec and never
// one of the standard descriptors; -1 on failure.
int anonymousFile() {
  FILE* file = std::tmpfile();
  if (file == nullptr) return -1;
  int descriptor = ::fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
  std::fclose(file);
  return descriptor;
}

std::string readAll(int descriptor) {
  std::string bytes;
  char block[1 << 16];
  ssize_t got;
  off_t at = 0;
  while ((got = ::pread(descriptor, block, sizeof block, at)) > 0) {
    bytes.append(block, size_t(got));
    at += got;
  }
  return bytes;
}

std::string nameOf(std::string_view setting) {
  return std::string(setting.substr(0, setting.find('=')));
}

// The test's environment with `changes` applied.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    bool changed = false;
    for (const std::string& change : changes) changed |= nameOf(*variable) == nameOf(change);
    if (!changed) variables.emplace_back(*variable);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) variables.push_back(change);
  }
  return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The child's side before exec: its standard files, its limits and the hook. Async-signal-safe
// calls only; false with errno set when one fails.
bool prepareChild(const int standard[3], const launchSettings& settings) {
  for (int target = 0; target < 3; ++target) {
    if (::dup2(standard[target], target) < 0) return false;
  }
  for (const auto& [resource, bytes] : settings.limits) {
    struct rlimit limit = {bytes, bytes};
    if (::setrlimit(resource, &limit) != 0) return false;
  }
  if (settings.inChild != nullptr && !settings.inChild()) {
    errno = EPERM;
    return false;
  }
  return true;
}

void closeAll(std::initializer_list<int> descriptors) {
  for (int descriptor : descriptors) {
    if (descriptor >= 0) ::close(descriptor);
  }
}

}  // namespace

launchedBinary::launchedBinary(pid_t started, int outCapture, int errCapture)
    : child(started), outFile(outCapture), errFile(errCapture) {}

launchedBinary::launchedBinary(launchedBinary&& other) noexcept
    : child(std::exchange(other.child, -1)),
      outFile(std::exchange(other.outFile, -1)),
      errFile(std::exchange(other.errFile, -1)) {}

launchedBinary::~launchedBinary() {
  if (child > 0) wait();
}

launchResult launchedBinary::wait() {
  launchResult result;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  child = -1;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (outFile >= 0) result.out = readAll(outFile);
  if (errFile >= 0) result.err = readAll(errFile);
  closeAll({outFile, errFile});
  outFile = errFile = -1;
  return result;
}

launchedBinary startBinary(const std::string& binary, const std::vector<std::string>& arguments,
                           const launchSettings& settings) {
  std::vector<std::string> words{binary};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables = environmentWith(settings.environment);
  std::vector<char*> argv = pointersTo(words), envp = pointersTo(variables);

  // Each standard file is the caller's descriptor or, where it gives none (-1), one of ours.
  auto ours = [](int given) { return given >= 0 ? -1 : anonymousFile(); };
  int in = ours(settings.standardInput), out = ours(settings.standardOutput),
      err = ours(settings.standardError);
  auto either = [](int own, int given) { return own >= 0 ? own : given; };
  const int standard[3] = {either(in, settings.standardInput), either(out, settings.standardOutput),
                           either(err, settings.standardError)};
  int report[2] = {-1, -1};
  bool ready = standard[0] >= 0 && standard[1] >= 0 && standard[2] >= 0 &&
               (in < 0 || ::pwrite(in, settings.input.data(), settings.input.size(), 0) ==
                              ssize_t(settings.input.size())) &&
               ::pipe2(report, O_CLOEXEC) == 0;
  pid_t child = ready ? ::fork() : -1;
  if (child == 0) {
    if (prepareChild(standard, settings)) ::execve(binary.c_str(), argv.data(), envp.data());
    int childError = errno;
    [[maybe_unused]] ssize_t sent = ::write(report[1], &childError, sizeof childError);
    ::_exit(127);
  }
  int error = errno;
  closeAll({in, report[1]});
  if (child > 0) {
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got <= 0) {
      ::close(report[0]);
      return launchedBinary(child, out, err);
    }
    ::waitpid(child, nullptr, 0);
  }
  closeAll({report[0], out, err});
  throw std::system_error(error, std::generic_category(), "cannot start " + binary);
}

launchResult runBinary(const std::string& binary, const std::vector<std::string>& arguments,
                       const launchSettings& settings) {
  return startBinary(binary, arguments, settings).wait();
}
