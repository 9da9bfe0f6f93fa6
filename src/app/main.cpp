// natjoin INPUT OUTPUT: the driver's entry. It reads the process's environment once, runs on
// the two files (query/filerun.h) and maps the outcome to the exit status. It never prints: the
// exit status is its only report, 0 for a completed run and -1 (255) for a wrong command line,
// a file that cannot be read or written, an output that is the input itself, or memory running
// out.
#include <unistd.h>

#include "io/signals.h"
#include "query/filerun.h"
#include "runtime/environment.h"
#include "runtime/thread.h"

namespace {

// A mapped input that shrinks under the reader, or whose disk fails, raises SIGBUS on the next
// access; that is a read error, and the run ends with the same status as any other. So does a
// copy into the mapping of an output on a memory file system that another process filled up
// after its space was checked (io/placedfile.h): a write error, with the same status.
void onBusError(int) { _exit(255); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return -1;
  const runEnvironment environment = runEnvironment::ofProcess();
  fitAllocatorToLimit(environment.virtualLimit().has_value());
  catchFileSignals(onBusError);
  try {
    return runOnFiles(argv[1], argv[2], environment);
  } catch (
      ...) {  // ioError, limitError, std::bad_alloc, std::length_error: the run did not complete
    return -1;
  }
}
