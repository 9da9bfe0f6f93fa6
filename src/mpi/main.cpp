// natjoin-mpi INPUT OUTPUT: natjoin's run shared by the ranks that mpirun (or a scheduler)
// starts, each a process with threads of its own, writing one output file together through
// MPI-IO. Its output is natjoin's, byte for byte, for any number of ranks. Like natjoin it
// never prints: every rank exits 0 for a completed run and -1 (255) when any rank failed.
#include <mpi.h>
#include <unistd.h>

#include <cstdlib>

#include "io/signals.h"
#include "mpi/loadedcomponents.h"
#include "mpi/ranks.h"
#include "mpi/run.h"
#include "runtime/environment.h"
#include "runtime/thread.h"

namespace {

// A mapped input that shrinks under the reader raises SIGBUS on the next access: a read
// error. So does a copy into the mapping of a temporary file on a memory file system that
// another process filled up (io/placedfile.h): a write error. Either way the rank ends at once,
// and mpirun ends the others and the run with a failure.
void onBusError(int) { _exit(255); }

}  // namespace

int main(int argc, char** argv) {
  // Open MPI 4.1's own MPI-IO (OMPIO) can lose a failed write of a collective call, and report
  // a run complete whose output is not; its ROMIO reports every one. A user's choice stands.
  setenv("OMPI_MCA_io", "romio321", 0);
  int provided = 0;
  // Only the calling thread talks to MPI; the join's threads never do.
  if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return -1;
  // Faults come back as error codes, which the ranks agree on, rather than printed aborts.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  const runEnvironment environment = runEnvironment::ofProcess();
  fitAllocatorToLimit(environment.virtualLimit().has_value());
  catchFileSignals(onBusError);
  bool done = false;
  {
    ranks world(MPI_COMM_WORLD);
    done = argc == 3 && runOnRanks(argv[1], argv[2], world, environment);
  }
  keepComponentsLoaded();
  MPI_Finalize();
  // Open MPI's progress thread can outlive MPI_Finalize and run into code that the exit
  // handlers unload. Everything the run wrote is closed by now, and nothing is buffered, so
  // the rank ends at once.
  _exit(done ? 0 : 255);
}
