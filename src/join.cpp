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

#include "bytes.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// Reserves room for `count` elements and asks for huge pages when the array is large: an index
// of many megabytes probed at random would otherwise miss the TLB on nearly every look-up. It
// must come before the first touch, which is what decides the page size.
template <class T>
void reserveLarge(std::vector<T>& array, size_t count) {
  array.reserve(count);
  size_t bytes = count * sizeof(T);
  if (bytes < (size_t(4) << 20)) return;
  constexpr uintptr_t huge = uintptr_t(2) << 20;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(array.data()) + huge - 1) & ~(huge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(array.data()) + bytes) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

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

}  // namespace

void joinChain::reads::settle(size_t fieldCount) {
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  slotOf.assign(fieldCount, none);
  for (size_t slot = 0; slot < fields.size(); ++slot) slotOf[fields[slot]] = uint32_t(slot);
}

namespace {

// The end of the field of the given kind that starts at `at` in a printed row: a string field
// is quoted and holds no quote, an integer field is an optional '-' and digits.
inline const char* printedFieldEnd(const char* at, const char* stop, bool isInt) {
  if (!isInt) return findByte(at + 1, stop, '\'') + 1;
  at += at < stop && *at == '-';
  return digitsEnd(at, stop);
}

// Reads the field of the given kind that starts at `at` in a printed row into `into` and
// returns its end: the number of an integer field, parsed as its digits are passed, or the text
// between the quotes of a string field.
inline const char* readPrintedField(const char* at, const char* stop, bool isInt,
                                    joinChain::cell& into) {
  if (!isInt) {
    const char* end = findByte(at + 1, stop, '\'') + 1;
    into = joinChain::cell{at + 1, uint32_t(end - at - 2), 0};
    return end;
  }
  bool negative = at < stop && *at == '-';
  at += negative;
  int64_t magnitude = 0;
  for (; at < stop && unsigned(*at - '0') < 10; ++at) magnitude = magnitude * 10 + (*at - '0');
  into = joinChain::cell{nullptr, 0, int32_t(negative ? -magnitude : magnitude)};
  return at;
}

}  // namespace

// Fills one cell per read slot from a row's printed text, walking its fields once.
void joinChain::readCells(std::string_view text, const reads& read, const std::vector<col>& cols,
                          cell* into) {
  const char* at = text.data();
  const char* const stop = at + text.size();
  uint32_t field = 0;
  for (uint32_t wanted : read.fields) {
    for (; field < wanted; ++field) at = printedFieldEnd(at, stop, cols[field].isInt()) + 1;
    at = readPrintedField(at, stop, cols[field].isInt(), *into++) + 1;
    ++field;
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
      if (pair.left.stage > 0) stages[pair.left.stage - 1].readLater = true;
      readsOf(pair.left.stage).need(pair.left.field);
      s.read.need(pair.rightField);
    }
    for (keyPair& pair : s.mustBeEmpty) {
      if (pair.left.stage > 0) stages[pair.left.stage - 1].readLater = true;
      readsOf(pair.left.stage).need(pair.left.field);
    }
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
  for (stage& s : stages) {
    s.exactKeys = s.keys.size() <= 2;
    for (const keyPair& pair : s.keys) s.exactKeys = s.exactKeys && pair.isInt;
  }
  if (!blocked)
    for (stage& s : stages) build(s);
}

namespace {

uint64_t keyHash(const joinChain::cell& value, bool isInt, uint64_t hash) {
  return mix(hash ^ (isInt ? uint64_t(uint32_t(value.number)) : hashBytes(value.text, value.size)));
}

bool sameValue(const joinChain::cell& x, const joinChain::cell& y, bool isInt) {
  return isInt ? x.number == y.number
               : x.size == y.size && std::memcmp(x.text, y.text, x.size) == 0;
}

}  // namespace

// A key's fingerprint: one or two integers packed side by side, which is the key itself, or a
// hash of any other key, which equal keys share but which two different keys may share too.
template <class CellOf>
uint64_t joinChain::fingerprint(const stage& s, const CellOf& cellOf) {
  uint64_t print = 0;
  if (s.exactKeys) {
    for (const keyPair& pair : s.keys) print = (print << 32) | uint32_t(cellOf(pair).number);
    return print;
  }
  for (const keyPair& pair : s.keys) print = keyHash(cellOf(pair), pair.isInt, print);
  return print;
}

size_t joinChain::stage::home(uint64_t print) const {
  // Multiplying spreads packed integers over the whole word; the high half then picks a bucket
  // among `buckets.size()`, which need not be a power of two.
  uint64_t spread = (print ^ (print >> 31)) * 0x9E3779B97F4A7C15ull;
  return size_t(((spread >> 32) * buckets.size()) >> 32);
}

// Reads every right row once, in order, keeping what probes read: the text of its kept fields
// and, where they are compared later, its cells. Rows are grouped by key as they come: groups
// are numbered in order of their first row and keep their rows in row order, which is what
// keeps the nested loop's order. When a key repeats, the groups are then laid out one after
// another, so that a probe's partners are one sequential run; when none repeats, row order
// already is that layout.
void joinChain::build(stage& s) {
  const table& right = *s.right;
  const std::vector<col>& cols = right.getCols();
  const rowList& rows = right.rowStorage();
  size_t rowCount = rows.size();
  if (rowCount >= none) throw std::bad_alloc();
  s.rowCount = uint32_t(rowCount);
  size_t slots = s.read.fields.size();
  bool hashed = !s.keys.empty();
  bool keepCells = s.readLater || (hashed && !s.exactKeys);

  uint32_t lastField = 0;
  if (!s.kept.empty()) lastField = s.kept.back();
  if (!s.read.fields.empty()) lastField = std::max(lastField, s.read.fields.back());
  bool walkRows = hashed || keepCells || !s.kept.empty();
  std::vector<uint8_t> isKept(cols.size(), 0);
  for (uint32_t field : s.kept) isKept[field] = 1;

  reserveLarge(s.keptEnd, rowCount + 1);
  s.keptEnd.assign(1, 0);
  s.keptText.reserve(rows.textBytes());
  if (keepCells) reserveLarge(s.cells, rowCount * slots);
  if (hashed) {
    size_t capacity = std::max<size_t>(16, rowCount + rowCount / 2);
    if (capacity >= none) throw std::bad_alloc();
    reserveLarge(s.buckets, capacity);
    s.buckets.assign(capacity, bucket{0, 0, 0});
  }
  uint32_t groups = 0;
  std::vector<uint32_t> groupOf;     // each row's group, kept once some key has repeated
  std::vector<uint32_t> groupFirst;  // each group's first row, likewise

  // One walk over a row's fields up to the last one wanted: its cells, and its kept fields
  // appended to the kept text with a comma between each two.
  auto walk = [&](std::string_view text, cell* cells) {
    const char* at = text.data();
    const char* const stop = at + text.size();
    bool firstKept = true;
    for (uint32_t field = 0; field <= lastField; ++field) {
      bool isInt = cols[field].isInt();
      const char* end = s.read.slotOf[field] != none
                            ? readPrintedField(at, stop, isInt, cells[s.read.slotOf[field]])
                            : printedFieldEnd(at, stop, isInt);
      if (isKept[field]) {
        if (!firstKept) s.keptText.push_back(',');
        firstKept = false;
        s.keptText.append(at, size_t(end - at));
      }
      at = end + 1;
    }
    s.keptEnd.push_back(s.keptText.size());
  };

  // Rows go into the index a block at a time, each block's buckets prefetched first: a large
  // index misses the cache on nearly every insertion.
  // Rows of very many key columns come fewer to a block, so that a block's cells stay small.
  constexpr size_t maxBlock = 16;
  size_t block = std::clamp<size_t>(4096 / (slots + 1), 1, maxBlock);
  std::vector<cell> blockCells(block * slots + 1);
  uint64_t prints[maxBlock];
  rowList::reader reader(rows);
  std::string_view text;
  for (uint32_t rowIndex = 0, more = true; more;) {
    uint32_t blockStart = rowIndex;
    size_t count = 0;
    while (count < block && (more = reader.next(text))) {
      cell* cells = blockCells.data() + count * slots;
      if (walkRows) {
        walk(text, cells);
      } else {
        s.keptEnd.push_back(s.keptText.size());
      }
      if (keepCells) s.cells.insert(s.cells.end(), cells, cells + slots);
      if (hashed) {
        prints[count] = fingerprint(s, [cells](const keyPair& pair) -> const cell& {
          return cells[pair.rightSlot];
        });
        __builtin_prefetch(&s.buckets[s.home(prints[count])]);
      }
      ++rowIndex;
      ++count;
    }
    if (!hashed) continue;
    for (size_t index = 0; index < count; ++index) {
      const cell* cells = blockCells.data() + index * slots;
      uint32_t row = blockStart + uint32_t(index);
      uint32_t group = groups;
      // While building, a bucket's `begin` holds its group and `end` marks it taken.
      for (size_t at = s.home(prints[index]);; at = at + 1 == s.buckets.size() ? 0 : at + 1) {
        bucket& b = s.buckets[at];
        if (b.end == 0) {
          b = bucket{prints[index], groups++, 1};
          break;
        }
        if (b.print != prints[index]) continue;
        if (!s.exactKeys) {
          uint32_t first = groupFirst.empty() ? b.begin : groupFirst[b.begin];
          const cell* firstCells = s.cells.data() + size_t(first) * slots;
          bool same = true;
          for (const keyPair& pair : s.keys)
            if (!(same = sameValue(cells[pair.rightSlot], firstCells[pair.rightSlot], pair.isInt)))
              break;
          if (!same) continue;
        }
        group = b.begin;
        break;
      }
      if (group == row && groupOf.empty()) continue;  // every row so far began its own group
      if (groupOf.empty()) {
        // The first repeated key: until now, row r was group r.
        groupOf.resize(row);
        groupFirst.resize(row);
        for (uint32_t earlier = 0; earlier < row; ++earlier) groupOf[earlier] = groupFirst[earlier] = earlier;
      }
      if (group == groupFirst.size()) groupFirst.push_back(row);
      groupOf.push_back(group);
    }
  }
  groupFirst = {};

  if (!hashed) return;  // one group of every row, in row order
  if (groupOf.empty()) {  // no key repeated: group g is row g
    for (bucket& b : s.buckets)
      if (b.end != 0) b.end = b.begin + 1;
    return;
  }

  // Lay the groups out one after another: a counting sort by group, stable in row order, then
  // the kept text and the cells gathered into that order.
  std::vector<uint32_t> groupStart(groups + 1, 0);
  for (uint32_t group : groupOf) ++groupStart[group + 1];
  for (size_t group = 0; group < groups; ++group) groupStart[group + 1] += groupStart[group];
  for (bucket& b : s.buckets) {
    if (b.end == 0) continue;
    b.end = groupStart[b.begin + 1];
    b.begin = groupStart[b.begin];
  }
  std::vector<uint32_t> rowAt(rowCount);
  for (uint32_t row = 0; row < rowCount; ++row) rowAt[groupStart[groupOf[row]]++] = row;
  groupStart = {};
  groupOf = {};

  std::vector<size_t> keptEnd;
  reserveLarge(keptEnd, rowCount + 1);
  keptEnd.push_back(0);
  std::string keptText;
  keptText.reserve(s.keptText.size());
  for (uint32_t row : rowAt) {
    keptText.append(s.keptText, s.keptEnd[row], s.keptEnd[row + 1] - s.keptEnd[row]);
    keptEnd.push_back(keptText.size());
  }
  s.keptText = std::move(keptText);
  s.keptEnd = std::move(keptEnd);
  if (keepCells) {
    std::vector<cell> cells;
    reserveLarge(cells, rowCount * slots);
    for (uint32_t row : rowAt) cells.insert(cells.end(), &s.cells[size_t(row) * slots], &s.cells[size_t(row) * slots] + slots);
    s.cells = std::move(cells);
  }
}

template <class LeftCell>
joinChain::range joinChain::lookup(const stage& s, uint64_t print, size_t at,
                                   const LeftCell& leftCell) const {
  size_t slots = s.read.fields.size();
  for (;; at = at + 1 == s.buckets.size() ? 0 : at + 1) {
    const bucket& b = s.buckets[at];
    if (b.end == 0) return {0, 0};
    if (b.print != print) continue;
    if (s.exactKeys) return {b.begin, b.end};
    const cell* firstCells = s.cells.data() + size_t(b.begin) * slots;
    bool same = true;
    for (const keyPair& pair : s.keys)
      if (!(same = sameValue(leftCell(pair), firstCells[pair.rightSlot], pair.isInt))) break;
    if (same) return {b.begin, b.end};
  }
}

joinChain::range joinChain::partners(size_t level, const cell* baseCells,
                                     const std::vector<uint32_t>& current) const {
  const stage& s = stages[level];
  auto leftCell = [&](const keyPair& pair) -> const cell& {
    if (pair.left.stage == 0) return baseCells[pair.leftSlot];
    const stage& from = stages[pair.left.stage - 1];
    return from.cells[size_t(current[pair.left.stage - 1]) * from.read.fields.size() + pair.leftSlot];
  };
  for (const keyPair& pair : s.mustBeEmpty)
    if (leftCell(pair).size != 0) return {0, 0};
  if (s.keys.empty()) return {0, s.rowCount};
  uint64_t print = fingerprint(s, leftCell);
  return lookup(s, print, s.home(print), leftCell);
}

// Depth-first over one cursor per join: the cursor of a join walks the partners of the current
// row of the joins before it, and each partner of the last join is one result row, the base
// row's text followed by the kept text of each join's current partner.
//
// Base rows are probed against the first join a block at a time: the look-ups of a block go in
// stages (bucket, then the group's cells and kept text, then the key's text), each stage
// prefetching what the next will read, so that the cache misses of a large right table overlap
// instead of queueing. Rows are still emitted in base order.
template <class Emit>
void joinChain::run(Emit& emit) const {
  if (blocked) return;
  const std::vector<col>& baseCols = base->getCols();
  size_t depth = stages.size();
  size_t baseSlots = baseRead.fields.size();
  rowList::reader baseRows(base->rowStorage());
  if (depth == 0) {
    std::string_view text;
    while (baseRows.next(text)) emit.row(text);
    return;
  }

  const stage& s = stages[0];
  size_t rightSlots = s.read.fields.size();
  constexpr size_t maxBlock = 32;
  size_t block = std::clamp<size_t>(4096 / (baseSlots + 1), 1, maxBlock);
  std::vector<cell> blockCells(block * baseSlots + 1);
  std::string_view texts[maxBlock];
  uint64_t prints[maxBlock];
  size_t found[maxBlock];  // the first bucket of a matching fingerprint, or none
  range ranges[maxBlock];
  bool hashed = !s.keys.empty();
  const range all{0, s.rowCount};
  std::vector<uint32_t> current(depth, 0), stop(depth, 0);
  std::vector<std::string_view> pieces;
  pieces.reserve(depth + 1);
  bool baseHasValues = !baseCols.empty();

  for (bool more = true; more;) {
    size_t count = 0;
    while (count < block && (more = baseRows.next(texts[count]))) {
      cell* cells = blockCells.data() + count * baseSlots;
      if (baseSlots > 0) readCells(texts[count], baseRead, baseCols, cells);
      ranges[count] = all;
      for (const keyPair& pair : s.mustBeEmpty)
        if (cells[pair.leftSlot].size != 0) ranges[count] = range{0, 0};
      if (hashed) {
        prints[count] = fingerprint(s, [cells](const keyPair& pair) -> const cell& {
          return cells[pair.leftSlot];
        });
        __builtin_prefetch(&s.buckets[s.home(prints[count])]);
      }
      ++count;
    }
    if (hashed) {
      for (size_t index = 0; index < count; ++index) {
        found[index] = none;
        if (ranges[index].begin == ranges[index].end) continue;
        for (size_t at = s.home(prints[index]);; at = at + 1 == s.buckets.size() ? 0 : at + 1) {
          const bucket& b = s.buckets[at];
          if (b.end == 0) break;
          if (b.print != prints[index]) continue;
          found[index] = at;
          __builtin_prefetch(&s.keptEnd[b.begin]);
          if (!s.exactKeys) __builtin_prefetch(s.cells.data() + size_t(b.begin) * rightSlots);
          break;
        }
      }
      for (size_t index = 0; index < count; ++index) {
        if (found[index] == none) continue;
        const bucket& b = s.buckets[found[index]];
        __builtin_prefetch(s.keptText.data() + s.keptEnd[b.begin]);
        if (s.exactKeys) continue;
        const cell* firstCells = s.cells.data() + size_t(b.begin) * rightSlots;
        for (const keyPair& pair : s.keys)
          if (!pair.isInt) __builtin_prefetch(firstCells[pair.rightSlot].text);
      }
      for (size_t index = 0; index < count; ++index) {
        if (found[index] == none) {
          ranges[index] = range{0, 0};
          continue;
        }
        const cell* cells = blockCells.data() + index * baseSlots;
        auto leftCell = [cells](const keyPair& pair) -> const cell& { return cells[pair.leftSlot]; };
        ranges[index] = lookup(s, prints[index], found[index], leftCell);
      }
    }

    for (size_t index = 0; index < count; ++index) {
      if (ranges[index].begin == ranges[index].end) continue;
      pieces.clear();
      if (baseHasValues) pieces.push_back(texts[index]);
      if (depth == 1) {
        emit.run(pieces, s, ranges[index]);
        continue;
      }
      const cell* baseCells = blockCells.data() + index * baseSlots;
      size_t level = 0;
      current[0] = ranges[index].begin;
      stop[0] = ranges[index].end;
      for (;;) {
        if (current[level] == stop[level]) {
          if (level == 0) break;
          ++current[--level];
          continue;
        }
        if (level + 2 < depth) {
          ++level;
          range next = partners(level, baseCells, current);
          current[level] = next.begin;
          stop[level] = next.end;
          continue;
        }
        range last = partners(depth - 1, baseCells, current);
        if (last.begin < last.end) {
          pieces.resize(baseHasValues ? 1 : 0);
          for (size_t before = 0; before + 1 < depth; ++before)
            if (!stages[before].kept.empty()) pieces.push_back(stages[before].keptAt(current[before]));
          emit.run(pieces, stages[depth - 1], last);
        }
        ++current[level];
      }
    }
  }
}

namespace {

// Copies a short piece without a library call; longer ones go to memcpy.
inline char* copyBytes(char* to, const char* from, size_t size) {
  if (size <= 16) {
    if (size >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + size - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + size - 8, &tail, 8);
    } else if (size >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + size - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + size - 4, &tail, 4);
    } else {
      for (size_t index = 0; index < size; ++index) to[index] = from[index];
    }
    return to + size;
  }
  std::memcpy(to, from, size);
  return to + size;
}

}  // namespace

void joinChain::print(output& out, std::string_view title) const {
  table::printHeader(out, title, resultCols);
  struct streamer {
    output& out;
    void row(std::string_view text) {
      char* at = out.reserve(text.size() + 1);
      at = copyBytes(at, text.data(), text.size());
      *at++ = '\n';
      out.commit(at);
    }
    // One row per partner: the pieces, then the partner's kept text, separated by commas.
    void run(const std::vector<std::string_view>& pieces, const stage& last, range found) {
      if (pieces.size() == 1 && !last.kept.empty()) {  // the common two-table case
        std::string_view piece = pieces[0];
        for (uint32_t position = found.begin; position < found.end; ++position) {
          std::string_view keptText = last.keptAt(position);
          char* at = out.reserve(piece.size() + keptText.size() + 2);
          at = copyBytes(at, piece.data(), piece.size());
          *at++ = ',';
          at = copyBytes(at, keptText.data(), keptText.size());
          *at++ = '\n';
          out.commit(at);
        }
        return;
      }
      size_t fixed = pieces.size();  // a comma after each piece, or the line end
      for (std::string_view piece : pieces) fixed += piece.size();
      bool kept = !last.kept.empty();
      if (!kept && !pieces.empty()) --fixed;  // no comma after the last piece
      for (uint32_t position = found.begin; position < found.end; ++position) {
        std::string_view keptText = last.keptAt(position);
        char* at = out.reserve(fixed + keptText.size() + 1);
        for (size_t index = 0; index < pieces.size(); ++index) {
          if (index > 0) *at++ = ',';
          at = copyBytes(at, pieces[index].data(), pieces[index].size());
        }
        if (kept) {
          if (!pieces.empty()) *at++ = ',';
          at = copyBytes(at, keptText.data(), keptText.size());
        }
        *at++ = '\n';
        out.commit(at);
      }
    }
  } emit{out};
  run(emit);
}

table joinChain::materialize(std::string_view title) const {
  table result(title);
  for (const col& column : resultCols) result.addcol(column);
  struct builder {
    rowList& rows;
    void row(std::string_view text) { rows.append(text); }
    void run(const std::vector<std::string_view>& pieces, const stage& last, range found) {
      for (uint32_t position = found.begin; position < found.end; ++position) {
        rows.beginRow();
        for (size_t index = 0; index < pieces.size(); ++index) {
          if (index > 0) rows.add(',');
          rows.add(pieces[index]);
        }
        if (!last.kept.empty()) {
          if (!pieces.empty()) rows.add(',');
          rows.add(last.keptAt(position));
        }
        rows.endRow();
      }
    }
  } emit{result.rowStorage()};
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
