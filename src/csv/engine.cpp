// The adapter between natjoin-csv and the join engine. Each encoded table becomes a `table`
// whose rows point into its encoded lines (they are in printed form, so none is copied); the
// tables are joined by one join chain (a single table is a chain without joins) within the
// process's memory as natjoin's driver does, and its rows go through the caller's rewriting
// into an output sink on the given descriptor. A chain too large for memory is joined through
// temporary files into a result table, which is then rewritten as a chain without joins.
#include "csv/engine.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "csv/failure.h"
#include "io/output.h"
#include "join/join.h"
#include "model/table.h"
#include "runtime/environment.h"
#include "spill/budget.h"
#include "spill/spill.h"
#include "text/datalines.h"

namespace {

table buildTable(const encodedTable& encoded) {
  table built(encoded.name);
  for (size_t column = 0; column < encoded.columns.size(); ++column)
    built.addcol(col(encoded.columns[column], encoded.isInt[column] ? "int" : "text"));
  built.attachInput(encoded.owner, encoded.lines);
  // Encoded lines are never empty, so no empty line ends the rows early.
  if (addDataLines(built, encoded.lines) != encoded.lines.size()) {
    throw csvError{"internal error: rows left unread"};
  }
  return built;
}

// The chain's result in a temporary file. Apart from the result's own writes, which come
// later, only temporary files fail here, and a fault names their directory, not the result.
table materialized(const spillChain& chain, const std::string& tempDirectory) {
  try {
    return chain.materialize("result");
  } catch (const ioError& failure) {
    throwTemporaryFault(tempDirectory, failure);
  }
}

}  // namespace

void printJoin(const std::vector<encodedTable>& tables, bool left, std::string_view header,
               const rowRewriter& form, int fd, const std::string& fileName, const sharing& among,
               const runEnvironment& environment) {
  try {
    // The join within the process's memory, as natjoin's own: a right table too large for it
    // goes through temporary files.
    memoryPlan memory = memoryPlanOf(environment);
    output out(fd, memory.blockBytes);
    out.write(header);
    std::vector<table> built;
    built.reserve(tables.size());
    for (const encodedTable& encoded : tables) built.push_back(buildTable(encoded));
    std::vector<const table*> rights;
    for (size_t index = 1; index < built.size(); ++index) rights.push_back(&built[index]);
    spillSettings settings{memory.budget,
                           leastPartBytes,
                           size_t(environment.openFiles.value_or(SIZE_MAX)),
                           among,
                           environment.tempDirectory,
                           memory.blockBytes};
    spillChain budgeted(built[0], rights, settings);
    if (budgeted.inMemory()) {
      joinChain chain(built[0], rights, among);
      if (left) chain.keepUnmatchedRows();
      chain.printRows(out, &form, among);
    } else if (left) {
      throw csvError{"--left: the join does not fit in memory, and a left join is done only there"};
    } else {  // the result, in a temporary file, read in place and rewritten as a chain of one
      table result = materialized(budgeted, environment.tempDirectory);
      joinChain(result, {}, among).printRows(out, &form, among);
    }
    out.close();
  } catch (const ioError& failure) {
    if (failure.code == ENOMEM) throw std::bad_alloc();  // the writer's memory, not the file
    throw csvError{fileName + ": cannot write: " + std::strerror(failure.code),
                   failure.code == EPIPE};
  }
}
