// The join engine: an order-preserving hash join, run as a pipeline over a chain of tables.
//
// A nested loop over left rows (outer) and right rows (inner) defines the result and its row
// order. The hash join keeps that order: the index on each right table gathers the right rows of
// one key value into one record that keeps them in right-row order, and the left rows probe it
// in left order, so each left row meets its partners in the order the inner loop would. Pairs
// whose keys differ never agree, so skipping them changes nothing.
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
//
// Large tables are shared among threads without changing a byte: a right table's rows are read
// into their records a slice per thread, and its index filled a range of slots per thread, each
// range in row order; the base rows are cut into slices whose results are produced side by
// side and written in slice order.
#include "join.h"

#include "bytes.h"
#include "parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>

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

// Sets every byte of `array` to zero, in pieces of a few megabytes shared among threads.
template <class T>
void clearShared(largeArray<T>& array, unsigned threads, workers* team) {
  constexpr size_t piece = size_t(2) << 20;
  size_t bytes = array.size() * sizeof(T);
  char* start = reinterpret_cast<char*>(array.data());
  forEach(
      (bytes + piece - 1) / piece, threads,
      [&](size_t index) {
        size_t from = index * piece;
        std::memset(start + from, 0, std::min(piece, bytes - from));
      },
      team);
}

}  // namespace

// forEach on the threads that a join may use.
template <class Each>
void joinChain::forEach(const sharing& among, size_t count, const Each& each) {
  ::forEach(count, among.threads, each, among.team);
}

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
// returns its end: the number of an integer field, parsed as its digits are passed, and the
// text of the value as printed (an integer's digits, a string's bytes between the quotes).
inline const char* readPrintedField(const char* at, const char* stop, bool isInt,
                                    joinChain::cell& into) {
  if (!isInt) {
    const char* end = findByte(at + 1, stop, '\'') + 1;
    into = joinChain::cell{at + 1, uint32_t(end - at - 2), 0};
    return end;
  }
  const char* start = at;
  bool negative = at < stop && *at == '-';
  at += negative;
  int64_t magnitude = 0;
  for (; at < stop && unsigned(*at - '0') < 10; ++at) magnitude = magnitude * 10 + (*at - '0');
  into = joinChain::cell{start, uint32_t(at - start), int32_t(negative ? -magnitude : magnitude)};
  return at;
}

// The end of the line that starts at `at`: records hold no line feed but the ones that end
// their lines.
inline const char* lineEnd(const char* at, const char* stop) { return findByte(at, stop, '\n'); }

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

joinChain::joinChain(const table& baseTable, std::vector<const table*> rights, sharing among)
    : base(&baseTable), resultCols(baseTable.getCols()) {
  for (uint32_t field = 0; field < resultCols.size(); ++field) origins.push_back({0, field});
  // The result's columns of each name, so that matching a right table costs its own columns,
  // not the result's (a chain of many tables would be quadratic). The names are views of the
  // tables' own columns, which outlive the chain.
  std::unordered_map<std::string_view, std::vector<uint32_t>> resultFieldsOf;
  for (uint32_t field = 0; field < resultCols.size(); ++field)
    resultFieldsOf[baseTable.getCols()[field].nameView()].push_back(field);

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

    // Every result column that a right column's name matches, in result column order.
    std::vector<std::pair<uint32_t, uint32_t>> matches;  // result field, right field
    for (const auto& [name, rightField] : firstOfName) {
      auto found = resultFieldsOf.find(name);
      if (found == resultFieldsOf.end()) continue;
      for (uint32_t left : found->second) matches.emplace_back(left, rightField);
    }
    std::sort(matches.begin(), matches.end());
    std::vector<bool> matched(rightCols.size(), false);
    for (auto [left, rightField] : matches) {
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
      origins.push_back({uint32_t(index + 1), uint32_t(s.kept.size())});
      s.kept.push_back(field);
      s.keptCols.push_back(rightCols[field]);
      resultFieldsOf[rightCols[field].nameView()].push_back(uint32_t(resultCols.size()));
      resultCols.push_back(rightCols[field]);
    }
    s.exactKeys = s.keys.size() <= 2;
    for (const keyPair& pair : s.keys) s.exactKeys = s.exactKeys && pair.isInt;
  }

  // Every value that a key compares is read once per row into a cell.
  auto readsOf = [&](uint32_t stageNumber) -> reads& {
    return stageNumber == 0 ? baseRead : stages[stageNumber - 1].laterRead;
  };
  for (stage& s : stages) {
    for (keyPair& pair : s.keys) {
      readsOf(pair.left.stage).need(pair.left.field);
      s.keyRead.need(pair.rightField);
    }
    for (keyPair& pair : s.mustBeEmpty) readsOf(pair.left.stage).need(pair.left.field);
  }
  baseRead.settle(base->getCols().size());
  for (stage& s : stages) {
    s.keyRead.settle(s.right->getCols().size());
    s.laterRead.settle(s.kept.size());
  }
  for (stage& s : stages) {
    for (std::vector<keyPair>* pairs : {&s.keys, &s.mustBeEmpty}) {
      for (keyPair& pair : *pairs) {
        pair.leftSlot = readsOf(pair.left.stage).slotOf[pair.left.field];
        pair.rightSlot = s.keyRead.slotOf[pair.rightField];
      }
    }
  }
  if (!blocked)
    for (stage& s : stages) build(s, among);
}

namespace {

bool sameText(const joinChain::cell& x, const char* text, size_t size) {
  return x.size == size && std::memcmp(x.text, text, size) == 0;
}

// Compares the key of a left row with the key lines at the start of a record, and returns
// where the record's row lines begin, or nullptr when the keys differ. Equal integers have equal
// printed forms, so every value compares as text.
template <class Pairs, class CellOf>
const char* matchKeyLines(const char* at, const char* stop, const Pairs& keys, const CellOf& cellOf) {
  for (const auto& pair : keys) {
    const char* end = lineEnd(at, stop);
    if (!sameText(cellOf(pair), at, size_t(end - at))) return nullptr;
    at = end + 1;
  }
  return at;
}

}  // namespace

// A key's fingerprint: one or two integers packed side by side, which is the key itself, or a
// hash of the values' printed texts, which equal keys share but two different keys may too.
template <class LeftCell>
uint64_t joinChain::fingerprint(const stage& s, const LeftCell& leftCell) {
  uint64_t print = 0;
  if (s.exactKeys) {
    for (const keyPair& pair : s.keys) print = (print << 32) | uint32_t(leftCell(pair).number);
    return print;
  }
  for (const keyPair& pair : s.keys) {
    const cell& value = leftCell(pair);
    print = mix(print ^ hashBytes(value.text, value.size));
  }
  return print;
}

// The slot of an exact key, given as its packed fingerprint, in a direct index, or `none` when
// the key lies outside the indexed range. Two keys are packed first in the high half.
size_t joinChain::stage::directSlot(uint64_t print) const {
  size_t slot = 0;
  for (size_t index = 0; index < keys.size(); ++index) {
    bool high = keys.size() == 2 && index == 0;
    int64_t number = int32_t(uint32_t(high ? print >> 32 : print));
    uint64_t offset = uint64_t(number - low[index]);
    if (offset >= span[index]) return none;
    slot = slot * span[index] + offset;
  }
  return slot;
}

size_t joinChain::stage::home(uint64_t print) const {
  // Multiplying spreads packed integers over the whole word; the high half then picks a bucket
  // among `buckets.size()`, which need not be a power of two.
  uint64_t spread = (print ^ (print >> 31)) * 0x9E3779B97F4A7C15ull;
  return size_t(((spread >> 32) * buckets.size()) >> 32);
}

// Reads every right row once, in order, into the records: each row's key lines (for an inexact
// key), its kept line and, when the join has keys, the NUL that ends its run. A large table is
// read by several threads, each slice of rows into a region of its own, sized from a bound, so
// unused bytes may lie between regions; no run crosses them. The index is filled afterwards, in
// row order, so that each key finds its first row. As long as no key repeats, each row is its
// own record and row order is record order. When some key does repeat, the records are rebuilt
// once at the end, each key's rows gathered behind its first, keys in order of their first row.
void joinChain::build(stage& s, sharing among) {
  const table& right = *s.right;
  const std::vector<col>& cols = right.getCols();
  const rowList& rows = right.rowStorage();
  size_t rowCount = rows.size();
  if (rowCount >= none) throw std::bad_alloc();
  size_t slots = s.keyRead.fields.size();
  bool hashed = !s.keys.empty();
  size_t keyLines = hashed && !s.exactKeys ? s.keys.size() : 0;

  // With key lines the key's cells are read before the walk, which then only needs the kept
  // fields; otherwise the walk reads the key's cells as it passes them.
  bool walkReadsKeys = keyLines == 0;
  uint32_t lastField = s.kept.empty() ? 0 : s.kept.back();
  if (walkReadsKeys && !s.keyRead.fields.empty())
    lastField = std::max(lastField, s.keyRead.fields.back());
  bool walkRows = !s.kept.empty() || (walkReadsKeys && hashed);
  std::vector<uint8_t> isKept(cols.size(), 0);
  for (uint32_t field : s.kept) isKept[field] = 1;

  // One walk over a row's fields up to the last one wanted: the cells of its key, and its
  // kept fields, written at `to` with a comma between each two.
  auto walk = [&](std::string_view text, cell* cells, char* to) {
    const char* at = text.data();
    const char* const stop = at + text.size();
    bool firstKept = true;
    for (uint32_t field = 0; field <= lastField; ++field) {
      bool isInt = cols[field].isInt();
      const char* end = walkReadsKeys && s.keyRead.slotOf[field] != none
                            ? readPrintedField(at, stop, isInt, cells[s.keyRead.slotOf[field]])
                            : printedFieldEnd(at, stop, isInt);
      if (isKept[field]) {
        if (!firstKept) *to++ = ',';
        firstKept = false;
        to = copyBytes(to, at, size_t(end - at));
      }
      at = end + 1;
    }
    return to;
  };

  // A slice of rows and where its records go.
  struct part {
    size_t firstRow = 0, rows = 0, textBytes = 0;
    size_t offset = 0;  // of its region in the records
    size_t end = 0;     // of what it wrote
    int64_t low[2] = {INT64_MAX, INT64_MAX}, high[2] = {INT64_MIN, INT64_MIN};
  };
  // The most a slice's records take. A key line is a field's text, and two keys read the same
  // field only when the left side has two columns of one name, so the key lines of a row take
  // at most its text times the most keys on one field; its kept line at most its text; and
  // there is a line end for each line, and the NUL.
  size_t keysPerField = 0;
  if (keyLines > 0) {
    std::vector<uint32_t> keysOn(cols.size(), 0);
    for (const keyPair& pair : s.keys) keysPerField = std::max<size_t>(keysPerField, ++keysOn[pair.rightField]);
  }
  auto bound = [&](size_t textBytes, size_t rowsIn) {
    return textBytes * (1 + keysPerField) + rowsIn * (keyLines + 2);
  };
  largeArray<uint64_t> rowPrints, recordOf;  // per row: its key's fingerprint, its record
  if (hashed) {
    rowPrints.allocate(rowCount);
    recordOf.allocate(rowCount);
  }
  // Writes the records of the rows that `reader` gives, the first being the part's first row,
  // from the part's offset on; notes each row's fingerprint and its key's range.
  auto fill = [&](auto& reader, part& into) {
    std::vector<cell> cells(slots + 1);
    char* const base = s.records.bytes.get();
    char* to = base + into.offset;
    size_t row = into.firstRow;
    std::string_view text;
    while (reader.next(text)) {
      char* record = to;
      if (keyLines > 0) {
        // The key lines come first, so the walk's kept text is written after them.
        readCells(text, s.keyRead, cols, cells.data());
        for (const keyPair& pair : s.keys) {
          const cell& value = cells[pair.rightSlot];
          to = copyBytes(to, value.text, value.size);
          *to++ = '\n';
        }
      }
      if (walkRows) to = walk(text, cells.data(), to);
      *to++ = '\n';
      if (hashed) {
        *to++ = '\0';  // each row its own record, until a key repeats
        recordOf[row] = uint64_t(record - base);
        const cell* rowCells = cells.data();
        rowPrints[row] = fingerprint(s, [rowCells](const keyPair& pair) -> const cell& {
          return rowCells[pair.rightSlot];
        });
        if (s.exactKeys) {
          for (size_t index = 0; index < s.keys.size(); ++index) {
            int64_t value = rowCells[s.keys[index].rightSlot].number;
            into.low[index] = std::min(into.low[index], value);
            into.high[index] = std::max(into.high[index], value);
          }
        }
      }
      ++row;
    }
    into.end = size_t(to - base);
  };

  std::vector<part> parts;
  bool shared = hashed && among.threads > 1 && rowCount >= among.minWork;
  if (shared) {
    // Rows are counted per slice first, so that each slice knows its first row and its region.
    std::vector<rowList::position> cuts = rows.cuts(rows.textBytes() / (4 * among.threads) + 1);
    parts.resize(cuts.size() - 1);
    forEach(among, parts.size(), [&](size_t index) {
      rowList::slice slice(rows, cuts[index], cuts[index + 1]);
      std::string_view text;
      while (slice.next(text)) {
        ++parts[index].rows;
        parts[index].textBytes += text.size();
      }
    });
    size_t firstRow = 0, offset = 1;
    for (part& each : parts) {
      each.firstRow = firstRow;
      each.offset = offset;
      firstRow += each.rows;
      offset += bound(each.textBytes, each.rows);
    }
    s.records.reserve(offset + 1);
    s.records.push_back('\0');
    forEach(among, parts.size(), [&](size_t index) {
      rowList::slice slice(rows, cuts[index], cuts[index + 1]);
      fill(slice, parts[index]);
    });
  } else {
    parts.resize(1);
    parts[0].offset = 1;
    s.records.reserve(1 + bound(rows.textBytes(), rowCount) + 1);
    s.records.push_back('\0');
    rowList::reader reader(rows);
    fill(reader, parts[0]);
  }
  s.records.used = parts.back().end;
  if (!hashed) {
    s.records.push_back('\0');  // one run of every row, in row order
    return;
  }

  // Exact keys are indexed directly when the keys' range holds at most about twice as many
  // keys as rows.
  int64_t low[2] = {INT64_MAX, INT64_MAX}, high[2] = {INT64_MIN, INT64_MIN};
  for (const part& each : parts) {
    for (size_t index = 0; index < 2; ++index) {
      low[index] = std::min(low[index], each.low[index]);
      high[index] = std::max(high[index], each.high[index]);
    }
  }
  bool direct = false;
  if (s.exactKeys && rowCount > 0) {
    unsigned __int128 space = 1;
    for (size_t index = 0; index < s.keys.size(); ++index) space *= uint64_t(high[index] - low[index]) + 1;
    direct = space <= 2 * uint64_t(rowCount) + 1024 && space < none;
    if (direct) {
      for (size_t index = 0; index < s.keys.size(); ++index) {
        s.low[index] = low[index];
        s.span[index] = uint64_t(high[index] - low[index]) + 1;
      }
      s.direct.allocate(size_t(space));
      clearShared(s.direct, among.threads, among.team);
    }
  }
  if (!direct) {
    size_t capacity = std::max<size_t>(16, rowCount + rowCount / 2);
    if (capacity >= none) throw std::bad_alloc();  // buckets are numbered in 32 bits
    s.buckets.allocate(capacity);
    clearShared(s.buckets, among.threads, among.team);
  }

  // Two records hold the same inexact key when their key lines are the same bytes.
  const char* const recordsStop = s.records.data() + s.records.size();
  auto sameKey = [&](uint64_t first, uint64_t second) {
    const char* one = s.records.data() + first;
    const char* other = s.records.data() + second;
    for (size_t line = 0; line < keyLines; ++line) {
      const char* oneEnd = lineEnd(one, recordsStop);
      const char* otherEnd = lineEnd(other, recordsStop);
      if (oneEnd - one != otherEnd - other || std::memcmp(one, other, size_t(oneEnd - one)) != 0) return false;
      one = oneEnd + 1;
      other = otherEnd + 1;
    }
    return true;
  };
  // The index is filled in ranges of slots, a thread a range, each taking the rows whose slot
  // (or home bucket) lies in its range, in row order, so that each key still meets its first
  // row first. A probe that would run past its range stops there; such rows are placed once
  // every range is done, in row order, probing on. The rows of one key share their home, so
  // either all of them are placed within its range or all afterwards.
  size_t indexSize = direct ? s.direct.size() : s.buckets.size();
  size_t ranges = shared ? std::min<size_t>(among.threads, indexSize) : 1;
  // Each row's slot, or home bucket, found first, a piece of rows per thread; with several
  // ranges the rows are then sorted by range, keeping row order within each, so that each
  // range's thread sees only its own rows.
  // A direct slot is kept per row, as it also serves the rebuild; a home bucket is one
  // multiplication away from the fingerprint, so it is found again where needed.
  largeArray<uint32_t> slotOf;
  if (direct) slotOf.allocate(rowCount);
  auto homeOf = [&](size_t row) { return direct ? size_t(slotOf[row]) : s.home(rowPrints[row]); };
  constexpr size_t rowsPerPiece = 1 << 16;
  size_t pieces = ranges == 1 ? 1 : (rowCount + rowsPerPiece - 1) / rowsPerPiece;
  auto rowsOf = [&](size_t piece) {
    return ranges == 1 ? std::pair<size_t, size_t>(0, rowCount)
                       : std::pair<size_t, size_t>(piece * rowsPerPiece, std::min(rowCount, (piece + 1) * rowsPerPiece));
  };
  // The range whose first slot is the last at or before `slot`: range r starts at
  // indexSize * r / ranges, rounded down.
  auto rangeOf = [&](size_t slot) { return ((slot + 1) * ranges - 1) / indexSize; };
  std::vector<size_t> cursors(pieces * ranges, 0);  // per piece and range: a count, then a position
  forEach(among, pieces, [&](size_t piece) {
    auto [from, to] = rowsOf(piece);
    for (size_t row = from; row < to; ++row) {
      if (direct) slotOf[row] = uint32_t(s.directSlot(rowPrints[row]));
      if (ranges > 1) ++cursors[piece * ranges + rangeOf(homeOf(row))];
    }
  });
  std::vector<size_t> rangeStart(ranges + 1, 0);
  largeArray<uint32_t> order;  // the rows by range, for several ranges
  if (ranges > 1) {
    size_t position = 0;
    for (size_t range = 0; range < ranges; ++range) {
      rangeStart[range] = position;
      for (size_t piece = 0; piece < pieces; ++piece) {
        size_t count = cursors[piece * ranges + range];
        cursors[piece * ranges + range] = position;
        position += count;
      }
    }
    rangeStart[ranges] = position;
    order.allocate(rowCount);
    forEach(among, pieces, [&](size_t piece) {
      auto [from, to] = rowsOf(piece);
      for (size_t row = from; row < to; ++row) order[cursors[piece * ranges + rangeOf(homeOf(row))]++] = uint32_t(row);
    });
  } else {
    rangeStart[1] = rowCount;
  }

  std::vector<std::vector<uint32_t>> deferred(ranges);
  std::vector<uint8_t> repeatedIn(ranges, 0);
  // Places row `row` in the buckets from `slot` on; false when the probe reaches `stop`.
  auto place = [&](size_t row, size_t slot, size_t stop, bool& repeatedHere) {
    uint64_t print = rowPrints[row], record = recordOf[row];
    for (;;) {
      bucket& b = s.buckets[slot];
      if (b.record == 0) {
        b = bucket{print, record};
        break;
      }
      if (b.print == print && (keyLines == 0 || sameKey(b.record, record))) {
        repeatedHere = true;
        break;
      }
      if (++slot == s.buckets.size()) slot = 0;
      if (slot == stop) return false;
    }
    return true;
  };
  forEach(among, ranges, [&](size_t range) {
    size_t to = indexSize * (range + 1) / ranges;
    size_t stop = ranges == 1 ? none : to % indexSize;  // one range holds every bucket, and wraps
    bool repeatedHere = false;
    auto rowAt = [&](size_t at) { return ranges == 1 ? at : size_t(order[at]); };
    constexpr size_t ahead = 16;  // a large index misses the cache on nearly every insertion
    for (size_t at = rangeStart[range]; at < rangeStart[range + 1]; ++at) {
      if (at + ahead < rangeStart[range + 1]) {
        size_t later = homeOf(rowAt(at + ahead));
        if (direct)
          __builtin_prefetch(&s.direct[later]);
        else
          __builtin_prefetch(&s.buckets[later]);
      }
      size_t row = rowAt(at);
      size_t slot = homeOf(row);
      if (direct) {
        if (s.direct[slot] == 0)
          s.direct[slot] = recordOf[row];
        else
          repeatedHere = true;
      } else if (!place(row, slot, stop, repeatedHere)) {
        deferred[range].push_back(uint32_t(row));
      }
    }
    repeatedIn[range] = repeatedHere;
  });
  bool repeated = false;
  for (uint8_t flag : repeatedIn) repeated = repeated || flag;
  std::vector<uint32_t> late;
  for (const std::vector<uint32_t>& rowsOfRange : deferred) late.insert(late.end(), rowsOfRange.begin(), rowsOfRange.end());
  std::sort(late.begin(), late.end());
  for (uint32_t row : late) place(row, homeOf(row), none, repeated);
  if (!repeated) return;

  // Each row's bucket or direct slot: a direct slot is the row's own, a bucket is found again
  // by the row's probe, now that every key has one.
  largeArray<uint32_t> bucketOf;
  if (direct) {
    bucketOf = std::move(slotOf);
  } else {
    bucketOf.allocate(rowCount);
    forEach(among, (rowCount + rowsPerPiece - 1) / rowsPerPiece, [&](size_t piece) {
      for (size_t row = piece * rowsPerPiece; row < std::min(rowCount, (piece + 1) * rowsPerPiece); ++row) {
        size_t slot = s.home(rowPrints[row]);
        for (;; slot = slot + 1 == s.buckets.size() ? 0 : slot + 1) {
          const bucket& b = s.buckets[slot];
          if (b.print == rowPrints[row] && (keyLines == 0 || sameKey(b.record, recordOf[row]))) break;
        }
        bucketOf[row] = uint32_t(slot);
      }
    });
  }
  rowPrints = largeArray<uint64_t>();

  // Rebuild the records with each key's rows behind its first. Each old record is one row's:
  // its key lines, its kept line and its NUL.
  byteArena old = std::move(s.records);
  s.records = byteArena();
  const char* const oldStop = old.data() + old.size();
  // Keys numbered in order of their first row; the rows of each key in row order.
  std::vector<uint32_t> keyOf(direct ? s.direct.size() : s.buckets.size(), none);
  std::vector<uint32_t> keyStart;
  for (size_t row = 0; row < rowCount; ++row) {
    uint32_t at = bucketOf[row];
    if (keyOf[at] == none) {
      keyOf[at] = uint32_t(keyStart.size());
      keyStart.push_back(0);
    }
    ++keyStart[keyOf[at]];
  }
  size_t keys = keyStart.size();
  keyStart.push_back(0);
  for (size_t key = 0, sum = 0; key <= keys; ++key) {
    size_t rowsOfKey = keyStart[key];
    keyStart[key] = uint32_t(sum);
    sum += rowsOfKey;
  }
  std::vector<uint32_t> rowAt(rowCount);
  {
    std::vector<uint32_t> fill(keyStart.begin(), keyStart.end() - 1);
    for (uint32_t row = 0; row < rowCount; ++row) rowAt[fill[keyOf[bucketOf[row]]]++] = row;
  }
  // Each row's key lines and kept line, measured in row order, a piece of rows per thread:
  // the records of consecutive rows lie side by side.
  largeArray<uint32_t> keyBytes, keptBytes;
  keyBytes.allocate(rowCount);
  keptBytes.allocate(rowCount);
  forEach(among, (rowCount + rowsPerPiece - 1) / rowsPerPiece, [&](size_t piece) {
    for (size_t row = piece * rowsPerPiece; row < std::min(rowCount, (piece + 1) * rowsPerPiece); ++row) {
      const char* record = old.data() + recordOf[row];
      const char* kept = record;
      for (size_t line = 0; line < keyLines; ++line) kept = lineEnd(kept, oldStop) + 1;
      keyBytes[row] = uint32_t(kept - record);
      keptBytes[row] = uint32_t(lineEnd(kept, oldStop) + 1 - kept);  // without its NUL
    }
  });
  // A new record: the key lines of the key's first row, each row's kept line, and a NUL.
  auto recordBytes = [&](size_t key) {
    size_t bytes = keyBytes[rowAt[keyStart[key]]] + 1;
    for (uint32_t position = keyStart[key]; position < keyStart[key + 1]; ++position) bytes += keptBytes[rowAt[position]];
    return bytes;
  };
  // Keys go out in groups of consecutive keys, each group written by one thread from an offset
  // that the groups before it give.
  size_t groups = std::min<size_t>(keys, 8 * size_t(among.threads));
  std::vector<size_t> groupStart(groups + 1, 1);
  auto firstKey = [&](size_t group) { return keys * group / groups; };
  forEach(among, groups, [&](size_t group) {
    size_t bytes = 0;
    for (size_t key = firstKey(group); key < firstKey(group + 1); ++key) bytes += recordBytes(key);
    groupStart[group + 1] = bytes;
  });
  for (size_t group = 0; group < groups; ++group) groupStart[group + 1] += groupStart[group];
  s.records.reserve(groupStart[groups] + 1);
  s.records.push_back('\0');
  s.records.used = groupStart[groups];
  char* const base = s.records.bytes.get();
  forEach(among, groups, [&](size_t group) {
    char* to = base + groupStart[group];
    for (size_t key = firstKey(group); key < firstKey(group + 1); ++key) {
      uint32_t first = rowAt[keyStart[key]];
      (direct ? s.direct[bucketOf[first]] : s.buckets[bucketOf[first]].record) = uint64_t(to - base);
      to = copyBytes(to, old.data() + recordOf[first], keyBytes[first]);
      for (uint32_t position = keyStart[key]; position < keyStart[key + 1]; ++position) {
        uint32_t row = rowAt[position];
        to = copyBytes(to, old.data() + recordOf[row] + keyBytes[row], keptBytes[row]);
      }
      *to++ = '\0';
    }
  });
}

template <class LeftCell>
uint64_t joinChain::lookup(const stage& s, uint64_t print, size_t at,
                           const LeftCell& leftCell) const {
  for (;; at = at + 1 == s.buckets.size() ? 0 : at + 1) {
    const bucket& b = s.buckets[at];
    if (b.record == 0) return 0;
    if (b.print != print) continue;
    if (s.exactKeys) return b.record;
    const char* rowsBegin = matchKeyLines(s.records.data() + b.record,
                                          s.records.data() + s.records.size(), s.keys, leftCell);
    if (rowsBegin) return uint64_t(rowsBegin - s.records.data());
  }
}

// Depth-first over one cursor per join: the cursor of a join walks the lines of the partners
// of the current row of the joins before it, and each partner of the last join is one result
// row: the base row's text followed by the kept line of each join's current partner.
//
// Base rows are probed against the first join a block at a time: the look-ups of a block go in
// two stages, bucket then record, each prefetching what the next will read, so that the cache
// misses of a large right table overlap instead of queueing. Rows are still emitted in base
// order.
template <class Emit, class Rows>
void joinChain::run(Emit& emit, Rows& baseRows) const {
  if (blocked) return;
  const std::vector<col>& baseCols = base->getCols();
  size_t depth = stages.size();
  size_t baseSlots = baseRead.fields.size();
  if (depth == 0) {
    std::string_view text;
    while (baseRows.next(text)) emit.row(text);
    return;
  }

  const stage& s = stages[0];
  constexpr size_t maxBlock = 32;
  size_t block = std::clamp<size_t>(4096 / (baseSlots + 1), 1, maxBlock);
  std::vector<cell> blockCells(block * baseSlots + 1);
  std::string_view texts[maxBlock];
  uint64_t prints[maxBlock];
  size_t found[maxBlock];  // the first bucket of a matching fingerprint, or none
  uint64_t runs[maxBlock];
  bool hashed = !s.keys.empty();
  bool direct = !s.direct.empty();
  const uint64_t all = 1;  // an unhashed join's one run of every row

  // The deeper joins' cursors, and the cells that later keys read from their current lines.
  std::vector<uint64_t> cursor(depth);
  std::vector<std::string_view> line(depth);
  std::vector<std::vector<cell>> levelCells(depth);
  for (size_t level = 0; level < depth; ++level)
    levelCells[level].resize(stages[level].laterRead.fields.size());
  const cell* baseCells = nullptr;
  auto leftCell = [&](const keyPair& pair) -> const cell& {
    return pair.left.stage == 0 ? baseCells[pair.leftSlot] : levelCells[pair.left.stage - 1][pair.leftSlot];
  };
  // Moves the cursor at `level` to its next line, false when none is left.
  auto step = [&](size_t level) {
    const stage& from = stages[level];
    const char* start = from.records.data() + cursor[level];
    if (*start == '\0') return false;
    const char* end = lineEnd(start, from.records.data() + from.records.size());
    line[level] = std::string_view(start, size_t(end - start));
    cursor[level] += line[level].size() + 1;
    if (!levelCells[level].empty()) readCells(line[level], from.laterRead, from.keptCols, levelCells[level].data());
    return true;
  };
  auto partnersAt = [&](size_t level) -> uint64_t {
    const stage& next = stages[level];
    for (const keyPair& pair : next.mustBeEmpty)
      if (leftCell(pair).size != 0) return 0;
    if (next.keys.empty()) return all;
    uint64_t print = fingerprint(next, leftCell);
    if (!next.direct.empty()) {
      size_t slot = next.directSlot(print);
      return slot == none ? 0 : next.direct[slot];
    }
    return lookup(next, print, next.home(print), leftCell);
  };
  std::vector<std::string_view> pieces;
  pieces.reserve(depth + 1);
  bool baseHasValues = !baseCols.empty();

  for (bool more = true; more;) {
    size_t count = 0;
    while (count < block && (more = baseRows.next(texts[count]))) {
      cell* cells = blockCells.data() + count * baseSlots;
      if (baseSlots > 0) readCells(texts[count], baseRead, baseCols, cells);
      runs[count] = all;
      for (const keyPair& pair : s.mustBeEmpty)
        if (cells[pair.leftSlot].size != 0) runs[count] = 0;
      auto cellOf = [cells](const keyPair& pair) -> const cell& { return cells[pair.leftSlot]; };
      if (direct) {
        prints[count] = s.directSlot(fingerprint(s, cellOf));
        if (prints[count] != none) __builtin_prefetch(&s.direct[prints[count]]);
      } else if (hashed) {
        prints[count] = fingerprint(s, cellOf);
        __builtin_prefetch(&s.buckets[s.home(prints[count])]);
      }
      ++count;
    }
    if (direct) {
      for (size_t index = 0; index < count; ++index) {
        if (runs[index] == 0) continue;
        runs[index] = prints[index] == none ? 0 : s.direct[prints[index]];
        __builtin_prefetch(s.records.data() + runs[index]);
      }
    } else if (hashed) {
      for (size_t index = 0; index < count; ++index) {
        found[index] = none;
        if (runs[index] == 0) continue;
        for (size_t at = s.home(prints[index]);; at = at + 1 == s.buckets.size() ? 0 : at + 1) {
          const bucket& b = s.buckets[at];
          if (b.record == 0) break;
          if (b.print != prints[index]) continue;
          found[index] = at;
          __builtin_prefetch(s.records.data() + b.record);
          break;
        }
      }
      for (size_t index = 0; index < count; ++index) {
        if (found[index] == none) {
          runs[index] = 0;
          continue;
        }
        const cell* cells = blockCells.data() + index * baseSlots;
        runs[index] = lookup(s, prints[index], found[index],
                             [cells](const keyPair& pair) -> const cell& { return cells[pair.leftSlot]; });
      }
    }

    for (size_t index = 0; index < count; ++index) {
      if (runs[index] == 0) continue;
      pieces.clear();
      if (baseHasValues) pieces.push_back(texts[index]);
      if (depth == 1) {
        emit.run(pieces, s, runs[index]);
        continue;
      }
      baseCells = blockCells.data() + index * baseSlots;
      size_t level = 0;
      cursor[0] = runs[index];
      for (;;) {
        if (!step(level)) {
          if (level == 0) break;
          --level;
          continue;
        }
        if (level + 2 < depth) {
          ++level;
          cursor[level] = partnersAt(level);
          continue;
        }
        uint64_t last = partnersAt(depth - 1);
        if (last != 0) {
          pieces.resize(baseHasValues ? 1 : 0);
          for (size_t before = 0; before + 1 < depth; ++before)
            if (!stages[before].kept.empty()) pieces.push_back(line[before]);
          emit.run(pieces, stages[depth - 1], last);
        }
      }
    }
  }
}

namespace {

// Calls `each` with every line of the run of row lines at `first`.
template <class Records, class Each>
inline void forLines(const Records& records, uint64_t first, Each each) {
  const char* at = records.data() + first;
  const char* const stop = records.data() + records.size();
  while (*at != '\0') {
    const char* end = lineEnd(at, stop);
    each(std::string_view(at, size_t(end - at)));
    at = end + 1;
  }
}

}  // namespace

namespace {

// Writes result rows into a sink that lends room for a line and takes it back filled: the
// output itself, or one thread's blocks.
template <class Sink>
struct streamer {
  Sink& out;
  void row(std::string_view text) {
    char* at = out.reserve(text.size() + 1);
    at = copyBytes(at, text.data(), text.size());
    *at++ = '\n';
    out.commit(at);
  }
  // One row per partner: the pieces, then the partner's kept line, separated by commas.
  template <class Stage>
  void run(const std::vector<std::string_view>& pieces, const Stage& last, uint64_t found) {
    bool kept = !last.kept.empty();
    if (pieces.size() == 1 && kept) {  // the common two-table case
      std::string_view piece = pieces[0];
      forLines(last.records, found, [&](std::string_view keptLine) {
        char* at = out.reserve(piece.size() + keptLine.size() + 2);
        at = copyBytes(at, piece.data(), piece.size());
        *at++ = ',';
        at = copyBytes(at, keptLine.data(), keptLine.size());
        *at++ = '\n';
        out.commit(at);
      });
      return;
    }
    size_t fixed = pieces.size();  // a comma after each piece, or the line end
    for (std::string_view piece : pieces) fixed += piece.size();
    if (!kept && !pieces.empty()) --fixed;  // no comma after the last piece
    forLines(last.records, found, [&](std::string_view keptLine) {
      char* at = out.reserve(fixed + keptLine.size() + 1);
      for (size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0) *at++ = ',';
        at = copyBytes(at, pieces[index].data(), pieces[index].size());
      }
      if (kept) {
        if (!pieces.empty()) *at++ = ',';
        at = copyBytes(at, keptLine.data(), keptLine.size());
      }
      *at++ = '\n';
      out.commit(at);
    });
  }
};

}  // namespace

namespace {

// Hands the slices of base rows out to threads and writes their blocks in slice order. A thread
// takes the next slice when the window allows, fills blocks for it, and keeps a few filled ones
// while an earlier slice is still being written; the thread of the earliest unfinished slice
// (the head) writes as it goes and never waits for another. So memory stays bounded and the
// head always moves on.
class sliceOrder {
 public:
  struct stopped {};  // thrown to a thread once another failed: its work is no longer wanted

  sliceOrder(output& out, size_t slices, size_t window)
      : out(out), slices(slices), window(window), finished(window) {}

  // The next slice to produce, or `count` when every slice is taken or the run failed.
  size_t take() {
    std::unique_lock guard(lock);
    turn.wait(guard, [&] { return failure || taken == slices || taken < head + window; });
    return failure ? slices : taken == slices ? slices : taken++;
  }
  size_t count() const { return slices; }

  // Writes the held blocks of `slice` when it is the head; otherwise waits for that, unless
  // `mayWait` is false (the slice may hold more blocks yet).
  void pass(size_t slice, std::vector<std::pair<std::unique_ptr<char[]>, size_t>>& held, bool mayWait) {
    std::unique_lock guard(lock);
    if (mayWait) turn.wait(guard, [&] { return failure || head == slice; });
    if (failure) throw stopped{};
    if (head != slice) return;
    for (auto& [block, size] : held) out.writeBlock(std::move(block), size);
    held.clear();
  }

  // Ends `slice` with its remaining blocks, and writes every finished slice whose turn it is.
  void finish(size_t slice, std::vector<std::pair<std::unique_ptr<char[]>, size_t>>& held) {
    std::unique_lock guard(lock);
    if (failure) throw stopped{};
    finished[slice % window] = std::move(held);
    held.clear();
    done.push_back(slice);
    for (;;) {
      auto at = std::find(done.begin(), done.end(), head);
      if (at == done.end()) break;
      done.erase(at);
      for (auto& [block, size] : finished[head % window]) out.writeBlock(std::move(block), size);
      finished[head % window].clear();
      ++head;
    }
    turn.notify_all();
  }

  void fail(std::exception_ptr error) {
    std::lock_guard guard(lock);
    if (!failure) failure = error;
    turn.notify_all();
  }
  std::exception_ptr failed() const { return failure; }

 private:
  output& out;
  const size_t slices;
  const size_t window;
  std::mutex lock;
  std::condition_variable turn;
  size_t head = 0;   // the earliest slice not yet written
  size_t taken = 0;  // slices handed out so far
  std::vector<std::vector<std::pair<std::unique_ptr<char[]>, size_t>>> finished;  // by slice % window
  std::vector<size_t> done;  // finished slices not yet written
  std::exception_ptr failure;
};

// One thread's sink: room for lines in blocks from the output, passed on in slice order.
class blockSink {
 public:
  blockSink(output& out, sliceOrder& order) : out(out), order(order) {}

  char* reserve(size_t size) {
    if (size > size_t(end - cursor)) makeRoom(size);
    return cursor;
  }
  void commit(char* past) { cursor = past; }

  void begin(size_t slice) { current = slice; }
  void finish() {
    keep();
    order.finish(current, held);
  }

 private:
  static constexpr size_t maxHeld = 3;

  void keep() {
    if (block) held.emplace_back(std::move(block), size_t(cursor - start));
    cursor = end = start = nullptr;
  }
  void makeRoom(size_t size) {
    keep();
    if (!held.empty()) order.pass(current, held, held.size() >= maxHeld);
    block = size <= out.blockSize() ? out.spare() : std::unique_ptr<char[]>(new char[size]);
    start = cursor = block.get();
    end = start + std::max(size, out.blockSize());
  }

  output& out;
  sliceOrder& order;
  size_t current = 0;
  std::unique_ptr<char[]> block;
  char* start = nullptr;
  char* cursor = nullptr;
  char* end = nullptr;
  std::vector<std::pair<std::unique_ptr<char[]>, size_t>> held;
};

}  // namespace

joinChain::sharing joinChain::sharing::ofMachine() { return sharing{unsigned(workerThreads()), 1u << 15, nullptr}; }

joinChain::sharing joinChain::sharing::of(workers& team) { return sharing{unsigned(team.size()), 1u << 15, &team}; }

// The base rows are cut into slices of about half a block of result each (estimated from the
// first join: one partner per row, or every right row for a cross product), and at least a few
// slices per thread, so that threads finish close together.
void joinChain::printShared(output& out, sharing among) const {
  unsigned threads = among.threads;
  const rowList& baseRows = base->rowStorage();
  const stage& first = stages[0];
  double rows = double(baseRows.size()), text = double(baseRows.textBytes());
  double rightRows = double(std::max<size_t>(first.right->rowCount(), 1));
  double partnerBytes = double(first.records.size()) / rightRows;
  double result = first.keys.empty() ? rows * (rightRows * (text / rows + 1) + double(first.records.size()))
                                     : text + rows * partnerBytes;
  double spacing = text * double(out.blockSize()) / 2 / std::max(result, 1.0);
  spacing = std::min(spacing, text / (4.0 * threads));
  std::vector<rowList::position> cuts = baseRows.cuts(size_t(std::max(spacing, 1.0)));

  sliceOrder order(out, cuts.size() - 1, 2 * size_t(threads));
  auto work = [&] {
    try {
      blockSink sink(out, order);
      streamer<blockSink> emit{sink};
      for (size_t slice; (slice = order.take()) < order.count();) {
        sink.begin(slice);
        rowList::slice rows(baseRows, cuts[slice], cuts[slice + 1]);
        run(emit, rows);
        sink.finish();
      }
    } catch (const sliceOrder::stopped&) {
    } catch (...) {
      order.fail(std::current_exception());
    }
  };
  shareWork(threads, [&](size_t) { work(); }, among.team);
  if (order.failed()) std::rethrow_exception(order.failed());
}

void joinChain::print(output& out, std::string_view title, sharing among) const {
  table::printHeader(out, title, resultCols);
  if (blocked) return;
  const rowList& baseRows = base->rowStorage();
  size_t work = baseRows.size();
  if (!stages.empty() && stages[0].keys.empty()) work *= stages[0].right->rowCount();
  if (among.threads > 1 && !stages.empty() && !base->getCols().empty() && work >= among.minWork)
    return printShared(out, among);
  streamer<output> emit{out};
  rowList::reader rows(baseRows);
  run(emit, rows);
}

table joinChain::materialize(std::string_view title) const {
  table result(title);
  for (const col& column : resultCols) result.addcol(column);
  struct builder {
    rowList& rows;
    void row(std::string_view text) { rows.append(text); }
    void run(const std::vector<std::string_view>& pieces, const stage& last, uint64_t found) {
      forLines(last.records, found, [&](std::string_view keptLine) {
        rows.beginRow();
        for (size_t index = 0; index < pieces.size(); ++index) {
          if (index > 0) rows.add(',');
          rows.add(pieces[index]);
        }
        if (!last.kept.empty()) {
          if (!pieces.empty()) rows.add(',');
          rows.add(keptLine);
        }
        rows.endRow();
      });
    }
  } emit{result.rowStorage()};
  rowList::reader rows(base->rowStorage());
  run(emit, rows);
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
