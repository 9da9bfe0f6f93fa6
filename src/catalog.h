#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "table.h"

// The tables an input declares, by name, and the fallback table `nothing`: the table of every
// name that no header line declares, which holds one empty row for each data line before the
// first header line. A name declared again keeps its first table: the data lines after the
// later header line add their rows to that one. Tables are only ever added, and stay where they
// are, so references to them last as long as the catalog.
class catalog {
 public:
  catalog() : nothing("") {}

  // Declares `declared` under `name` unless that name is declared already; returns the table
  // of that name, which the data lines that follow add their rows to.
  table& declare(std::string_view name, table declared);
  // The table first declared under exactly `name`, or `nothing`.
  table& get(std::string_view name);
  // The fallback table.
  table& fallback() { return nothing; }

 private:
  // Finds a name from a view of it, with no string made for the lookup.
  struct nameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  std::unordered_map<std::string, table, nameHash, std::equal_to<>> byName;
  table nothing;
};
