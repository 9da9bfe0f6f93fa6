// The catalog of declared tables. Only the first declaration of a name is ever looked up, so
// it is the only one kept. A table is found by its number in the catalog, through an index of
// numbers by name that compares against the tables' own names.
#include "model/catalog.h"

#include <utility>

uint32_t catalog::numberOf(std::string_view name) const {
  return byName.find(name, [this](uint32_t number) { return at(number).nameView(); });
}

table& catalog::declare(table declared) {
  uint32_t number = numberOf(declared.nameView());
  if (number != nameIndex::absent) return at(number);
  if (count % chunkTables == 0) chunks.emplace_back().reserve(chunkTables);
  table& added = chunks.back().emplace_back(std::move(declared));
  byName.add(added.nameView(), count++);
  return added;
}

const table& catalog::get(std::string_view name) const {
  uint32_t number = numberOf(name);
  return number == nameIndex::absent ? nothing : at(number);
}
