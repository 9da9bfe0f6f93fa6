// The catalog of declared tables. Only the first declaration of a name is ever looked up, so
// it is the only one kept; the map's nodes stay where they are as tables are added.
#include "catalog.h"

table& catalog::declare(std::string_view name, table declared) {
  return byName.try_emplace(std::string(name), std::move(declared)).first->second;
}

table& catalog::get(std::string_view name) {
  auto found = byName.find(name);
  return found == byName.end() ? nothing : found->second;
}
