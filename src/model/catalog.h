#pragma once
#include <string_view>
#include <vector>

#include "base/nameindex.h"
#include "model/table.h"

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
  // The table first declared under exactly `name`, or `nothing`. Tables are found by their
  // own names, so the catalog gives them out to read, and to add rows (declare, fallback) only.
  const table& get(std::string_view name) const;
  // The fallback table.
  table& fallback() { return nothing; }
  const table& fallback() const { return nothing; }

 private:
  static constexpr size_t chunkTables = 256;
  uint32_t numberOf(std::string_view name) const;
  table& at(uint32_t number) { return chunks[number / chunkTables][number % chunkTables]; }
  const table& at(uint32_t number) const {
    return chunks[number / chunkTables][number % chunkTables];
  }

  // In order of declaration, side by side in chunks of `chunkTables`, each reserved whole so
  // that no table ever moves: a query of many small tables allocates one chunk for each 256.
  std::vector<std::vector<table>> chunks;
  uint32_t count = 0;
  nameIndex byName;  // each name's number in `tables`
  table nothing;
};
