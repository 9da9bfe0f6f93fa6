// natjoin INPUT OUTPUT: the driver. It reads the input file whole, copies it to the output,
// builds the catalog of declared tables, evaluates the join list from left to right and writes
// the result under the name "result". It never prints: the exit status is its only report,
// 0 for a completed run and -1 (255) for a wrong command line, a file that cannot be read or
// written, an output that is the input itself, or memory running out.
//
// Reading the declarations and evaluating the join list are driver.h's.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "io/input.h"
#include "io/output.h"
#include "io/signals.h"
#include "join/join.h"
#include "model/catalog.h"
#include "model/table.h"
#include "query/driver.h"
#include "runtime/environment.h"
#include "runtime/parallel.h"
#include "runtime/thread.h"
#include "spill/budget.h"
#include "spill/spill.h"
#include "text/datalines.h"

namespace {

// The input's size from which its copy is searched on several threads.
constexpr size_t copyWorthSharing = size_t(16) << 20;

int run(const char* inputPath, const char* outputPath, const runEnvironment& environment) {
  std::shared_ptr<const inputText> text = openInput(inputPath, outputPath);
  if (!text) return -1;

  int outputFd = ::open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (outputFd < 0) return -1;
  memoryPlan memory = memoryPlanOf(environment);
  output out(outputFd, memory.blockBytes);
  out.mirror(text->view(), text->file());

  workers team(memory.threads);  // kept idle between the parts of the run they share
  copyLines(text, out, sharing::of(team, copyWorthSharing));
  lineReader lines(text->view());
  std::vector<std::string_view> joinList = readJoinList(lines);

  catalog tables;
  readPlan plan{sharing::of(team, readPlan::worthSharing)};  // not the machine's default
  readDeclarations(lines, text, tables, plan);
  evaluate(tables, joinList, out,
           spillSettingsOf(memory, environment, sharing::of(team, joinChain::worthSharing)));
  out.close();
  return 0;
}

// A mapped input that shrinks under the reader, or whose disk fails, raises SIGBUS on the next
// access; that is a read error, and the run ends with the same status as any other.
void onBusError(int) { _exit(255); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return -1;
  const runEnvironment environment = runEnvironment::ofProcess();
  fitAllocatorToLimit(environment.virtualLimit().has_value());
  catchFileSignals(onBusError);
  try {
    return run(argv[1], argv[2], environment);
  } catch (
      ...) {  // ioError, limitError, std::bad_alloc, std::length_error: the run did not complete
    return -1;
  }
}
