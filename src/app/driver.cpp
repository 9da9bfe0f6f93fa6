// The driver's two steps after the copy of the input, shared by the tool and its fuzz target.
//
// Reading, line by line after the query line: an empty line makes the next non-empty line a
// header line, which declares a table; every other line is a data line of the table named by
// the latest header line, or of `nothing` before the first one.
//
// Evaluating: the running result starts as the table of the join list's first name, and every
// later mention of that name (or, when it names no table, of any other undeclared name) stands
// for the running result itself. The joins are run as one pipeline straight into the output;
// only where a later name finds the running result (a self-join) is it first built as a table,
// which the evaluation holds: the catalog's tables never change once read.
#include "app/driver.h"

#include <cassert>
#include <optional>
#include <string>

#include "spill/spill.h"
#include "text/header.h"

void readDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                      catalog& tables, const readPlan& plan) {
  std::string_view line;
  bool headerExpected = false;
  table* current = &tables.fallback();
  for (;;) {
    if (!headerExpected) {
      // Every data line up to the next empty line, many at once; long runs on several threads.
      lines.skip(addDataLines(*current, lines.rest(), plan));
    }
    if (!lines.next(line)) break;
    if (line.empty()) {
      headerExpected = true;
    } else {
      // addDataLines took every data line, so a line that is not empty is a header line.
      assert(headerExpected);
      headerExpected = false;
      std::optional<table> declared = parseHeader(line);
      if (!declared) {
        current = &tables.fallback();  // a header line of delimiters alone names no table
        continue;
      }
      declared->attachInput(text, text->view());
      current = &tables.declare(std::move(*declared));
    }
  }
}

void evaluate(const catalog& tables, const std::vector<std::string_view>& joinList, output& out,
              const sharing& among, uint64_t budget) {
  const table& first = joinList.empty() ? tables.fallback() : tables.get(joinList[0]);
  const table* running = &first;  // the result so far, once a self-join built it
  std::optional<table> built;
  std::vector<const table*> pending;  // joined into the running result, not yet built
  for (size_t index = 1; index < joinList.size(); ++index) {
    const table* next = &tables.get(joinList[index]);
    if (next == &first) {
      // The name finds the running result itself: build it before it is read as a right table.
      if (!pending.empty()) {
        table result = spillChain(*running, pending, budget, among).materialize("temp");
        built = std::move(result);
        running = &*built;
        pending.clear();
      }
      next = running;
    }
    pending.push_back(next);
  }
  out.put('\n');
  if (pending.empty()) {
    table::printHeader(out, "result", running->getCols());
    running->rowStorage().print(out);
  } else {
    spillChain(*running, pending, budget, among).print(out, "result");
  }
}
