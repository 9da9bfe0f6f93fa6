#pragma once
#include "join/keyindex.h"
#include "join/plan.h"
#include "join/records.h"
#include "runtime/parallel.h"

// Links the records of a join where some key repeats into one run per key: each row's run end
// to the next row of its key, in row order. `filled` gives each row's slot in `index`, which is
// left pointing at each key's first run, whether it is its key's first row, and the rows by
// range of slots, a thread a range.
void linkRepeatedKeys(const stagePlan& plan, recordBytes& records, const writtenRows& rows,
                      const filledRows& filled, keyIndex& index, const sharing& among);
