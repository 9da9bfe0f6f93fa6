// The kept fields of a right row found ahead, from its first bytes without its line end
// (keptFields::spanAhead), agree with the walk over its fields (keptFields::of) wherever they
// are found, and are found for the short rows most joins keep.
#include "join/keptfields.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "join/plan.h"
#include "table_helpers.h"

namespace {

keptFields keptOf(const table& right, std::vector<uint32_t> kept) {
  stagePlan plan{};
  plan.right = &right;
  plan.kept = std::move(kept);
  return keptFields(plan);
}

struct aheadCase {
  const char* name;
  std::vector<columnDef> cols;
  std::vector<uint32_t> kept;
  std::string row;       // a printed row, without its line end
  const char* expected;  // what spanAhead finds, or null where it leaves the row to the walk
};

const aheadCase aheadCases[] = {
    {"IntegerThenString", {{"k", "int"}, {"s", "char(8)"}}, {1}, "457,'c000457'", "'c000457'"},
    {"AllKept", {{"k", "int"}, {"v", "int"}}, {0, 1}, "-3,12", "-3,12"},
    {"StringWithCommasBefore",
     {{"s", "char(20)"}, {"t", "char(20)"}, {"v", "int"}},
     {2},
     "'a,b,,c','x,',-70",
     "-70"},
    {"TwoIntegersBefore",
     {{"a", "int"}, {"b", "int"}, {"v", "int"}},
     {2},
     "988,0,708358",
     "708358"},
    {"EmptyStringKept", {{"k", "int"}, {"s", "char(2)"}}, {1}, "5,''", "''"},
    {"KeptNotLast", {{"k", "int"}, {"v", "int"}, {"w", "int"}}, {1}, "1,2,3", nullptr},
    {"KeptApart", {{"k", "int"}, {"v", "int"}, {"w", "int"}}, {0, 2}, "1,2,3", nullptr},
    {"NoneKept", {{"k", "int"}}, {}, "1", nullptr},
    {"LineEndPastSixtyFourBytes",
     {{"k", "int"}, {"s", "char(80)"}},
     {1},
     "1,'" + std::string(70, 'x') + "'",
     nullptr},
};

TEST(KeptFieldsAhead, FindsWhatTheWalkFinds) {
  for (const aheadCase& each : aheadCases) {
    SCOPED_TRACE(each.name);
    table right = makeTable("r", each.cols, {});
    keptFields kept = keptOf(right, each.kept);
    std::string text = each.row + "\n" + std::string(64, '9');  // room after the line end
    std::string_view ahead = kept.spanAhead(text.data(), text.data() + text.size());
    if (each.expected == nullptr) {
      EXPECT_EQ(ahead.data(), nullptr);
      continue;
    }
    std::string scratch;
    EXPECT_EQ(ahead, each.expected);
    EXPECT_EQ(ahead, kept.of(each.row, scratch));
  }
}

TEST(KeptFieldsAhead, ReadsNothingPastTheEndOfTheText) {
  table right = makeTable("r", {{"k", "int"}, {"s", "char(8)"}}, {});
  keptFields kept = keptOf(right, {1});
  // The last row of a text, with and without its line end: fewer than 16 bytes are left from it.
  for (const char* row : {"7,'ab'\n", "7,'ab'"}) {
    std::string text = "1,'first'\n";
    text += row;
    const char* stop = text.data() + text.size();
    EXPECT_EQ(kept.spanAhead(text.data() + 10, stop).data(), nullptr);
    EXPECT_EQ(kept.spanAhead(text.data(), stop), "'first'");
  }
}

// Random rows of integers and strings holding commas, quotes' neighbours and spaces, laid one
// after another as in an input: every row found ahead agrees with the walk.
TEST(KeptFieldsAhead, AgreesWithTheWalkOnRandomRows) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    size_t fieldCount = 1 + random() % 5;
    std::vector<columnDef> cols;
    for (size_t field = 0; field < fieldCount; ++field)
      cols.push_back({std::string(1, char('a' + field)), random() % 2 ? "int" : "char(30)"});
    table right = makeTable("r", cols, {});
    std::vector<uint32_t> keptList;
    for (uint32_t field = uint32_t(random() % fieldCount); field < fieldCount; ++field)
      keptList.push_back(field);
    keptFields kept = keptOf(right, keptList);
    std::string text;
    std::vector<size_t> starts;
    for (int count = 0; count < 20; ++count) {
      starts.push_back(text.size());
      for (size_t field = 0; field < fieldCount; ++field) {
        if (field > 0) text += ',';
        if (cols[field].type == "int") {
          text += std::to_string(int(random() % 200001) - 100000);
          continue;
        }
        text += '\'';
        for (size_t size = random() % 31; size > 0; --size) text += ",a ,9-"[random() % 6];
        text += '\'';
      }
      text += '\n';
    }
    for (size_t start : starts) {
      std::string_view row(text.data() + start, text.find('\n', start) - start);
      std::string_view ahead = kept.spanAhead(row.data(), text.data() + text.size());
      // A row whose line end lies in the first 48 bytes, with 64 bytes of text after its start,
      // is always found.
      if (row.size() < 48 && text.size() - start >= 64) {
        ASSERT_NE(ahead.data(), nullptr) << row;
      }
      if (ahead.data() == nullptr) continue;
      std::string scratch;
      ASSERT_EQ(ahead, kept.of(row, scratch)) << row;
    }
  }
}

}  // namespace
