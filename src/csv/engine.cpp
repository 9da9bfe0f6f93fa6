// The adapter between natjoin-csv and the join engine. Each encoded table becomes a `table`
// whose rows point into its encoded lines (they are in printed form, so none is copied); the
// tables are joined by one join chain, or a single table printed as it is, as natjoin's driver
// does, into an output sink on the given descriptor.
#include "csv/engine.h"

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

void printJoin(const std::vector<encodedTable>& tables, int fd) {
  try {
    output out(fd);
    std::vector<table> built;
    built.reserve(tables.size());
    for (const encodedTable& encoded : tables) built.push_back(buildTable(encoded));
    if (built.size() == 1) {
      built[0].rename("result");
      built[0].print(out);
    } else {
      std::vector<const table*> rights;
      for (size_t index = 1; index < built.size(); ++index) rights.push_back(&built[index]);
      joinChain(built[0], rights).print(out, "result");
    }
    out.close();
  } catch (const ioError& failure) {
    throw csvError{std::string("cannot pass on the joined rows: ") + std::strerror(failure.code)};
  }
}
