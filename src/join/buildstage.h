#pragma once
#include <cstdint>
#include <string_view>

#include "base/seededhash.h"
#include "join/inplace.h"
#include "join/keyindex.h"
#include "join/plan.h"
#include "join/records.h"
#include "join/run.h"
#include "runtime/parallel.h"

// One join as built: its records and their index.
struct builtStage {
  recordBytes records;
  keyIndex index;
  keySeed seed;         // what the fingerprints of its keys and their buckets depend on
  rowsInPlace inPlace;  // where its rows lie, when its index points at them there

  // The run of the key that `cellOf` gives when the index's value `value` holds it, else 0.
  template <class CellOf>
  partnerRun runOf(const stagePlan& plan, uint64_t value, const CellOf& cellOf) const {
    if (!inPlace.used())
      return partnerRun::inRecords(matchKeyLines(plan, records, value, !plan.exactKeys, cellOf));
    bool tagIsKey = inPlace.keyLines == 0;
    if (placedEntry::isRecord(value))
      return partnerRun::inRecords(
          matchKeyLines(plan, records, placedEntry::offsetOf(value), !tagIsKey, cellOf));
    if (!tagIsKey) {
      std::string_view text = inPlace.text(value);
      if (!rowHoldsKey(plan, plan.right->getCols(), text, cellOf)) return partnerRun();
    }
    return partnerRun::rowInPlace(value);
  }
  // Where the index's value `value` points: for a prefetch.
  const char* bytesAt(uint64_t value) const {
    if (!inPlace.used()) return records.data() + value;
    if (placedEntry::isRecord(value)) return records.data() + placedEntry::offsetOf(value);
    return inPlace.start + value;
  }
};

// The plan's join built from its right table: an index on its rows where they lie (inplace.h)
// or, where they cannot be used so, the records and their index: the records first, one per
// row; then the index, in row order, so that each key finds its first row; and, when some key
// repeats, each key's rows gathered into one run in row order (regroup.h). Keys are hashed
// under `seed`. Throws limitError for a table too large to index.
builtStage buildStage(const stagePlan& plan, const keySeed& seed, const sharing& among);
