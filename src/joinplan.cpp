// Column matching for a join chain. Each join pairs every column of the result so far with the
// first right column of the same name; pairs of equal kinds become keys, a string meeting an
// integer only lets '' through, an integer meeting a string empties the result. The right
// fields left unmatched are kept: they follow the result so far in every result row. Every
// value that a key compares is then given a slot, so that one pass over a row's printed text
// reads all of them.
#include "joinplan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

void fieldReads::settle(size_t fieldCount) {
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  slotOf.assign(fieldCount, none);
  for (size_t slot = 0; slot < fields.size(); ++slot) slotOf[fields[slot]] = uint32_t(slot);
}

chainPlan chainPlan::of(const table& base, const std::vector<const table*>& rights) {
  chainPlan plan;
  plan.base = &base;
  plan.resultCols = base.getCols();
  for (uint32_t field = 0; field < plan.resultCols.size(); ++field)
    plan.origins.push_back({0, field});
  // The result's columns of each name, so that matching a right table costs its own columns,
  // not the result's: a chain of many tables stays linear. The names are views of the tables'
  // own columns, which outlive the plan.
  columnsByName resultFieldsOf;
  for (uint32_t field = 0; field < plan.resultCols.size(); ++field)
    resultFieldsOf[base.getCols()[field].nameView()].push_back(field);
  plan.stages.resize(rights.size());
  for (size_t index = 0; index < rights.size(); ++index) {
    plan.stages[index].right = rights[index];
    plan.matchColumns(index, resultFieldsOf);
  }
  plan.settleReads();
  return plan;
}

// Matches the result so far with right table `index` and appends its kept columns.
void chainPlan::matchColumns(size_t index, columnsByName& resultFieldsOf) {
  stagePlan& s = stages[index];
  const std::vector<col>& rightCols = s.right->getCols();
  // The first right column of each name; later ones of the same name are never matched.
  std::unordered_map<std::string_view, uint32_t> firstOfName;
  firstOfName.reserve(rightCols.size());
  for (uint32_t field = 0; field < rightCols.size(); ++field)
    firstOfName.emplace(rightCols[field].nameView(), field);

  // Every result column that a right column's name matches, in result column order.
  std::vector<std::pair<uint32_t, uint32_t>> matches;  // result field, right field
  for (const auto& [name, rightField] : firstOfName) {
    auto found = resultFieldsOf.find(name);
    if (found == resultFieldsOf.end()) continue;
    for (uint32_t left : found->second) matches.emplace_back(left, rightField);
  }
  std::sort(matches.begin(), matches.end());
  std::vector<bool> matched(rightCols.size(), false);
  for (auto [left, rightField] : matches) {
    matched[rightField] = true;
    bool leftInt = resultCols[left].isInt(), rightInt = rightCols[rightField].isInt();
    keyPair pair{origins[left], rightField, leftInt};
    if (leftInt == rightInt)
      s.keys.push_back(pair);
    else if (leftInt)
      blocked = true;
    else
      s.mustBeEmpty.push_back(pair);
  }
  for (uint32_t field = 0; field < rightCols.size(); ++field) {
    if (matched[field]) continue;
    origins.push_back({uint32_t(index + 1), uint32_t(s.kept.size())});
    s.kept.push_back(field);
    s.keptCols.push_back(rightCols[field]);
    resultFieldsOf[rightCols[field].nameView()].push_back(uint32_t(resultCols.size()));
    resultCols.push_back(rightCols[field]);
  }
  s.exactKeys = s.keys.size() <= 2;
  for (const keyPair& pair : s.keys) s.exactKeys = s.exactKeys && pair.isInt;
}

// Every value that a key compares is read once per row into a cell: gives each a slot.
void chainPlan::settleReads() {
  auto readsAt = [&](uint32_t stage) -> fieldReads& {
    return stage == 0 ? baseRead : stages[stage - 1].laterRead;
  };
  for (stagePlan& s : stages) {
    for (keyPair& pair : s.keys) {
      readsAt(pair.left.stage).need(pair.left.field);
      s.keyRead.need(pair.rightField);
    }
    for (keyPair& pair : s.mustBeEmpty) readsAt(pair.left.stage).need(pair.left.field);
  }
  baseRead.settle(base->getCols().size());
  for (stagePlan& s : stages) {
    s.keyRead.settle(s.right->getCols().size());
    s.laterRead.settle(s.kept.size());
  }
  for (stagePlan& s : stages) {
    for (std::vector<keyPair>* pairs : {&s.keys, &s.mustBeEmpty}) {
      for (keyPair& pair : *pairs) {
        pair.leftSlot = readsAt(pair.left.stage).slotOf[pair.left.field];
        pair.rightSlot = s.keyRead.slotOf[pair.rightField];
      }
    }
  }
}
