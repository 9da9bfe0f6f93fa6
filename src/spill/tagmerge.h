#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "io/output.h"
#include "io/tempfile.h"
#include "runtime/parallel.h"

// The merge of a join cut into parts (spilljoin.h): the tagged result lines of the parts, read
// back from their temporary file and written in tag order on the team.

// A stretch [first, second) of a results file: a header line, then lines that each start with
// a tag, a number, and then a comma unless the line ends there, in tag order.
using tagStretch = std::pair<uint64_t, uint64_t>;

// Writes the lines of every stretch of `results`, each without its tag and comma, to `out` in
// tag order, the lines of one tag in stretch order; every tag is below `tags`. Ranges of tags
// are merged side by side on the threads of `among`, each range into blocks of its own that
// go to `out` in range order (io/orderedblocks.h), so the bytes are those of one merge. The
// streams' read buffers take about `bufferBytes` in all, and at least a few kilobytes each:
// fewer threads merge where `bufferBytes` holds too few of those. Neither `results` nor the
// stretches change; throws ioError when the file cannot be read.
void mergeStretches(const tempFile& results, const std::vector<tagStretch>& stretches,
                    uint64_t tags, output& out, const sharing& among, uint64_t bufferBytes);
