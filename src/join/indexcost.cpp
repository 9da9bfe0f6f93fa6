// The cost of a join's index, phase by phase, as builtStage::build allocates it.
//
// On rows used in place (inplace.h): the buckets, or a direct index of at most
// directIndex::slotsAtMost slots where exact keys may fill their range; the repeats that placing
// leaves (one word each, in vectors that may hold twice their size) with their sorted copy; the
// records of repeated keys, which the grouping keeps within inPlaceRecordsBound; and, per
// slice of rows, counts for each range of buckets.
//
// On records (records.h): each row's fingerprint and record offset, the records as reserved
// (recordsBound), the buckets (two words each where the tag alone does not confirm a key, or
// where records pass 4 GiB), what the fill learns of each row (its slot, whether it is first,
// the order by range, and the rows deferred past their range, twice over in the worst case),
// and, where keys repeat often, the compacted copy of the records beside the written ones once
// the fingerprints are gone.
#include "join/indexcost.h"

#include <algorithm>

#include "join/directindex.h"
#include "join/hashedindex.h"
#include "join/inplace.h"
#include "join/records.h"

namespace {

constexpr uint64_t word = sizeof(uint64_t);

// Where exact keys may be indexed directly, the larger of that index and the hashed one.
uint64_t indexSlotBytes(const stagePlan& stage, size_t rows, uint64_t bucketBytes) {
  uint64_t hashed = uint64_t(hashedIndex::bucketsFor(rows)) * bucketBytes;
  if (!stage.exactKeys) return hashed;
  return std::max(hashed, directIndex::slotsAtMost(rows) * word);
}

uint64_t inPlaceBytes(const stagePlan& stage, size_t rows, size_t textBytes, size_t threads) {
  uint64_t slices = threads > 1 ? 4 * threads : 1, ranges = slices;
  uint64_t index = indexSlotBytes(stage, rows, word);
  uint64_t repeats = uint64_t(rows) * (2 * word + word);  // noted, at most doubled, and sorted
  uint64_t counts = slices * ranges * 2 * sizeof(size_t);
  return index + repeats + counts + inPlaceRecordsBound(stage, textBytes, rows);
}

uint64_t recordsBytes(const stagePlan& stage, size_t rows, size_t textBytes) {
  uint64_t records =
      recordsBound(stage, stage.keyLines(), textBytes, rows) + 2 * recordBytes::runEndSize;
  if (!stage.hashed()) return records;           // a cross product: one run of every row
  uint64_t written = uint64_t(rows) * 2 * word;  // fingerprints and record offsets
  bool tagIsEnough = !stage.exactKeys || stage.keys.size() == 1;
  uint64_t bucketBytes = !tagIsEnough || records > UINT32_MAX ? 2 * word : word;
  uint64_t index = indexSlotBytes(stage, rows, bucketBytes);
  uint64_t filled = uint64_t(rows) * (2 * sizeof(uint32_t) + sizeof(uint8_t)) +
                    uint64_t(rows) * 2 * 2 * sizeof(uint32_t);  // deferred, then gathered late
  // The fingerprints go before the records are compacted into a copy of at most their size.
  return written / 2 + records + index + filled + std::max(written / 2, records);
}

}  // namespace

uint64_t stageBuildBytes(const stagePlan& stage, size_t threads) {
  const rowList& rows = stage.right->rowStorage();
  return stageBuildBytes(stage, threads, rows.size(), rows.textBytes());
}

uint64_t stageBuildBytes(const stagePlan& stage, size_t threads, size_t rows, size_t textBytes) {
  if (indexableInPlace(stage)) return inPlaceBytes(stage, rows, textBytes, threads);
  return recordsBytes(stage, rows, textBytes);
}

uint64_t chainBuildBytes(const chainPlan& plan, size_t threads) {
  uint64_t bytes = 0;
  if (plan.blocked) return 0;
  for (const stagePlan& stage : plan.stages) bytes += stageBuildBytes(stage, threads);
  return bytes;
}
