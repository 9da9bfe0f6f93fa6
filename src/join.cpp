// The join engine: an order-preserving hash join, run as a pipeline over a chain of tables.
//
// A nested loop over left rows (outer) and right rows (inner) defines the result and its row
// order. The hash join keeps that order: the index on each right table groups the right rows of
// one key value into a chain that stays in right-row order, and the left rows probe it in left
// order, so each left row meets its partners in the order the inner loop would. Pairs whose
// keys differ never agree, so skipping them changes nothing.
//
// Values are compared as a nested loop compares them: integers by number, strings by exact
// bytes. A string on the left meeting an integer on the right is compared with the integer's
// text, which is empty, so only '' agrees; an integer on the left never agrees with a string.
// Neither case is hashed: the first only filters left rows, the second empties the result.
//
// In a chain, a later join reads the result of the earlier ones. Instead of building that
// result, each base row is carried through all joins at once by a small explicit stack of
// cursors, one per join; depth-first order over the cursors is the nested-loop order of the
// chain. A result row is written as the base row's text followed by the kept (unmatched) part of
// each right row's text, so no value is ever formatted again.
#include "join.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <unordered_map>

namespace {

uint64_t mix(uint64_t value) {
  value *= 0x9E3779B97F4A7C15ull;
  return value ^ (value >> 29);
}

uint64_t hashBytes(const char* bytes, size_t size) {
  uint64_t hash = 0x243F6A8885A308D3ull ^ size;
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    hash = mix(hash ^ word);
    bytes += 8;
    size -= 8;
  }
  uint64_t tail = 0;
  if (size > 0) std::memcpy(&tail, bytes, size);
  return mix(hash ^ tail ^ (uint64_t(size) << 56));
}

int32_t printedNumber(const char* at, const char* stop) {
  bool negative = at < stop && *at == '-';
  if (negative) ++at;
  int64_t magnitude = 0;
  for (; at < stop; ++at) magnitude = magnitude * 10 + (*at - '0');
  return int32_t(negative ? -magnitude : magnitude);
}

}  // namespace

void joinChain::reads::settle(size_t fieldCount) {
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  slotOf.assign(fieldCount, none);
  for (size_t slot = 0; slot < fields.size(); ++slot) slotOf[fields[slot]] = uint32_t(slot);
}

// Fills one cell per read slot from a row's printed text. In that text a string field is
// quoted and holds no quote, and an integer field holds no comma, so fields are found without
// knowing their kinds; the kinds only say how to read a field's value.
void joinChain::readCells(std::string_view text, const reads& read, const std::vector<col>& cols,
                          cell* into) {
  const char* at = text.data();
  const char* const stop = at + text.size();
  uint32_t field = 0;
  for (uint32_t wanted : read.fields) {
    for (;; ++field) {
      const char* fieldEnd;
      const char* resume;
      if (at < stop && *at == '\'') {
        const char* close =
            static_cast<const char*>(std::memchr(at + 1, '\'', size_t(stop - at - 1)));
        fieldEnd = close + 1;
      } else {
        const char* comma = static_cast<const char*>(std::memchr(at, ',', size_t(stop - at)));
        fieldEnd = comma ? comma : stop;
      }
      resume = fieldEnd < stop ? fieldEnd + 1 : stop;
      if (field == wanted) {
        if (cols[field].isInt()) {
          *into++ = cell{nullptr, 0, printedNumber(at, fieldEnd)};
        } else {
          *into++ = cell{at + 1, uint32_t(fieldEnd - at - 2), 0};
        }
        at = resume;
        ++field;
        break;
      }
      at = resume;
    }
  }
}

joinChain::joinChain(const table& baseTable, std::vector<const table*> rights)
    : base(&baseTable), resultCols(baseTable.getCols()) {
  for (uint32_t field = 0; field < resultCols.size(); ++field) origins.push_back({0, field});

  stages.resize(rights.size());
  for (size_t index = 0; index < rights.size(); ++index) {
    stage& s = stages[index];
    s.right = rights[index];
    const std::vector<col>& rightCols = s.right->getCols();
    // The first right column of each name; later ones of the same name are never matched.
    std::unordered_map<std::string_view, uint32_t> firstOfName;
    firstOfName.reserve(rightCols.size());
    for (uint32_t field = 0; field < rightCols.size(); ++field)
      firstOfName.emplace(rightCols[field].nameView(), field);

    std::vector<bool> matched(rightCols.size(), false);
    for (size_t left = 0; left < resultCols.size(); ++left) {
      auto found = firstOfName.find(resultCols[left].nameView());
      if (found == firstOfName.end()) continue;
      uint32_t rightField = found->second;
      matched[rightField] = true;
      bool leftInt = resultCols[left].isInt(), rightInt = rightCols[rightField].isInt();
      keyPair pair{origins[left], rightField, leftInt};
      if (leftInt == rightInt)
        s.keys.push_back(pair);
      else if (leftInt)
        blocked = true;
      else
        s.mustBeEmpty.push_back(pair);
    }
    for (uint32_t field = 0; field < rightCols.size(); ++field) {
      if (matched[field]) continue;
      if (!s.kept.empty() && s.kept.back() + 1 != field) s.keptIsContiguous = false;
      s.kept.push_back(field);
      resultCols.push_back(rightCols[field]);
      origins.push_back({uint32_t(index + 1), field});
    }
  }

  // Every value that a key compares is read once per row into a cell.
  auto readsOf = [&](uint32_t stageNumber) -> reads& {
    return stageNumber == 0 ? baseRead : stages[stageNumber - 1].read;
  };
  for (stage& s : stages) {
    for (keyPair& pair : s.keys) {
      readsOf(pair.left.stage).need(pair.left.field);
      s.read.need(pair.rightField);
    }
    for (keyPair& pair : s.mustBeEmpty) readsOf(pair.left.stage).need(pair.left.field);
  }
  baseRead.settle(base->getCols().size());
  for (stage& s : stages) s.read.settle(s.right->getCols().size());
  for (stage& s : stages) {
    for (std::vector<keyPair>* pairs : {&s.keys, &s.mustBeEmpty}) {
      for (keyPair& pair : *pairs) {
        pair.leftSlot = readsOf(pair.left.stage).slotOf[pair.left.field];
        pair.rightSlot = s.read.slotOf[pair.rightField];
      }
    }
  }
  if (!blocked)
    for (stage& s : stages) build(s);
}

// Reads every right row once: its cells, the text of its kept fields, and its place in the
// index. Rows of one key are chained in row order, which is what keeps the nested-loop order.
void joinChain::build(stage& s) {
  const table& right = *s.right;
  const std::vector<col>& cols = right.getCols();
  size_t rowCount = right.rowCount();
  if (rowCount >= none) throw std::bad_alloc();
  size_t slots = s.read.fields.size();
  s.cells.resize(rowCount * slots);
  s.projections.resize(rowCount);

  // The kept fields' text: the whole row when all are kept, else found field by field.
  bool keepAll = s.kept.size() == cols.size();
  for (size_t r = 0; r < rowCount; ++r) {
    std::string_view text = right.rowText(r);
    if (slots > 0) readCells(text, s.read, cols, &s.cells[r * slots]);
    if (keepAll) {
      s.projections[r] = {0, text.size()};
    } else if (s.kept.empty()) {
      s.projections[r] = {0, 0};
    } else {
      // Field boundaries, up to the last kept field.
      const char* at = text.data();
      const char* const stop = at + text.size();
      size_t keptIndex = 0, begin = 0;
      size_t nextOut = s.projectionText.size();
      for (uint32_t field = 0; keptIndex < s.kept.size(); ++field) {
        const char* fieldEnd;
        if (at < stop && *at == '\'')
          fieldEnd = static_cast<const char*>(std::memchr(at + 1, '\'', size_t(stop - at - 1))) + 1;
        else if (const char* comma =
                     static_cast<const char*>(std::memchr(at, ',', size_t(stop - at))))
          fieldEnd = comma;
        else
          fieldEnd = stop;
        if (s.kept[keptIndex] == field) {
          if (s.keptIsContiguous) {
            if (keptIndex == 0) begin = size_t(at - text.data());
            if (keptIndex + 1 == s.kept.size())
              s.projections[r] = {begin, size_t(fieldEnd - text.data()) - begin};
          } else {
            if (keptIndex > 0) s.projectionText.push_back(',');
            s.projectionText.append(at, size_t(fieldEnd - at));
            if (keptIndex + 1 == s.kept.size())
              s.projections[r] = {nextOut, s.projectionText.size() - nextOut};
          }
          ++keptIndex;
        }
        at = fieldEnd < stop ? fieldEnd + 1 : stop;
      }
    }
  }

  if (s.keys.empty()) return;  // every right row is a candidate, in order
  size_t capacity = 16;
  while (capacity < rowCount * 2) capacity *= 2;
  s.buckets.assign(capacity, bucket{0, none, none});
  s.next.assign(rowCount, none);
  size_t mask = capacity - 1;
  for (uint32_t r = 0; r < rowCount; ++r) {
    const cell* rowCells = &s.cells[r * slots];
    uint64_t hash = 0;
    for (const keyPair& pair : s.keys) {
      const cell& value = rowCells[pair.rightSlot];
      hash = mix(hash ^ (pair.isInt ? uint64_t(uint32_t(value.number)) : hashBytes(value.text, value.size)));
    }
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      bucket& b = s.buckets[at];
      if (b.head == none) {
        b = bucket{hash, r, r};
        break;
      }
      if (b.hash != hash) continue;
      const cell* headCells = &s.cells[b.head * slots];
      bool same = true;
      for (const keyPair& pair : s.keys) {
        const cell& x = rowCells[pair.rightSlot];
        const cell& y = headCells[pair.rightSlot];
        same = pair.isInt ? x.number == y.number
                          : x.size == y.size && std::memcmp(x.text, y.text, x.size) == 0;
        if (!same) break;
      }
      if (!same) continue;
      s.next[b.tail] = r;
      b.tail = r;
      break;
    }
  }
}

uint32_t joinChain::first(size_t level, const std::vector<cell>& baseCells,
                          const std::vector<uint32_t>& current) const {
  const stage& s = stages[level];
  auto leftCell = [&](const keyPair& pair) -> const cell& {
    if (pair.left.stage == 0) return baseCells[pair.leftSlot];
    const stage& from = stages[pair.left.stage - 1];
    return from.cells[size_t(current[pair.left.stage - 1]) * from.read.fields.size() + pair.leftSlot];
  };
  for (const keyPair& pair : s.mustBeEmpty)
    if (leftCell(pair).size != 0) return none;
  if (s.keys.empty()) return s.right->rowCount() > 0 ? 0 : none;

  uint64_t hash = 0;
  for (const keyPair& pair : s.keys) {
    const cell& value = leftCell(pair);
    hash = mix(hash ^ (pair.isInt ? uint64_t(uint32_t(value.number)) : hashBytes(value.text, value.size)));
  }
  size_t mask = s.buckets.size() - 1;
  size_t slots = s.read.fields.size();
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const bucket& b = s.buckets[at];
    if (b.head == none) return none;
    if (b.hash != hash) continue;
    const cell* headCells = &s.cells[size_t(b.head) * slots];
    bool same = true;
    for (const keyPair& pair : s.keys) {
      const cell& x = leftCell(pair);
      const cell& y = headCells[pair.rightSlot];
      same = pair.isInt ? x.number == y.number
                        : x.size == y.size && std::memcmp(x.text, y.text, x.size) == 0;
      if (!same) break;
    }
    if (same) return b.head;
  }
}

template <class Emit>
void joinChain::run(Emit& emit) const {
  if (blocked) return;
  const std::vector<col>& baseCols = base->getCols();
  bool baseHasValues = !baseCols.empty();
  size_t depth = stages.size();
  std::vector<cell> baseCells(baseRead.fields.size());
  std::vector<uint32_t> current(depth, none);
  std::vector<std::string_view> parts;
  parts.reserve(depth + 1);

  auto emitRow = [&](std::string_view baseText) {
    parts.clear();
    if (baseHasValues) parts.push_back(baseText);
    for (size_t level = 0; level < depth; ++level) {
      const stage& s = stages[level];
      if (s.kept.empty()) continue;
      const projection& p = s.projections[current[level]];
      const char* from = s.keptIsContiguous ? s.right->rowText(current[level]).data()
                                            : s.projectionText.data();
      parts.emplace_back(from + p.begin, p.size);
    }
    emit(parts);
  };

  for (size_t b = 0; b < base->rowCount(); ++b) {
    std::string_view baseText = base->rowText(b);
    if (depth == 0) {
      emitRow(baseText);
      continue;
    }
    if (!baseCells.empty()) readCells(baseText, baseRead, baseCols, baseCells.data());
    size_t level = 0;
    current[0] = first(0, baseCells, current);
    for (;;) {
      if (current[level] == none) {
        if (level == 0) break;
        --level;
      } else if (level + 1 < depth) {
        ++level;
        current[level] = first(level, baseCells, current);
        continue;
      } else {
        emitRow(baseText);
      }
      // Advance the cursor at this level to the next partner, in right-row order.
      const stage& s = stages[level];
      uint32_t r = current[level];
      current[level] = s.keys.empty() ? (r + 1 < s.right->rowCount() ? r + 1 : none) : s.next[r];
    }
  }
}

void joinChain::print(output& out, std::string_view title) const {
  table::printHeader(out, title, resultCols);
  auto emit = [&out](const std::vector<std::string_view>& parts) {
    size_t size = parts.empty() ? 1 : parts.size();  // the commas between parts, the line end
    for (std::string_view part : parts) size += part.size();
    char* at = out.reserve(size);
    bool firstPart = true;
    for (std::string_view part : parts) {
      if (!firstPart) *at++ = ',';
      firstPart = false;
      std::memcpy(at, part.data(), part.size());
      at += part.size();
    }
    *at++ = '\n';
    out.commit(at);
  };
  run(emit);
}

table joinChain::materialize(std::string_view title) const {
  table result(title);
  for (const col& column : resultCols) result.addcol(column);
  rowList& rows = result.rowStorage();
  auto emit = [&rows](const std::vector<std::string_view>& parts) {
    rows.beginRow();
    bool firstPart = true;
    for (std::string_view part : parts) {
      if (!firstPart) rows.add(',');
      firstPart = false;
      rows.add(part);
    }
    rows.endRow();
  };
  run(emit);
  return result;
}

table table::join(const table& right) const { return joinChain(*this, {&right}).materialize("temp"); }

row table::concat(const std::vector<var>& first, const std::vector<var>& second) const {
  std::vector<var> values;
  values.reserve(first.size() + second.size());
  values.insert(values.end(), first.begin(), first.end());
  values.insert(values.end(), second.begin(), second.end());
  return row(values);
}
