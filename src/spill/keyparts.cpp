// Cutting rows into parts by key: which fields are keys, found from the columns alone.
#include "spill/keyparts.h"

col tagColumn() { return col("(tag)", "int"); }

keyFields keysOf(const std::vector<col>& left, const std::vector<col>& right) {
  keyFields keys;
  for (uint32_t leftField = 0; leftField < left.size(); ++leftField) {
    for (uint32_t rightField = 0; rightField < right.size(); ++rightField) {
      if (right[rightField].nameView() != left[leftField].nameView()) continue;
      keys.shared = true;
      if (left[leftField].isInt() == right[rightField].isInt()) {
        keys.left.push_back(leftField);
        keys.right.push_back(rightField);
      } else if (left[leftField].isInt()) {
        keys.blocked = true;
      }
      break;
    }
  }
  return keys;
}
