#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/environment.h"
#include "runtime/parallel.h"

// The only part of natjoin-csv that uses natjoin's own join engine, kept to a narrow surface
// (tables built from data lines, the join chain, the printer) so that the engine can change
// beneath it.

// A table ready for the join: column names already encoded (see encoding.h), and its rows as
// natjoin data lines (see encoder.h) in `lines`, which `owner` keeps alive and nobody changes.
struct encodedTable {
  std::string name;
  std::vector<std::string> columns;
  std::vector<char> isInt;  // per column
  std::shared_ptr<const void> owner;
  std::string_view lines;
};

// Writes to `fd` the natural join of `tables`, left to right, in natjoin's printed form: the
// header line "result(NAME TYPE, ...)" with TYPE "int" or "text", then one data line per row,
// in natjoin's row order, the work shared as `among` says, within the memory that `environment`
// leaves (through temporary files where a right table does not fit). Takes `fd` over and closes
// it, also when it throws: csvError when the bytes cannot be written.
void printJoin(const std::vector<encodedTable>& tables, int fd, const sharing& among,
               const runEnvironment& environment);
