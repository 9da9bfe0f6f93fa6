// natjoin INPUT OUTPUT: the driver. It reads the input file whole, copies it to the output,
// builds the catalog of declared tables, evaluates the join list from left to right and writes
// the result under the name "result". It never prints: the exit status is its only report,
// 0 for a completed run and -1 (255) for a wrong command line, a file that cannot be read or
// written, an output that is the input itself, or memory running out.
//
// Reading, line by line after the query line: an empty line makes the next non-empty line a
// header line, which declares a table; every other line is a data line of the table named by
// the latest header line, or of `nothing` before the first one.
//
// Evaluating: the running result starts as the table of the join list's first name, and every
// later mention of that name (or, when it names no table, of any other undeclared name) stands
// for the running result itself. The joins are run as one pipeline straight into the output;
// only where a later name finds the running result (a self-join) is it first built as a table,
// which the driver holds: the catalog's tables never change once read.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "budget.h"
#include "catalog.h"
#include "header.h"
#include "input.h"
#include "join.h"
#include "output.h"
#include "parallel.h"
#include "spill.h"
#include "table.h"
#include "thread.h"

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads the declarations after the query line into the catalog.
void readDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                      catalog& tables, workers& team) {
  std::string_view line;
  bool headerExpected = false;
  table* current = &tables.fallback();
  readPlan plan;
  plan.among = sharing::of(team, readPlan::worthSharing);
  for (;;) {
    if (!headerExpected) {
      // Every data line up to the next empty line, many at once; long runs on several threads.
      lines.skip(current->addDataLines(lines.rest(), plan));
    }
    if (!lines.next(line)) break;
    if (line.empty()) {
      headerExpected = true;
    } else {
      // addDataLines took every data line, so a line that is not empty is a header line.
      assert(headerExpected);
      headerExpected = false;
      std::optional<table> declared = parseHeader(line);
      if (!declared) {
        current = &tables.fallback();  // a header line of delimiters alone names no table
        continue;
      }
      declared->attachInput(text, text->view());
      std::string name = declared->getName();
      current = &tables.declare(name, std::move(*declared));
    }
  }
}

// Evaluates the join list and writes the result.
void evaluate(catalog& tables, const std::vector<std::string_view>& joinList, output& out,
              workers& team) {
  sharing among = sharing::of(team, joinChain::worthSharing);
  uint64_t budget = memoryBudget();  // joins whose indexes exceed it go through temporary files
  const table& first = joinList.empty() ? tables.fallback() : tables.get(joinList[0]);
  const table* running = &first;  // the result so far, once a self-join built it
  std::optional<table> built;
  std::vector<const table*> pending;  // joined into the running result, not yet built
  for (size_t index = 1; index < joinList.size(); ++index) {
    const table* next = &tables.get(joinList[index]);
    if (next == &first) {
      // The name finds the running result itself: build it before it is read as a right table.
      if (!pending.empty()) {
        table result = spillChain(*running, pending, budget, among).materialize("temp");
        built = std::move(result);
        running = &*built;
        pending.clear();
      }
      next = running;
    }
    pending.push_back(next);
  }
  out.put('\n');
  if (pending.empty()) {
    table::printHeader(out, "result", running->getCols());
    running->rowStorage().print(out);
  } else {
    spillChain(*running, pending, budget, among).print(out, "result");
  }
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

  workers team(workerThreads());  // kept idle between the parts of the run they share
  // The search for line ends to rewrite pays for threads from a few milliseconds' worth on.
  copyLines(text, out, sharing::of(team, size_t(8) << 20));
  lineReader lines(text->view());
  std::string_view queryLine;
  lines.next(queryLine);
  std::vector<std::string_view> joinList = splitTokens(queryLine);
  if (!joinList.empty()) joinList.erase(joinList.begin());

  catalog tables;
  readDeclarations(lines, text, tables, team);
  evaluate(tables, joinList, out, team);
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
