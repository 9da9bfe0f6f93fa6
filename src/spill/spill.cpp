// The chain within a budget. The plan walks the right tables in order, adding up the cost of
// their indexes (chainShape::indexBytes): a right table that alone exceeds the budget is a step of
// its own, joined through files; the others gather into steps of joinChain as long as their sum
// fits. Every step but the last writes its result to a temporary file, whose lines the next
// step reads as its left table in place, so no intermediate result is held in memory; the
// last writes into the output. A chain that fits is one step, the plain joinChain. A result
// that is built as a table (a self-join's running result) is always written to a file first:
// its size is known only once it is made, and a file holds any size.
//
// A result without columns has only empty rows, which a file of lines cannot hold apart from
// the empty line that ends a table's data; such a step is built in memory, at a byte a row.
#include "spill/spill.h"

#include "io/tempfile.h"
#include "spill/spilljoin.h"

spillChain::spillChain(const table& baseTable, std::vector<const table*> rightTables,
                       const spillSettings& given)
    : base(&baseTable), rights(std::move(rightTables)), settings(given) {}

std::vector<spillChain::step> spillChain::plan() const {
  std::vector<step> steps;
  size_t begin = 0;
  uint64_t held = 0;
  auto gathered = [&](size_t end) {
    if (end > begin) steps.push_back({begin, end, false});
    begin = end;
    held = 0;
  };
  chainShape shape(*base, rights);
  for (size_t index = 0; index < rights.size(); ++index) {
    uint64_t cost = shape.indexBytes(index, settings.among.threads);
    if (cost > settings.budget) {
      gathered(index);
      steps.push_back({index, index + 1, true});
      begin = index + 1;
    } else {
      if (held + cost > settings.budget) gathered(index);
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
    joinChain(left, stretch, settings.among).print(out, title, settings.among);
    return;
  }
  const table& right = *rights[part.begin];
  table::printHeader(out, title, chainShape(left, {&right}).columns());
  joinThroughFiles(left, right, out, settings);
}

table spillChain::build(const table& left, const step& part, std::string_view title) const {
  std::vector<const table*> stretch(rights.begin() + long(part.begin),
                                    rights.begin() + long(part.end));
  std::vector<col> cols = chainShape(left, stretch).columns();
  if (cols.empty()) return joinChain(left, stretch, settings.among).materialize(title);
  tempFile rows(settings.tempDirectory);
  output sink(rows.duplicate(), settings.blockBytes);
  run(left, part, sink, title);
  sink.close();
  tempFile::mapping lines = rows.map();
  // After the header line, so that no row starts at the file's first byte.
  std::string_view bytes = lines.bytes.substr(lines.bytes.find('\n') + 1);
  return tableOfLines(title, cols, lines.owner, lines.bytes, bytes, settings.among);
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
  const table* left = base;
  table current("");
  for (size_t index = 0; index < steps.size(); ++index) {
    table next = build(*left, steps[index], index + 1 < steps.size() ? "temp" : title);
    current = std::move(next);
    left = &current;
  }
  return current;
}
