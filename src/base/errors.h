#pragma once
#include <cstddef>

// The fault types that leave the tool's own code. `main` turns each into the exit status;
// nothing below `main` knows about exit codes.

// A file that cannot be read or written.
struct ioError {
  int code;  // the errno value
};

// A table too large for the join to index: its rows, or its index's buckets, would not fit
// the 32-bit numbers they are kept in.
struct limitError {
  size_t count;  // the rows or buckets that were asked for
};
