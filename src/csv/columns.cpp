// Renaming and dropping an input's columns. The edits apply to the header as read, all at
// once, so that two columns may trade names; only the names that come out must differ.
#include "csv/columns.h"

#include <unordered_set>

#include "csv/failure.h"

inputColumns editColumns(const std::vector<std::string>& header, size_t position,
                         const std::string& input, const std::vector<columnEdit>& edits,
                         const std::string& fileName) {
  std::vector<std::string> names = header;
  std::vector<char> dropped(header.size(), 0);
  for (const columnEdit& edit : edits) {
    if (!edit.appliesTo(position, input)) continue;
    size_t field = 0;
    while (field < header.size() && header[field] != edit.column) ++field;
    if (field == header.size()) {
      throw csvError{fileName + ": " + (edit.drop ? "--drop" : "--rename") +
                     ": the header has no column \"" + edit.column + "\""};
    }
    if (edit.drop) {
      dropped[field] = 1;
    } else {
      names[field] = edit.newName;
    }
  }
  inputColumns columns;
  std::unordered_set<std::string> seen;
  for (size_t field = 0; field < header.size(); ++field) {
    if (dropped[field]) continue;
    if (!seen.insert(names[field]).second) {
      throw csvError{fileName + ": after --rename two columns are named \"" + names[field] + "\""};
    }
    columns.names.push_back(names[field]);
    columns.fields.push_back(uint32_t(field));
  }
  if (columns.names.empty()) throw csvError{fileName + ": --drop leaves no column"};
  return columns;
}
