// Column matching for a join chain. Each join pairs every column of the result so far with the
// first right column of the same name; pairs of equal kinds become keys, a string meeting an
// integer only lets '' through, an integer meeting a string empties the result. The right
// fields left unmatched are kept: they follow the result so far in every result row. Every
// value that a key compares is then given a slot, so that one pass over a row's printed text
// reads all of them.
#include "join/plan.h"

#include <algorithm>
#include <cassert>
#include <string_view>

#include "base/nameindex.h"

void fieldReads::settle(size_t fieldCount) {
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  slotOf.assign(fieldCount, none);
  for (size_t slot = 0; slot < fields.size(); ++slot) slotOf[fields[slot]] = uint32_t(slot);
}

// The result's columns by name: each name's first result field in an index, the others of
// that name linked from it. Matching a right table then costs its own columns, not the
// result's, and allocates nothing per column: a chain of many tables stays linear.
struct chainPlan::matcher {
  const std::vector<col>& resultCols;
  nameIndex firstOfName;
  std::vector<uint32_t> nextOfName;  // per result field: another of its name, or absent
  std::vector<std::pair<uint32_t, uint32_t>> matches;  // result field, right field
  std::vector<uint8_t> matched;                        // per right field

  explicit matcher(const std::vector<col>& columns) : resultCols(columns) {}
  uint32_t firstField(std::string_view name) const {
    return firstOfName.find(name, [&](uint32_t field) { return resultCols[field].nameView(); });
  }
  // Adds result field `field`, whose column is already in place.
  void addField(uint32_t field) {
    std::string_view name = resultCols[field].nameView();
    uint32_t first = firstField(name);
    nextOfName.push_back(nameIndex::absent);
    if (first == nameIndex::absent) {
      firstOfName.add(name, field);
    } else {  // linked right after the first: matches are sorted, so order is of no matter
      nextOfName[field] = nextOfName[first];
      nextOfName[first] = field;
    }
  }
};

namespace {

// Whether right field `field` is the first of its name among `cols`. Tables of a few columns
// are scanned; wider ones are looked up in `seen`, which holds the fields before `field`.
bool firstOfItsName(const std::vector<col>& cols, uint32_t field, nameIndex& seen) {
  constexpr size_t scanned = 16;
  std::string_view name = cols[field].nameView();
  if (cols.size() <= scanned) {
    for (uint32_t earlier = 0; earlier < field; ++earlier)
      if (cols[earlier].nameView() == name) return false;
    return true;
  }
  if (seen.find(name, [&](uint32_t number) { return cols[number].nameView(); }) !=
      nameIndex::absent)
    return false;
  seen.add(name, field);
  return true;
}

}  // namespace

chainPlan chainPlan::of(const table& base, const std::vector<const table*>& rights) {
  chainPlan plan;
  plan.base = &base;
  size_t columns = base.getCols().size();
  for (const table* right : rights) columns += right->getCols().size();
  plan.resultCols.reserve(columns);
  plan.origins.reserve(columns);
  plan.resultCols = base.getCols();
  matcher names(plan.resultCols);
  names.firstOfName.reserve(columns);
  names.nextOfName.reserve(columns);
  for (uint32_t field = 0; field < plan.resultCols.size(); ++field) {
    plan.origins.push_back({0, field});
    names.addField(field);
  }
  plan.stages.resize(rights.size());
  for (size_t index = 0; index < rights.size(); ++index) {
    plan.stages[index].right = rights[index];
    plan.matchColumns(index, names);
  }
  plan.settleReads();
  return plan;
}

chainPlan chainPlan::over(const table& otherBase, const std::vector<const table*>& rights) const {
  assert(rights.size() == stages.size() && otherBase.getCols().size() == base->getCols().size());
  chainPlan plan = *this;
  plan.base = &otherBase;
  for (size_t index = 0; index < rights.size(); ++index) {
    assert(rights[index]->getCols().size() == stages[index].right->getCols().size());
    plan.stages[index].right = rights[index];
  }
  return plan;
}

// Matches the result so far with right table `index` and appends its kept columns.
void chainPlan::matchColumns(size_t index, matcher& names) {
  stagePlan& s = stages[index];
  const std::vector<col>& rightCols = s.right->getCols();
  // Every result column that the first right column of a name matches (later right columns of
  // the same name are never matched), in result column order.
  names.matches.clear();
  nameIndex seen;
  for (uint32_t field = 0; field < rightCols.size(); ++field) {
    if (!firstOfItsName(rightCols, field, seen)) continue;
    uint32_t left = names.firstField(rightCols[field].nameView());
    for (; left != nameIndex::absent; left = names.nextOfName[left])
      names.matches.emplace_back(left, field);
  }
  std::sort(names.matches.begin(), names.matches.end());
  names.matched.assign(rightCols.size(), 0);
  for (auto [left, rightField] : names.matches) {
    names.matched[rightField] = 1;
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
    if (names.matched[field]) continue;
    origins.push_back({uint32_t(index + 1), uint32_t(s.kept.size())});
    s.kept.push_back(field);
    s.keptCols.push_back(rightCols[field]);
    resultCols.push_back(rightCols[field]);
    names.addField(uint32_t(resultCols.size() - 1));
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
