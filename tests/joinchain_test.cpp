// Chains of natural joins, evaluated as one pipeline, against a nested-loop model on random
// tables joined one pair at a time; and the same bytes whatever the threads, the block sizes,
// the hash's seed and where the right rows lie.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "join/join.h"
#include "model/row.h"
#include "model/table.h"
#include "reference_join.h"
#include "table_helpers.h"
#include "table_rows.h"

namespace {

// A table in the reference model's terms, read back value by value through getRow, so that
// the comparison does not go through the tool's printed rows.
reference::relation relationOf(const table& t) {
  reference::relation r{t.getName(), {}, {}};
  for (const col& column : t.getCols()) r.cols.push_back({column.getName(), column.getType()});
  for (size_t index = 0; index < t.rowCount(); ++index) {
    std::vector<reference::value> values;
    for (const var& v : getRow(t, index).getData())
      values.push_back(v.isInt() ? reference::value{true, v.getInt(), ""}
                                 : reference::value{false, 0, v.getString()});
    r.rows.push_back(std::move(values));
  }
  return r;
}

void expectMatchesModel(const table& actual, const reference::relation& expected) {
  reference::relation got = relationOf(actual);
  ASSERT_EQ(got.cols.size(), expected.cols.size());
  for (size_t at = 0; at < got.cols.size(); ++at) {
    EXPECT_EQ(got.cols[at].name, expected.cols[at].name) << "column " << at;
    EXPECT_EQ(got.cols[at].type, expected.cols[at].type) << "column " << at;
    EXPECT_EQ(actual.getCols()[at].isInt(), expected.cols[at].isInt()) << "column " << at;
  }
  ASSERT_EQ(got.rows.size(), expected.rows.size());
  for (size_t index = 0; index < expected.rows.size(); ++index)
    EXPECT_EQ(reference::printedRow(got.rows[index]), reference::printedRow(expected.rows[index]))
        << "row " << index;
}

// A random table: a small schema over few names, so that names repeat and kinds clash, and
// rows over few values, so that keys collide and duplicates abound. Lines are written in
// printed form or in other forms that read to the same values, and now and then malformed.
table randomTable(std::mt19937& random, int number) {
  static const std::vector<std::string> names = {"k", "v", "w", "K"};
  static const std::vector<std::string> intTypes = {"int", "integer", "i"};
  static const std::vector<std::string> stringTypes = {"char(3)", "c(1)", "", "INT"};
  static const std::vector<std::string> numbers = {"0", "1", "-1", "7", "007", " 1", "+7", "-0"};
  static const std::vector<std::string> texts = {"''", "'a'", "'b'", "'a,b'", "' a'", "x'a'"};
  static const std::string junk = "'',,1a -";
  std::string name = "t";
  name += std::to_string(number);
  table t(name);
  // Each name has a usual kind (k integer, v string), broken now and then.
  size_t columnCount = random() % 6 == 0 ? 0 : 1 + random() % 3;
  for (size_t column = 0; column < columnCount; ++column) {
    size_t pick = random() % names.size();
    bool isInt = (pick % 2 == 0) != (random() % 5 == 0);
    const std::vector<std::string>& types = isInt ? intTypes : stringTypes;
    t.addcol(col(names[pick], types[random() % types.size()]));
  }
  for (size_t count = random() % 6; count > 0; --count) {
    std::string line;
    if (random() % 10 == 0) {
      for (size_t length = random() % 8; length > 0; --length) line += junk[random() % junk.size()];
    } else {
      for (size_t column = 0; column < columnCount; ++column) {
        if (column > 0) line += ',';
        const std::vector<std::string>& values = t.getCols()[column].isInt() ? numbers : texts;
        size_t choices = random() % 2 ? 2 : values.size();  // favour a few values
        line += values[random() % choices];
      }
    }
    addrow(t, line);
  }
  return t;
}

TEST(JoinChain, AgreesWithPairwiseNestedLoops) {
  std::mt19937 random(4711);
  for (int round = 0; round < 4000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<table> tables;
    for (size_t count = 1 + random() % 4; count > 0; --count) {
      tables.push_back(randomTable(random, int(tables.size())));
      // Half the tables read from an input text, where their rows are used in place.
      if (random() % 2 == 0) tables.back() = inInput(tables.back(), random() % 2 == 0);
    }
    std::vector<std::string> before;
    for (const table& t : tables) before.push_back(printed(t));

    // The base is the first table; rights are drawn from all of them, the base included.
    const table& base = tables[0];
    std::vector<const table*> rights;
    for (size_t count = random() % 4; count > 0; --count)
      rights.push_back(&tables[random() % tables.size()]);
    if (random() % 4 == 0) rights.push_back(&base);

    std::vector<reference::relation> models;
    for (const table& t : tables) models.push_back(relationOf(t));
    std::vector<const reference::relation*> rightModels;
    for (const table* right : rights) rightModels.push_back(&models[size_t(right - tables.data())]);
    reference::relation expected = reference::joinAll(models[0], rightModels);

    // Indexes built on one thread or shared among a few, whatever the tables' sizes.
    joinChain chain(base, rights, sharing{1 + unsigned(random() % 3), 0});
    table result = chain.materialize("temp");
    EXPECT_EQ(result.getName(), "temp");
    expectMatchesModel(result, expected);
    EXPECT_EQ(printed(result), reference::printed(expected, "temp"));
    output out;
    chain.print(out, "result");
    EXPECT_EQ(out.str(), reference::printed(expected, "result"));
    // Shared among threads, with blocks small enough that slices fill several and wait.
    output shared(-1, 16 + random() % 64);
    chain.print(shared, "result", sharing{2 + unsigned(random() % 3), 0});
    EXPECT_EQ(shared.str(), reference::printed(expected, "result")) << "shared";

    // One join at a time through table::join gives the same table.
    table stepwise = base;
    for (const table* right : rights) stepwise = join(stepwise, *right);
    EXPECT_EQ(printed(stepwise),
              reference::printed(expected, rights.empty() ? base.getName() : "temp"))
        << "stepwise";

    for (size_t index = 0; index < tables.size(); ++index)
      EXPECT_EQ(printed(tables[index]), before[index]) << "input " << index << " changed";
    if (testing::Test::HasFailure()) {
      for (size_t index = 0; index < tables.size(); ++index)
        ADD_FAILURE() << "table " << index << ":\n" << printed(tables[index]);
      std::string order;
      for (const table* right : rights) order += " t" + std::to_string(right - tables.data());
      ADD_FAILURE() << "base t0, rights" << order;
      return;
    }
  }
}

// Larger tables, so that every thread gets many slices and slices pass many blocks: indexes
// built and results printed by several threads give the bytes of the single-threaded run for
// one-to-many, many-to-many, cross-product and chained joins, whatever the threads, the block
// sizes and the hash's seed (one of them degenerate: every small integer in the first bucket,
// strings hashed to the plain sum of their chunks, which collides often).
TEST(JoinChain, SharedPrintGivesTheSameBytes) {
  std::mt19937 random(99);
  auto makeRandom = [&](std::string_view name, std::vector<columnDef> cols, size_t rows,
                        int values) {
    std::vector<std::string> lines;
    for (size_t count = 0; count < rows; ++count) {
      std::string line;
      for (size_t column = 0; column < cols.size(); ++column) {
        if (column > 0) line += ',';
        int value = int(random() % unsigned(values));
        line +=
            cols[column].type == "int" ? std::to_string(value) : "'s" + std::to_string(value) + "'";
      }
      lines.push_back(random() % 7 == 0 ? " " + line : line);  // some lines not in printed form
    }
    return makeTable(name, cols, lines);
  };
  table left = makeRandom("l", {{"k", "int"}, {"a", "int"}, {"s", "char(4)"}}, 3000, 400);
  table right = makeRandom("r", {{"k", "int"}, {"b", "int"}}, 2000, 400);
  table strings = makeRandom("q", {{"s", "char(4)"}, {"c", "int"}}, 500, 400);
  table small = makeRandom("x", {{"z", "int"}}, 40, 1000);
  table thrice = makeRandom("t", {{"s", "char(4)"}, {"s", "char(4)"}, {"s", "char(4)"}}, 1000, 3);
  table empty("e");
  empty.addcol(col("k", "int"));
  struct chainCase {
    const char* name;
    const table* base;
    std::vector<const table*> rights;
  };
  std::vector<chainCase> cases = {
      {"one to many", &left, {&right}},
      {"on strings", &left, {&strings}},
      {"chain", &left, {&right, &strings, &small}},
      {"cross", &left, {&small}},
      {"no partners", &left, {&empty}},
      {"no base rows", &empty, {&small}},  // a cross product of nothing: no 0 / 0 in the slicing
      {"self", &left, {&left}},
      {"one name thrice", &thrice, {&strings}},  // three keys on one right field
  };
  for (const chainCase& c : cases) {
    joinChain chain(*c.base, c.rights, sharing{1, 0}, keySeed::fixed(1));
    output single;
    chain.print(single, "result", sharing{1, 0});
    output otherSeed;
    joinChain(*c.base, c.rights, sharing{1, 0}, keySeed::fixed(2)).print(otherSeed, "result");
    ASSERT_EQ(otherSeed.str(), single.str()) << c.name << ", another seed";
    workers team(4);
    for (unsigned threads : {2u, 3u, 8u}) {
      // Threads started for each piece of work, or for eight, kept by a team of four.
      sharing among{threads, 0, threads == 8 ? &team : nullptr};
      keySeed seed = threads == 3 ? keySeed{1, 1} : keySeed::fixed(threads);
      joinChain sharedChain(*c.base, c.rights, among, seed);
      for (size_t block : {size_t(24), size_t(4096)}) {
        output shared(-1, block);
        sharedChain.print(shared, "result", among);
        ASSERT_EQ(shared.str(), single.str())
            << c.name << ", " << threads << " threads, blocks of " << block;
      }
    }
  }
}

// Right rows used where they lie in the input give the bytes of rows copied into records: keys
// with one row or many, strings, two integers of which one agrees (so that the bucket's tag,
// one half of the key, does not tell them apart), kept fields on both sides of the key, nothing
// kept, dense keys indexed directly (also where some lie outside the range their sample
// suggests), a join whose partners a later join reads, a chain's last join keeping its rows' last
// fields, and a last line without its line end;
// built on one thread and shared among several.
TEST(JoinChain, RowsInPlaceGiveTheBytesOfCopiedRows) {
  std::mt19937 random(7);
  // Rows in printed form; each column's values drawn from `values` of them, integers scattered
  // (times 7919) where `spread`, so that keys are hashed rather than indexed directly.
  struct column {
    std::string name, type;
    int values;
    bool spread;
  };
  auto makeRandom = [&](std::string_view name, const std::vector<column>& cols, size_t rows) {
    std::vector<columnDef> defs;
    for (const column& each : cols) defs.push_back({each.name, each.type});
    std::vector<std::string> lines;
    for (size_t count = 0; count < rows; ++count) {
      std::string line;
      for (size_t at = 0; at < cols.size(); ++at) {
        if (at > 0) line += ',';
        int value = int(random() % unsigned(cols[at].values));
        line += cols[at].type == "int" ? std::to_string(cols[at].spread ? value * 7919 : value)
                                       : "'s" + std::to_string(value) + "'";
      }
      lines.push_back(line);
    }
    return makeTable(name, defs, lines);
  };
  // Dense keys in [150, 250] but for two adjacent rows keyed `low` and `high`: a sample of one
  // row in a few cannot hold both, so a guess at the range from it leaves one of them out.
  auto withOutliers = [&](int low, int high) {
    std::vector<std::string> lines;
    for (int count = 0; count < 3000; ++count) {
      int value = count == 1500 ? low : count == 1501 ? high : 150 + int(random() % 101);
      lines.push_back(std::to_string(value) + "," + std::to_string(random() % 9));
    }
    return makeTable("d", {{"n", "int"}, {"e", "int"}}, lines);
  };
  const column key{"k", "int", 400, true};
  table left = makeRandom(
      "l", {key, {"a", "int", 3, false}, {"s", "char(4)", 400, false}, {"n", "int", 400, false}},
      3000);
  struct inPlaceCase {
    const char* name;
    std::vector<table> rights;  // joined to `left` in turn
    bool lastLineEnds = true;
  };
  std::vector<inPlaceCase> cases = {
      {"one row or many a key",
       {makeRandom("r", {key, {"b", "int", 9, false}, {"t", "char(4)", 50, false}}, 2000)}},
      {"mostly one row a key", {makeRandom("r", {key, {"b", "int", 1000, true}}, 300)}},
      {"strings", {makeRandom("q", {{"s", "char(4)", 400, false}, {"c", "int", 9, false}}, 500)}},
      {"two integers, one agreeing",
       {makeRandom("m", {key, {"a", "int", 3, false}, {"y", "int", 5, false}}, 2000)}},
      {"key between kept fields",
       {makeRandom("r", {{"b", "int", 9, false}, key, {"t", "char(4)", 50, false}}, 2000)}},
      {"nothing kept", {makeRandom("r", {key}, 2000)}},
      {"dense keys, indexed directly",
       {makeRandom("d", {{"n", "int", 400, false}, {"e", "int", 9, false}}, 300)}},
      {"dense keys and two far from the rest", {withOutliers(10, 380)}},
      {"dense keys and one too far to index directly", {withOutliers(10, 1000000)}},
      {"two dense keys",
       {makeRandom("d", {{"a", "int", 3, false}, {"n", "int", 400, false}}, 900)}},
      {"partners read by a later join",
       {makeRandom("r", {key, {"t", "char(4)", 20, false}, {"u", "char(4)", 3, false}}, 800),
        makeRandom("q", {{"t", "char(4)", 20, false}, {"u", "char(4)", 3, false}}, 60)}},
      {"kept fields of a chain's last join, after an earlier join's",
       {makeRandom("r", {key, {"b", "int", 40, false}}, 2000),
        makeRandom("q",
                   {{"b", "int", 40, false}, {"c", "char(4)", 50, false}, {"w", "int", 1000, true}},
                   60)}},
      {"no line end after the last row",
       {makeRandom("r", {key, {"b", "int", 9, false}}, 1000)},
       false},
  };
  for (const inPlaceCase& c : cases) {
    std::vector<table> inPlace;
    std::vector<const table*> copied, used;
    for (const table& right : c.rights) inPlace.push_back(inInput(right, c.lastLineEnds));
    for (size_t index = 0; index < c.rights.size(); ++index) {
      copied.push_back(&c.rights[index]);
      used.push_back(&inPlace[index]);
    }
    output expected;
    joinChain(left, copied, sharing{1, 0}, keySeed::fixed(1)).print(expected, "result");
    ASSERT_GT(expected.str().size(), 200u) << c.name;  // the case has result rows
    table leftInPlace = inInput(left);
    workers team(4);
    for (unsigned threads : {1u, 3u, 8u}) {
      sharing among{threads, 0, threads == 8 ? &team : nullptr};
      joinChain chain(leftInPlace, used, among, keySeed::fixed(threads));
      output single, shared(-1, 64);
      chain.print(single, "result", sharing{1, 0});
      chain.print(shared, "result", among);
      ASSERT_EQ(single.str(), expected.str()) << c.name << ", built by " << threads;
      ASSERT_EQ(shared.str(), expected.str()) << c.name << ", shared among " << threads;
      EXPECT_EQ(printed(chain.materialize("result")), expected.str()) << c.name;
    }
  }
}

}  // namespace
