// A join's records and key index, built from a right table: the bytes follow the layout that
// records.h draws (one record per row in row order, its key lines and kept line, a run end
// linking a repeated key's rows in row order), and the index finds each key's run and no other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "join/buildstage.h"
#include "join/keyindex.h"
#include "join/plan.h"
#include "join/probe.h"
#include "table_helpers.h"

namespace {

struct probeCase {
  std::string key;                 // a left key value, as printed, without quotes
  std::vector<std::string> lines;  // the row lines of its partners
};

struct recordsCase {
  std::string label;
  std::vector<columnDef> leftCols, rightCols;
  std::vector<std::string> rightRows;
  std::string bytes;  // the records, built on one thread
  std::vector<probeCase> probes;
};

// A run end that goes on at `next`, or ends for 0.
std::string runEnd(uint64_t next) {
  std::string bytes(1, '\0');
  for (int byte = 0; byte < 5; ++byte) bytes += char(uint8_t(next >> (8 * byte)));
  return bytes;
}
const std::string end = runEnd(0);

const recordsCase recordsCases[] = {
    {"DenseIntegersLinkedFromTheFirstRow",
     {{"k", "int"}},
     {{"k", "int"}, {"v", "char(1)"}},
     {"2,'a'", "1,'b'", "2,'c'"},
     end + "'a'\n" + runEnd(26) + "'b'\n" + end + "'c'\n" + end,
     {{"2", {"'a'", "'c'"}}, {"1", {"'b'"}}, {"3", {}}, {"-7", {}}}},
    {"OftenRepeatedKeysCopiedIntoOneRunEach",  // two rows a key: runs of consecutive lines
     {{"k", "int"}},
     {{"k", "int"}, {"v", "char(1)"}},
     {"1,'a'", "1,'b'", "2,'c'", "1,'d'"},
     end + "'a'\n'b'\n'd'\n" + end + "'c'\n" + end,
     {{"1", {"'a'", "'b'", "'d'"}}, {"2", {"'c'"}}, {"0", {}}}},
    {"OftenRepeatedStringsKeepTheFirstRowsKeyLines",
     {{"s", "char(2)"}},
     {{"s", "char(2)"}, {"v", "int"}},
     {"'x',1", "'x',2", "'y',3", "'x',4"},
     end + "x\n1\n2\n4\n" + end + "y\n3\n" + end,
     {{"x", {"1", "2", "4"}}, {"y", {"3"}}, {"z", {}}}},
    {"SparseIntegersHashed",
     {{"k", "int"}},
     {{"v", "int"}, {"k", "int"}},
     {"1,-2000000000", "2,2000000000", "3,-2000000000"},
     end + "1\n" + runEnd(22) + "2\n" + end + "3\n" + end,
     {{"-2000000000", {"1", "3"}}, {"2000000000", {"2"}}, {"0", {}}}},
    {"StringKeysOpenWithTheirKeyLines",
     {{"s", "char(2)"}},
     {{"s", "char(2)"}, {"v", "int"}},
     {"'x',1", "'y',2", "'x',3"},
     end + "x\n1\n" + runEnd(28) + "y\n2\n" + end + "x\n3\n" + end,
     {{"x", {"1", "3"}}, {"y", {"2"}}, {"", {}}, {"xy", {}}}},
    {"DistinctKeysKeepOneRecordPerRow",
     {{"s", "char(2)"}},
     {{"s", "char(2)"}, {"v", "int"}},
     {"'x',1", "'',2"},
     end + "x\n1\n" + end + "\n2\n" + end,
     {{"x", {"1"}}, {"", {"2"}}}},
    {"NothingKeptGivesEmptyLines",
     {{"k", "int"}},
     {{"k", "int"}},
     {"1", "1", "4"},
     end + "\n" + runEnd(13) + "\n" + end + "\n" + end,
     {{"1", {"", ""}}, {"4", {""}}}},
    {"CrossProductIsOneRunOfEveryRow",
     {{"a", "int"}},
     {{"w", "int"}, {"t", "char(1)"}},
     {"5,'p'", "6,'q'"},
     end + "5,'p'\n6,'q'\n" + end,
     {{"9", {"5,'p'", "6,'q'"}}}},
};

class RecordsCase : public testing::TestWithParam<recordsCase> {};

void PrintTo(const recordsCase& c, std::ostream* os) { *os << c.label; }

// The row lines that a left row with key `key` finds.
std::vector<std::string> partners(const chainPlan& plan, const builtStage& stage,
                                  const std::string& key) {
  const stagePlan& s = plan.stages[0];
  bool isInt = plan.base->getCols()[0].isInt();
  cell value{key.data(), uint32_t(key.size()), isInt ? int32_t(std::stol(key)) : 0};
  partnerRun run = partnersOf(s, stage, [&](const keyPair&) -> const cell& { return value; });
  std::vector<std::string> lines;
  if (run)
    stage.records.forLines(run.offset(), [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

TEST_P(RecordsCase, LaysOutRecordsAndFindsEachKeysRun) {
  const recordsCase& c = GetParam();
  table left = makeTable("l", c.leftCols, {});
  table right = makeTable("r", c.rightCols, c.rightRows);
  chainPlan plan = chainPlan::of(left, {&right});
  // Any seed lays out the same bytes: a random one, and one that sends every small integer to
  // the first bucket and gives strings their plain sum of chunks, so that probes wrap and
  // fingerprints collide.
  const keySeed seeds[] = {keySeed::fixed(7), keySeed{1, 1}};
  for (unsigned threads : {1u, 4u}) {
    for (const keySeed& seed : seeds) {
      SCOPED_TRACE(threads);
      SCOPED_TRACE(seed.point);
      builtStage stage = buildStage(plan.stages[0], seed, sharing{threads, 0});
      if (threads == 1) {
        EXPECT_EQ(std::string(stage.records.data(), stage.records.size()), c.bytes);
      }
      for (const probeCase& probe : c.probes)
        EXPECT_EQ(partners(plan, stage, probe.key), probe.lines) << "key " << probe.key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecordsCase, testing::ValuesIn(recordsCases),
                         [](const testing::TestParamInfo<recordsCase>& test) {
                           return test.param.label;
                         });

}  // namespace
