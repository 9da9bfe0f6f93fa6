// Row storage. Rows that came in already printed cost one span each (16 bytes) and no copy of
// their text; every other row's text is appended to a growing arena, addressed by offset so the
// arena may move when it grows.
#include "rowlist.h"

#include <algorithm>
#include <cstring>

void rowList::attach(std::shared_ptr<const void> bytesOwner, std::string_view bytes) {
  owner = std::move(bytesOwner);
  source = bytes.data();
  sourceEnd = bytes.data() + bytes.size();
}

void rowList::append(std::string_view text) {
  beginRow();
  add(text);
  endRow();
}
