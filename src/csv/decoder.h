#pragma once
#include "csv/writer.h"

// Reads the joined table in natjoin's printed form from `fd` (a header line, then one data line
// per row, as printJoin writes it) and writes it to `writer` as CSV: a header row of the
// decoded column names, then one record per row with every value decoded (see encoding.h). It
// streams: only a block and the line being read are held. When writing fails it still reads
// `fd` to its end, so that the writer of `fd` is never left blocked, and then throws the
// failure. Does not close `fd`.
void decodeResult(int fd, csvWriter& writer);
