#pragma once
#include <cstddef>
#include <optional>

#include "join/join.h"
#include "runtime/environment.h"
#include "text/datalines.h"

// How a run on files shares its parts among its team: for each part, the least work worth
// more than one thread. The defaults are the tool's own; the fuzz target chooses smaller ones,
// so that a small input takes the shared paths.
struct fileRunSettings {
  // The input's size from which its copy is searched for line ends on several threads.
  size_t copyWorthSharing = size_t(16) << 20;
  size_t readWorthSharing = readPlan::worthSharing;   // bytes of a table's data lines
  std::optional<size_t> readChunkBytes;               // the reader's own when absent
  size_t joinWorthSharing = joinChain::worthSharing;  // right rows to index, base rows to print
};

// Runs natjoin on the file at `inputPath`: copies its lines to the file at `outputPath`
// (created or truncated), then one empty line and the result of its join list, within the
// memory and threads that `environment` allows, sharing as `settings` say. Returns 0 for a
// completed run and -1 when the input cannot be read, is the output itself, or the output
// cannot be opened; throws (ioError, limitError, std::bad_alloc, std::length_error) when the
// run cannot complete. It never prints.
int runOnFiles(const char* inputPath, const char* outputPath, const runEnvironment& environment,
               const fileRunSettings& settings = fileRunSettings());
