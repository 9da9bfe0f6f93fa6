// The signal dispositions of a run's files, set once at the start of a run.
#include "io/signals.h"

#include <signal.h>

void catchFileSignals(void (*onBusError)(int)) {
  struct sigaction action {};
  action.sa_handler = onBusError;
  sigaction(SIGBUS, &action, nullptr);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  sigaction(SIGXFSZ, &action, nullptr);
}
