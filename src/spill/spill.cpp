// The chain within a budget. The plan walks the right tables in order, adding up the cost of
// their indexes (buildSideBytes): a right table that alone exceeds the budget is a step of its
// own, joined through files; the others gather into steps of joinChain as long as their sum
// fits. Every step but the last writes its result to a temporary file, whose lines the next
// step reads as its left table in place, so no intermediate result is held in memory; the
// last writes into the output. A chain that fits is one step, the plain joinChain.
//
// A result without columns has only empty rows, which a file of lines cannot hold apart from
// the empty line that ends a table's data; such a step is built in memory, at a byte a row.
#include "spill/spill.h"

#include "io/tempfile.h"
#include "spill/budget.h"
#include "spill/spilljoin.h"

spillChain::spillChain(const table& baseTable, std::vector<const table*> rightTables,
                       uint64_t bytes, sharing threads)
    : base(&baseTable), rights(std::move(rightTables)), budget(bytes), among(threads) {}

std::vector<spillChain::step> spillChain::plan() const {
  std::vector<step> steps;
  size_t begin = 0;
  uint64_t held = 0;
  auto gathered = [&](size_t end) {
    if (end > begin) steps.push_back({begin, end, false});
    begin = end;
    held = 0;
  };
  for (size_t index = 0; index < rights.size(); ++index) {
    const table& right = *rights[index];
    uint64_t cost = buildSideBytes(right.rowCount(), right.rowStorage().textBytes());
    if (cost > budget) {
      gathered(index);
      steps.push_back({index, index + 1, true});
      begin = index + 1;
    } else {
      if (held + cost > budget) gathered(index);
      held += cost;
    }
  }
  gathered(rights.size());
  if (steps.empty()) steps.push_back({0, 0, false});  // no right table: the base alone
  return steps;
}

void spillChain::run(const table& left, const step& part, output& out,
                     std::string_view title) const {
  if (!part.throughFiles) {
    std::vector<const table*> stretch(rights.begin() + long(part.begin),
                                      rights.begin() + long(part.end));
    joinChain(left, stretch, among).print(out, title, among);
    return;
  }
  const table& right = *rights[part.begin];
  table::printHeader(out, title, joinedColumns(left.getCols(), right.getCols()));
  joinThroughFiles(left, right, out, spillSettings{budget, among});
}

table spillChain::build(const table& left, const step& part, std::string_view title) const {
  std::vector<col> cols = left.getCols();
  for (size_t index = part.begin; index < part.end; ++index)
    cols = joinedColumns(cols, rights[index]->getCols());
  std::vector<const table*> stretch(rights.begin() + long(part.begin),
                                    rights.begin() + long(part.end));
  if (cols.empty()) return joinChain(left, stretch, among).materialize(title);
  tempFile rows;
  output sink(rows.duplicate());
  run(left, part, sink, title);
  sink.close();
  tempFile::mapping lines = rows.map();
  std::string_view bytes = lines.bytes.substr(lines.bytes.find('\n') + 1);  // after the header
  return tableOfLines(title, cols, lines.owner, bytes, among);
}

void spillChain::print(output& out, std::string_view title) const {
  std::vector<step> steps = plan();
  const table* left = base;
  table current("");
  for (size_t index = 0; index + 1 < steps.size(); ++index) {
    table next = build(*left, steps[index], "temp");
    current = std::move(next);
    left = &current;
  }
  run(*left, steps.back(), out, title);
}

table spillChain::materialize(std::string_view title) const {
  std::vector<step> steps = plan();
  if (steps.size() == 1 && !steps[0].throughFiles)
    return joinChain(*base, rights, among).materialize(title);
  const table* left = base;
  table current("");
  for (size_t index = 0; index < steps.size(); ++index) {
    table next = build(*left, steps[index], index + 1 < steps.size() ? "temp" : title);
    current = std::move(next);
    left = &current;
  }
  return current;
}
