#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "io/input.h"
#include "io/output.h"
#include "model/catalog.h"
#include "model/table.h"
#include "runtime/parallel.h"
#include "text/datalines.h"

// Reads the declarations that follow the query line of `text` from `lines` into `tables`,
// sharing long runs of data lines as `plan` says.
void readDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                      catalog& tables, const readPlan& plan);

// Evaluates the join list (the query line's names after the first token) over `tables` and
// writes the result under the name "result", sharing the joins among `among`; joins whose
// indexes exceed `budget` bytes go through temporary files.
void evaluate(const catalog& tables, const std::vector<std::string_view>& joinList, output& out,
              const sharing& among, uint64_t budget);
