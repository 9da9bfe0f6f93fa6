#pragma once
#include <deque>
#include <string_view>

#include "nameindex.h"
#include "table.h"

// The tables an input declares, by name, and the fallback table `nothing`: the table of every
// name that no header line declares, which holds one empty row for each data line before the
// first header line. A name declared again keeps its first table: the data lines after the
// later header line add their rows to that one. Tables are only ever added, and stay where they
// are, so references to them last as long as the catalog.
class catalog {
 public:
  catalog() : nothing("") {}

  // Declares `declared` under its own name unless that name is declared already; returns the
  // table of that name, which the data lines that follow add their rows to.
  table& declare(table declared);
  // The table first declared under exactly `name`, or `nothing`.
  table& get(std::string_view name);
  // The fallback table.
  table& fallback() { return nothing; }

 private:
  uint32_t numberOf(std::string_view name) const;

  // In order of declaration, side by side in a few large blocks (a query of many small tables
  // allocates little per table); a deque never moves what it holds.
  std::deque<table> tables;
  nameIndex byName;  // each name's number in `tables`
  table nothing;
};
