// The kept fields of a right row, taken out of its printed text: one piece of it where the kept
// fields are consecutive, else each kept field's text in turn, a comma between two.
#include "join/keptfields.h"

keptFields::keptFields(const stagePlan& plan) {
  const std::vector<col>& cols = plan.right->getCols();
  isKept.assign(cols.size(), 0);
  for (uint32_t field : plan.kept) isKept[field] = 1;
  for (const col& column : cols) isInt.push_back(column.isInt());
  any = !plan.kept.empty();
  if (!any) return;
  first = plan.kept.front();
  last = plan.kept.back();
  contiguous = last - first + 1 == plan.kept.size();
  toTheEnd = last + 1 == cols.size();
  lastFieldsKept = contiguous && toTheEnd;
  for (uint32_t field = 0; field < first; ++field) stringsBefore |= !isInt[field];
}

char* keptFields::copyEach(std::string_view text, char* to) const {
  if (!any) return to;
  return copyWalking(text, last, to, [this](uint32_t field, const char* at, const char* stop) {
    return printedFieldEnd(at, stop, isInt[field]);
  });
}

std::string_view keptFields::of(std::string_view text, std::string& scratch) const {
  if (contiguous || !any) return span(text);
  scratch.resize(bound(text));
  return std::string_view(scratch.data(), size_t(copyEach(text, scratch.data()) - scratch.data()));
}
