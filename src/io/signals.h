#pragma once

// Turns the signals that a failing file raises into failures a run reports. A pipe whose reader
// has gone, or a file grown to its size limit, then fails the write call (EPIPE, EFBIG) like
// any other write error, instead of ending the process by a signal (SIGPIPE, SIGXFSZ ignored).
// A mapped input that shrinks under the reader, or whose disk fails, raises SIGBUS on the next
// access, which calls `onBusError`: it must end the process, with the status of a read error.
// So does a copy into a mapped output whose memory file system is full
// (placedFile::copyingHere tells the two apart), with the status of a write error.
void catchFileSignals(void (*onBusError)(int));
