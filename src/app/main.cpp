// natjoin INPUT OUTPUT: the driver. It reads the input file whole, copies it to the output,
// builds the catalog of declared tables, evaluates the join list from left to right and writes
// the result under the name "result". It never prints: the exit status is its only report,
// 0 for a completed run and -1 (255) for a wrong command line, a file that cannot be read or
// written, an output that is the input itself, or memory running out.
//
// Reading the declarations and evaluating the join list are driver.h's.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "io/input.h"
#include "io/output.h"
#include "join/join.h"
#include "model/catalog.h"
#include "model/table.h"
#include "runtime/parallel.h"
#include "runtime/thread.h"
#include "spill/budget.h"
#include "spill/spill.h"
#include "text/datalines.h"
#include "text/header.h"

namespace {

// The input's size from which its copy is searched on several threads.
constexpr size_t copyWorthSharing = size_t(16) << 20;

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int run(const char* inputPath, const char* outputPath) {
  int inputFd = ::open(inputPath, O_RDONLY | O_CLOEXEC);
  if (inputFd < 0) return -1;
  struct stat inputInfo, outputInfo;
  // Opening the output truncates it, so an output that is the input file itself, under any
  // name, is refused before that can happen.
  bool refused = fstat(inputFd, &inputInfo) != 0 || S_ISDIR(inputInfo.st_mode) ||
                 (S_ISREG(inputInfo.st_mode) && ::stat(outputPath, &outputInfo) == 0 &&
                  sameFile(inputInfo, outputInfo));
  std::shared_ptr<const inputText> text;
  if (!refused) {
    try {
      text = inputText::read(inputFd);
    } catch (const ioError&) {
      refused = true;
    }
  }
  ::close(inputFd);
  if (refused) return -1;

  int outputFd = ::open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (outputFd < 0) return -1;
  output out(outputFd);
  out.mirror(text->view(), text->file());

  workers team(teamThreads());  // kept idle between the parts of the run they share
  copyLines(text, out, sharing::of(team, copyWorthSharing));
  lineReader lines(text->view());
  std::string_view queryLine;
  lines.next(queryLine);
  std::vector<std::string_view> joinList = splitTokens(queryLine);
  if (!joinList.empty()) joinList.erase(joinList.begin());

  catalog tables;
  readPlan plan;
  plan.among = sharing::of(team, readPlan::worthSharing);
  readDeclarations(lines, text, tables, plan);
  evaluate(tables, joinList, out, sharing::of(team, joinChain::worthSharing), memoryBudget());
  out.close();
  return 0;
}

// A mapped input that shrinks under the reader, or whose disk fails, raises SIGBUS on the next
// access; that is a read error, and the run ends with the same status as any other.
void onBusError(int) { _exit(255); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return -1;
  fitAllocatorToAddressLimit();
  struct sigaction action {};
  action.sa_handler = onBusError;
  sigaction(SIGBUS, &action, nullptr);
  // A pipe whose reader has gone, or a file grown to its size limit, then fails the write call
  // (EPIPE, EFBIG) like any other write error, instead of ending the process by a signal.
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  sigaction(SIGXFSZ, &action, nullptr);
  try {
    return run(argv[1], argv[2]);
  } catch (
      ...) {  // ioError, limitError, std::bad_alloc, std::length_error: the run did not complete
    return -1;
  }
}
