// The chain within a budget. The plan walks the right tables in order, adding up the cost of
// their indexes (chainShape::indexBytes): a right table that alone exceeds the budget is a step of
// its own, joined through files; the others gather into steps of joinChain as long as their sum
// fits. Every step but the last writes its result to a temporary file, whose lines the next
// step reads as its left table in place, so no intermediate result is held in memory; the
// last writes into the output. A chain that fits is one step, the plain joinChain, joined by the
// plan its steps were found from: a chain is planned once a step, and once more when it has
// several.
//
// A result that is built as a table (a self-join's running result) is written to a file first:
// its size is known only once it is made, and a file holds any size. Where even every
// combination of its tables' rows, each as long as its table's whole text, fits the budget
// beside the step's indexes, it is printed into memory instead and read there: a small
// result costs less held than a file's opening, writes and mapping.
//
// A result without columns has only empty rows, which a file of lines cannot hold apart from
// the empty line that ends a table's data; such a step is built in memory, at a byte a row.
#include "spill/spill.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "io/tempfile.h"
#include "spill/spilljoin.h"

namespace {

uint64_t saturatedSum(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

uint64_t saturatedProduct(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

spillChain::spillChain(const table& baseTable, std::vector<const table*> rightTables,
                       const spillSettings& given)
    : base(&baseTable), rights(std::move(rightTables)), settings(given) {}

std::vector<spillChain::step> spillChain::plan(const chainShape& whole) const {
  std::vector<step> steps;
  size_t begin = 0;
  uint64_t held = 0;
  auto gathered = [&](size_t end) {
    if (end > begin) steps.push_back({begin, end, false});
    begin = end;
    held = 0;
  };
  for (size_t index = 0; index < rights.size(); ++index) {
    uint64_t cost = whole.indexBytes(index, settings.among.threads);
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

chainShape spillChain::shapeOf(const table& left, const step& part) const {
  return chainShape(left, std::vector<const table*>(rights.begin() + long(part.begin),
                                                    rights.begin() + long(part.end)));
}

void spillChain::run(const table& left, const step& part, chainShape shape, output& out,
                     std::string_view title) const {
  if (!part.throughFiles) {
    joinChain(std::move(shape).intoPlan(), settings.among).print(out, title, settings.among);
    return;
  }
  table::printHeader(out, title, shape.columns());
  joinThroughFiles(left, *rights[part.begin], out, settings);
}

std::optional<uint64_t> spillChain::heldResultBytes(const table& left, const step& part,
                                                    const chainShape& shape) const {
  if (part.throughFiles) return std::nullopt;
  uint64_t rows = left.rowCount(), rowBytes = left.rowStorage().textBytes() + 1;
  uint64_t held = 0;
  for (size_t index = part.begin; index < part.end; ++index) {
    rows = saturatedProduct(rows, rights[index]->rowCount());
    rowBytes = saturatedSum(rowBytes, rights[index]->rowStorage().textBytes() + 1);
    held = saturatedSum(held, shape.indexBytes(index - part.begin, settings.among.threads));
  }
  uint64_t most = saturatedProduct(rows, rowBytes);
  if (saturatedSum(most, held) > settings.budget) return std::nullopt;
  return most;
}

table spillChain::build(const table& left, const step& part, chainShape shape,
                        std::string_view title) const {
  std::vector<col> cols = shape.columns();
  if (cols.empty())
    return joinChain(std::move(shape).intoPlan(), settings.among).materialize(title);
  if (std::optional<uint64_t> most = heldResultBytes(left, part, shape)) {
    // A block no larger than the rows can be: a small result's would be mostly cleared bytes.
    output rows(-1, size_t(std::clamp<uint64_t>(*most, 1, settings.blockBytes)));
    run(left, part, std::move(shape), rows, title);
    rows.close();
    auto text = std::make_shared<const std::string>(rows.str());
    std::string_view bytes(*text);
    // After the header line, so that no row starts at the text's first byte.
    return tableOfLines(title, cols, text, bytes, bytes.substr(bytes.find('\n') + 1),
                        settings.among);
  }
  tempFile rows(settings.tempDirectory);
  output sink(rows.duplicate(), settings.blockBytes);
  run(left, part, std::move(shape), sink, title);
  sink.close();
  tempFile::mapping lines = rows.map();
  std::string_view bytes = lines.bytes.substr(lines.bytes.find('\n') + 1);
  return tableOfLines(title, cols, lines.owner, lines.bytes, bytes, settings.among);
}

bool spillChain::inMemory() const {
  std::vector<step> steps = plan(chainShape(*base, rights));
  return steps.size() == 1 && !steps[0].throughFiles;
}

void spillChain::print(output& out, std::string_view title) const {
  chainShape whole(*base, rights);
  std::vector<step> steps = plan(whole);
  if (steps.size() == 1) return run(*base, steps[0], std::move(whole), out, title);
  const table* left = base;
  table current("");
  for (size_t index = 0; index + 1 < steps.size(); ++index) {
    table next = build(*left, steps[index], shapeOf(*left, steps[index]), "temp");
    current = std::move(next);
    left = &current;
  }
  run(*left, steps.back(), shapeOf(*left, steps.back()), out, title);
}

table spillChain::materialize(std::string_view title) const {
  chainShape whole(*base, rights);
  std::vector<step> steps = plan(whole);
  if (steps.size() == 1) return build(*base, steps[0], std::move(whole), title);
  const table* left = base;
  table current("");
  for (size_t index = 0; index < steps.size(); ++index) {
    table next = build(*left, steps[index], shapeOf(*left, steps[index]),
                       index + 1 < steps.size() ? "temp" : title);
    current = std::move(next);
    left = &current;
  }
  return current;
}
