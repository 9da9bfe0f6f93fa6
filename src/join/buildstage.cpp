// Building a join: on its rows where they lie when it can (inplace.h); otherwise its records,
// then its key index, then, when some key repeats, the rows of each key gathered into one run.
#include "join/buildstage.h"

#include <algorithm>
#include <cstring>
#include <string>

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

void builtStage::keepUnmatched(const stagePlan& plan) {
  noRows = plan.right->rowCount() == 0;
  std::string line;
  for (size_t field = 0; field < plan.keptCols.size(); ++field) {
    if (field > 0) line += ',';
    if (!plan.keptCols[field].isInt()) line += "''";
  }
  line += '\n';
  // Offset 0 must stay the empty run, which records that are still empty lack.
  size_t at = std::max<size_t>(records.size(), recordBytes::runEndSize);
  records.reserve(at + line.size() + recordBytes::runEndSize);
  if (records.size() == 0) recordBytes::putRunEnd(records.data(), 0);
  std::memcpy(records.data() + at, line.data(), line.size());
  recordBytes::putRunEnd(records.data() + at + line.size(), 0);
  records.setSize(at + line.size() + recordBytes::runEndSize);
  unmatched = partnerRun::inRecords(at);
}
