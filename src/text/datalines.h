#pragma once
#include <string_view>
#include <vector>

#include "model/col.h"
#include "model/rowlist.h"
#include "model/table.h"
#include "runtime/parallel.h"

// How a table's data lines are read. When they run on for `among.minWork` bytes or more before
// an empty line, they are split at line starts into chunks of about `chunkBytes`, which
// `among.threads` threads read at once; fewer lines are read on the calling thread alone.
// Starting the threads costs what one thread reads in a few hundred kilobytes, and more on a
// busy machine; hence a megabyte.
struct readPlan {
  static constexpr size_t worthSharing = size_t(1) << 20;
  // Sections from this size on are read by every thread of the team (sharing::widened).
  static constexpr size_t worthWidening = size_t(64) << 20;
  sharing among = sharing::ofMachine(worthSharing);
  size_t chunkBytes = size_t(1) << 17;
};

// Appends to `into`, as rows, the data lines at the start of `text`, up to its first empty line
// or its end, and returns how many bytes of `text` they took, line ends included. Lines already
// in printed form are kept where they lie (see table::attachInput), any other is read by the
// scanner. Under `plan` a long run of lines is read on several threads; the rows are the same.
size_t addDataLines(table& into, std::string_view text, const readPlan& plan = readPlan());

// Appends to `rows` the row that the scanner reads from `line` (no line end) against `cols`,
// written in printed form.
void appendScannedLine(const std::vector<col>& cols, rowList& rows, std::string_view line);
