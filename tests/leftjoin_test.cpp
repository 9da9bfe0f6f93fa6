// The join chain keeping left rows without partners (joinChain::keepUnmatchedRows), against a
// nested-loop model of the left join: seeded random chains of small tables, their rows read in
// place or copied, printed on one thread and shared among a few, under two seeds. Every table
// has the integer key k, so that no integer column enters the result from a right table (an
// empty integer field is for the caller not to compare, see builtStage::keepUnmatched); the
// string columns s, t and u may, and an empty string then joins an empty string later on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "io/output.h"
#include "join/join.h"
#include "table_helpers.h"

namespace {

// A table as the model sees it: its column names and its rows' printed values.
struct modelTable {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
};

// The left join of `left` with `right`: the shared names compared as printed values (an
// integer's digits are canonical), the right table's other columns appended, '' for a row
// without partners.
modelTable leftJoin(const modelTable& left, const modelTable& right) {
  modelTable result = left;
  std::vector<std::pair<size_t, size_t>> shared;
  std::vector<size_t> kept;
  for (size_t column = 0; column < right.names.size(); ++column) {
    size_t match = 0;
    while (match < left.names.size() && left.names[match] != right.names[column]) ++match;
    if (match < left.names.size()) {
      shared.push_back({match, column});
    } else {
      kept.push_back(column);
      result.names.push_back(right.names[column]);
    }
  }
  result.rows.clear();
  for (const std::vector<std::string>& leftRow : left.rows) {
    bool partnered = false;
    for (const std::vector<std::string>& rightRow : right.rows) {
      bool agree = true;
      for (auto [leftColumn, rightColumn] : shared)
        agree = agree && leftRow[leftColumn] == rightRow[rightColumn];
      if (!agree) continue;
      partnered = true;
      std::vector<std::string>& row = result.rows.emplace_back(leftRow);
      for (size_t column : kept) row.push_back(rightRow[column]);
    }
    if (!partnered) {
      std::vector<std::string>& row = result.rows.emplace_back(leftRow);
      row.resize(row.size() + kept.size(), "''");
    }
  }
  return result;
}

std::string printedRows(const modelTable& model) {
  std::string text;
  for (const std::vector<std::string>& row : model.rows) {
    for (size_t column = 0; column < row.size(); ++column) {
      if (column > 0) text += ',';
      text += row[column];
    }
    text += '\n';
  }
  return text;
}

// A random table with the key k and some of s, t and u, in that order, and its model.
std::pair<table, modelTable> randomTable(std::mt19937& random, size_t index) {
  modelTable model;
  std::vector<columnDef> cols = {{"k", "int"}};
  model.names = {"k"};
  for (const char* name : {"s", "t", "u"}) {
    if (random() % 2) continue;
    cols.push_back({name, "text"});
    model.names.push_back(name);
  }
  std::vector<std::string> lines;
  for (size_t count = random() % (index == 0 ? 40 : 12); count > 0; --count) {
    std::vector<std::string>& row = model.rows.emplace_back();
    row.push_back(std::to_string(int(random() % 5) - 1));
    static const char* const strings[] = {"''", "'x'", "'y'"};
    for (size_t column = 1; column < cols.size(); ++column) row.push_back(strings[random() % 3]);
    std::string& line = lines.emplace_back();
    for (size_t column = 0; column < row.size(); ++column) {
      if (column > 0) line += ',';
      line += row[column];
    }
  }
  std::string name = "t";
  name += std::to_string(index);
  return {makeTable(name, cols, lines), model};
}

TEST(LeftJoinChain, KeepsEveryLeftRowAsTheNestedLoopsDo) {
  std::mt19937 random(2023);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<table> tables;
    std::vector<modelTable> models;
    for (size_t count = 2 + random() % 3; count > 0; --count) {
      auto [made, model] = randomTable(random, tables.size());
      tables.push_back(random() % 2 ? inInput(made) : made);
      models.push_back(model);
    }
    std::vector<const table*> rights;
    modelTable expected = models[0];
    for (size_t count = 1 + random() % 3; count > 0; --count) {
      size_t pick = 1 + random() % (tables.size() - 1);
      rights.push_back(&tables[pick]);
      expected = leftJoin(expected, models[pick]);
    }
    for (unsigned threads : {1u, 3u}) {
      joinChain chain(tables[0], rights, sharing{threads, 0}, keySeed::fixed(threads));
      chain.keepUnmatchedRows();
      output out(-1, 16 + random() % 64);
      chain.printRows(out, nullptr, sharing{threads, 0});
      EXPECT_EQ(out.str(), printedRows(expected)) << threads << " threads";
    }
  }
}

// Without partners anywhere: a right table without rows, keyed or a cross product.
TEST(LeftJoinChain, ARightTableWithoutRowsKeepsEveryLeftRow) {
  table base = makeTable("a", {{"k", "int"}, {"s", "text"}}, {"1,'x'", "2,''"});
  table keyed = makeTable("b", {{"k", "int"}, {"t", "text"}}, {});
  table apart = makeTable("c", {{"u", "text"}}, {});
  for (const table* right : {&keyed, &apart}) {
    joinChain chain(base, {right, &keyed}, sharing{1, 0});
    chain.keepUnmatchedRows();
    output out;
    chain.printRows(out, nullptr, sharing{1, 0});
    EXPECT_EQ(out.str(), right == &keyed ? "1,'x',''\n2,'',''\n" : "1,'x','',''\n2,'','',''\n");
  }
}

}  // namespace
