#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "join/keyindex.h"
#include "join/plan.h"
#include "join/records.h"
#include "join/rowsinplace.h"
#include "runtime/parallel.h"

// The rows of repeated keys of an index on rows in place (inplace.h): what placing leaves of
// them, and their grouping into records.

// A repeat: a row (its offset in the input) left out of its key's bucket, in the low half.
inline uint32_t bucketOf(uint64_t repeat) { return uint32_t(repeat >> 32); }
inline uint32_t offsetOf(uint64_t repeat) { return uint32_t(repeat); }

// How many pieces of work each thread takes, on average, of the rows to place and of the
// ranges of buckets to group: many, so that where one thread shares its CPU (with the writer,
// or another process) the others take its pieces, and none is left alone with a long last one.
constexpr size_t piecesPerThread = 16;

// How many ranges of buckets the repeats are grouped in.
inline size_t rangesFor(const sharing& among) {
  return among.threads > 1 ? piecesPerThread * among.threads : 1;
}

// What placing one slice leaves for grouping: the rows left out of their key's bucket, and
// for each range of buckets how many there are and the bytes of the rows whose placing left
// one (the row itself or the one it displaced: with one row a key, every row of a repeated
// key but one is counted), and the longest row placed. From these the records' bytes of each
// range are bounded without reading the rows again.
struct leftOut {
  std::vector<uint64_t> repeats;
  std::vector<size_t> counts, bytes;  // per range of buckets
  size_t longestRow = 0;
};

// Copies the rows of each repeated key that the slices noted in `noted` into one record each
// (see inplacegroups.cpp), in `rangesFor(among)` ranges of buckets, into records of at most
// `atMost` bytes where that bound holds, and points each key's bucket at its record.
void groupRepeats(const stagePlan& plan, keyIndex& index, const rowsInPlace& rows,
                  recordBytes& records, std::vector<leftOut>& noted, size_t atMost,
                  const sharing& among);
