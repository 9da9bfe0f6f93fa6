// The signal dispositions of a run's files, set once at the start of a run.
#include "io/signals.h"

#include <signal.h>

void catchFileSignals(void (*onBusError)(int)) {
  struct sigaction action {};
  action.sa_handler = onBusError;
  sigaction(SIGBUS, &action, nullptr);
  // A pipe whose reader has gone, or a file grown to its size limit, then fails the write call
  // (EPIPE, EFBIG) like any other write error, instead of ending the process by a signal.
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  sigaction(SIGXFSZ, &action, nullptr);
}
