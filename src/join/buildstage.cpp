// Building a join: on its rows where they lie when it can (inplace.h); otherwise its records,
// then its key index, then, when some key repeats, the rows of each key gathered into one run.
#include "join/buildstage.h"

#include "join/regroup.h"

void builtStage::build(const stagePlan& plan, const keySeed& keysSeed, const sharing& among) {
  seed = keysSeed;
  if (buildInPlace(plan, seed, among, index, records, inPlace)) return;
  writtenRows rows = writeRecords(plan, records, seed, among);
  if (!plan.hashed()) return;
  index.prepare(plan, rows, records.size(), seed, among);
  filledRows filled;
  if (!index.fill(rows, records, plan.keyLines(), among, filled)) return;
  rows.fingerprints = largeArray<uint64_t>();  // no longer needed, and as large as the rows
  linkRepeatedKeys(plan, records, rows, filled, index, among);
}
