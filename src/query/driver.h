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

// The input file at `inputPath`, read whole (io/input.h); null when it cannot be opened or
// read, is a directory, or is the file at `outputPath` itself under any name: opening the
// output empties it, so that case is refused before it can happen.
std::shared_ptr<const inputText> openInput(const char* inputPath, const char* outputPath);

// Reads the query line from `lines` and returns the join list: its tokens after the first.
std::vector<std::string_view> readJoinList(lineReader& lines);

// Reads the declarations that follow the query line of `text` from `lines` into `tables`,
// sharing long runs of data lines as `plan` says.
void readDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                      catalog& tables, const readPlan& plan);

// The join list as one chain: its base, and the tables joined to it in turn. The base is a
// catalog table, or the running result that a self-join made the chain build (`built`).
struct chainSteps {
  const table* base = nullptr;
  std::unique_ptr<table> built;
  std::vector<const table*> rights;
};

// The chain of the join list over `tables`: the running result is built, on the threads of
// `among` within `budget`, wherever a later name finds it (a self-join), and nowhere else.
chainSteps prepareChain(const catalog& tables, const std::vector<std::string_view>& joinList,
                        const sharing& among, uint64_t budget);

// Writes the result of `base` joined in turn with `rights` under the name "result": its header
// line, then its rows.
void printChain(const table& base, const std::vector<const table*>& rights, output& out,
                const sharing& among, uint64_t budget);

// Evaluates the join list (the query line's names after the first token) over `tables` and
// writes the result under the name "result", sharing the joins among `among`; joins whose
// indexes exceed `budget` bytes go through temporary files.
void evaluate(const catalog& tables, const std::vector<std::string_view>& joinList, output& out,
              const sharing& among, uint64_t budget);
