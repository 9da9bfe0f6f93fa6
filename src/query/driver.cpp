// The driver's steps, shared by the tool, its fuzz target and natjoin-mpi: opening the input,
// reading the query line, and the two steps after the copy of the input.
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
#include "query/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "spill/spill.h"
#include "text/header.h"

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::shared_ptr<const inputText> openInput(const char* inputPath, const char* outputPath) {
  int inputFd = ::open(inputPath, O_RDONLY | O_CLOEXEC);
  if (inputFd < 0) return nullptr;
  struct stat inputInfo, outputInfo;
  // Opening the output truncates it, so an output that is the input file itself, under any
  // name, is refused before that can happen.
  bool refused = fstat(inputFd, &inputInfo) != 0 || S_ISDIR(inputInfo.st_mode) ||
                 (S_ISREG(inputInfo.st_mode) && ::stat(outputPath, &outputInfo) == 0 &&
                  sameFile(inputInfo, outputInfo));
  std::shared_ptr<const inputText> text;
  if (!refused) {
    try {
      text = inputText::read(inputFd);
    } catch (const ioError&) {
    }
  }
  ::close(inputFd);
  return text;
}

spillSettings spillSettingsOf(const memoryPlan& memory, const runEnvironment& environment,
                              const sharing& among) {
  return spillSettings{memory.budget,
                       leastPartBytes,
                       size_t(environment.openFiles.value_or(SIZE_MAX)),
                       among,
                       environment.tempDirectory,
                       memory.blockBytes};
}

std::vector<std::string_view> readJoinList(lineReader& lines) {
  std::string_view queryLine;
  lines.next(queryLine);
  std::vector<std::string_view> joinList = splitTokens(queryLine);
  if (!joinList.empty()) joinList.erase(joinList.begin());
  return joinList;
}

void readDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                      catalog& tables, const readPlan& plan) {
  readDeclarations(lines, text, tables, [&plan](table& into, std::string_view rest) {
    return addDataLines(into, rest, plan);
  });
}

void readDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                      catalog& tables, const sectionReader& read) {
  std::string_view line;
  bool headerExpected = false;
  table* current = &tables.fallback();
  for (;;) {
    if (!headerExpected) {
      // Every data line up to the next empty line, many at once; long runs on several threads.
      lines.skip(read(*current, lines.rest()));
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

chainSteps prepareChain(const catalog& tables, const std::vector<std::string_view>& joinList,
                        const spillSettings& settings) {
  chainSteps steps;
  const table& first = joinList.empty() ? tables.fallback() : tables.get(joinList[0]);
  steps.base = &first;
  for (size_t index = 1; index < joinList.size(); ++index) {
    const table* next = &tables.get(joinList[index]);
    if (next == &first) {
      // The name finds the running result itself: build it before it is read as a right table.
      if (!steps.rights.empty()) {
        steps.built = std::make_unique<table>(
            spillChain(*steps.base, steps.rights, settings).materialize("temp"));
        steps.base = steps.built.get();
        steps.rights.clear();
      }
      next = steps.base;
    }
    steps.rights.push_back(next);
  }
  return steps;
}

void printChain(const table& base, const std::vector<const table*>& rights, output& out,
                const spillSettings& settings) {
  if (rights.empty()) {
    table::printHeader(out, "result", base.getCols());
    base.rowStorage().print(out);
  } else {
    spillChain(base, rights, settings).print(out, "result");
  }
}

void evaluate(const catalog& tables, const std::vector<std::string_view>& joinList, output& out,
              const spillSettings& settings) {
  chainSteps steps = prepareChain(tables, joinList, settings);
  out.put('\n');
  printChain(*steps.base, steps.rights, out, settings);
}
