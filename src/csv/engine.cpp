// The adapter between natjoin-csv and the join engine. Each encoded table becomes a `table`
// whose rows point into its encoded lines (they are in printed form, so none is copied); the
// tables are joined by one join chain (a single table is a chain without joins), whose rows go
// through the caller's rewriting into an output sink on the given descriptor.
#include "csv/engine.h"

#include <cerrno>
#include <cstring>

#include "csv/failure.h"
#include "io/output.h"
#include "join/join.h"
#include "model/table.h"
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

}  // namespace

void printJoin(const std::vector<encodedTable>& tables, bool left, std::string_view header,
               const rowRewriter& form, int fd, const std::string& fileName, const sharing& among) {
  try {
    output out(fd);
    out.write(header);
    std::vector<table> built;
    built.reserve(tables.size());
    for (const encodedTable& encoded : tables) built.push_back(buildTable(encoded));
    std::vector<const table*> rights;
    for (size_t index = 1; index < built.size(); ++index) rights.push_back(&built[index]);
    joinChain chain(built[0], rights, among);
    if (left) chain.keepUnmatchedRows();
    chain.printRows(out, &form, among);
    out.close();
  } catch (const ioError& failure) {
    throw csvError{fileName + ": cannot write: " + std::strerror(failure.code),
                   failure.code == EPIPE};
  }
}
