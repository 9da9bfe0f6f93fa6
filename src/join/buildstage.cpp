// Building a join: on its rows where they lie when it can (inplace.h); otherwise its records,
// then its key index, then, when some key repeats, the rows of each key gathered into one run.
#include "join/buildstage.h"

#include "join/regroup.h"

builtStage buildStage(const stagePlan& plan, const keySeed& seed, const sharing& among) {
  builtStage built;
  built.seed = seed;
  if (buildInPlace(plan, seed, among, built.index, built.records, built.inPlace)) return built;
  writtenRows rows = writeRecords(plan, built.records, seed, among);
  if (!plan.hashed()) return built;
  built.index.prepare(plan, rows, built.records.size(), seed, among);
  filledRows filled;
  if (!built.index.fill(rows, built.records, plan.keyLines(), among, filled)) return built;
  rows.fingerprints = largeArray<uint64_t>();  // no longer needed, and as large as the rows
  linkRepeatedKeys(plan, built.records, rows, filled, built.index, among);
  return built;
}
