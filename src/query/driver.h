#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "io/input.h"
#include "io/output.h"
#include "model/catalog.h"
#include "model/table.h"
#include "runtime/environment.h"
#include "runtime/parallel.h"
#include "spill/budget.h"
#include "spill/spilljoin.h"
#include "text/datalines.h"

// The input file at `inputPath`, read whole (io/input.h); null when it cannot be opened or
// read, is a directory, or is the file at `outputPath` itself under any name: opening the
// output empties it, so that case is refused before it can happen.
std::shared_ptr<const inputText> openInput(const char* inputPath, const char* outputPath);

// The settings of a run's joins: the budget and blocks of `memory`, the descriptors and the
// temporary directory of `environment`, and the threads of `among`.
spillSettings spillSettingsOf(const memoryPlan& memory, const runEnvironment& environment,
                              const sharing& among);

// Reads the query line from `lines` and returns the join list: its tokens after the first.
std::vector<std::string_view> readJoinList(lineReader& lines);

// Reads the declarations that follow the query line of `text` from `lines` into `tables`,
// sharing long runs of data lines as `plan` says.
void readDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                      catalog& tables, const readPlan& plan);

// Reads a section of a table's data lines: appends to `into` the rows it holds of the data lines
// at the start of `text` and returns the bytes those lines take, line ends included, as
// addDataLines does. A reader may hold fewer rows than the section has (a rank's share).
using sectionReader = std::function<size_t(table& into, std::string_view text)>;

// readDeclarations with each section of data lines read by `read`.
void readDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                      catalog& tables, const sectionReader& read);

// The join list as one chain: its base, and the tables joined to it in turn. The base is a
// catalog table, or the running result that a self-join made the chain build (`built`).
struct chainSteps {
  const table* base = nullptr;
  std::unique_ptr<table> built;
  std::vector<const table*> rights;
};

// The chain of the join list over `tables`: the running result is built, as `settings` say,
// wherever a later name finds it (a self-join), and nowhere else.
chainSteps prepareChain(const catalog& tables, const std::vector<std::string_view>& joinList,
                        const spillSettings& settings);

// Writes the result of `base` joined in turn with `rights` under the name "result": its header
// line, then its rows.
void printChain(const table& base, const std::vector<const table*>& rights, output& out,
                const spillSettings& settings);

// Evaluates the join list (the query line's names after the first token) over `tables` and
// writes the result under the name "result", sharing the joins as `settings` say; joins whose
// indexes exceed its budget go through temporary files.
void evaluate(const catalog& tables, const std::vector<std::string_view>& joinList, output& out,
              const spillSettings& settings);
