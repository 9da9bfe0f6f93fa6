#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "joinplan.h"
#include "keyhash.h"
#include "keyindex.h"
#include "printedtext.h"
#include "records.h"

// Probing a chain of built joins with the base rows, in base order.
//
// Depth-first over one cursor per join: the cursor of a join walks the lines of the partners of
// the current row of the joins before it, and each partner of the last join is one result row:
// the base row's text followed by the kept line of each join's current partner. Depth-first
// order over the cursors is the nested-loop order of the chain.
//
// Base rows are probed against the first join a block at a time: the look-ups of a block go in
// stages (index slot, then candidate, then record), each prefetching what the next will read,
// so that the cache misses of a large right table overlap instead of queueing. Deeper joins
// are probed one left row at a time, through the same index calls.

// Where the row lines of the record at `record` begin when its key lines equal the key that
// `cellOf` gives, or 0 when they differ. Equal integers have equal printed forms, so every
// value compares as text.
template <class CellOf>
inline uint64_t matchKeyLines(const stagePlan& s, const recordBytes& records, uint64_t record,
                              const CellOf& cellOf) {
  if (s.exactKeys) return record;
  const char* at = records.data() + record;
  for (const keyPair& pair : s.keys) {
    const char* end = lineEnd(at, records.stop());
    const cell& value = cellOf(pair);
    if (value.size != size_t(end - at) || std::memcmp(value.text, at, value.size) != 0) return 0;
    at = end + 1;
  }
  return uint64_t(at - records.data());
}

// The run of the partners of a left row in join `s`, whose key values `cellOf` gives: 0 when
// there are none. One look-up, without prefetching.
template <class CellOf>
inline uint64_t partnersOf(const stagePlan& s, const builtStage& built, const CellOf& cellOf) {
  for (const keyPair& pair : s.mustBeEmpty)
    if (cellOf(pair).size != 0) return 0;
  if (!s.hashed()) return 1;  // the one run of every row
  uint64_t print = fingerprint(s, cellOf);
  return built.index.find(print, built.index.start(print), [&](uint64_t record) {
    return matchKeyLines(s, built.records, record, cellOf);
  });
}

// The state of one walk of base rows through the chain. `Emit` takes the result rows: row(text)
// for a chain without joins, and run(pieces, records, kept, found) for every partner in the run
// at `found` of the last join, kept telling whether that join keeps any field.
class chainProbe {
 public:
  chainProbe(const chainPlan& chain, const std::vector<builtStage>& stages)
      : plan(chain),
        built(stages),
        depth(chain.stages.size()),
        baseSlots(chain.baseRead.fields.size()) {
    block = std::clamp<size_t>(4096 / (baseSlots + 1), 1, maxBlock);
    blockCells.resize(block * baseSlots + 1);
    cursor.resize(depth);
    line.resize(depth);
    levelCells.resize(depth);
    for (size_t level = 0; level < depth; ++level)
      levelCells[level].resize(plan.stages[level].laterRead.fields.size());
    pieces.reserve(depth + 1);
    baseHasValues = !plan.base->getCols().empty();
  }

  // Emits the result rows of the base rows that `baseRows` gives, in order.
  template <class Emit, class Rows>
  void run(Emit& emit, Rows& baseRows) {
    if (plan.blocked) return;
    if (depth == 0) {
      std::string_view text;
      while (baseRows.next(text)) emit.row(text);
      return;
    }
    for (bool more = true; more;) {
      size_t count = readBlock(baseRows, more);
      probeBlock(count);
      for (size_t index = 0; index < count; ++index) {
        if (runs[index] == 0) continue;
        pieces.clear();
        if (baseHasValues) pieces.push_back(texts[index]);
        if (depth == 1) {
          emit.run(pieces, built[0].records, !plan.stages[0].kept.empty(), runs[index]);
          continue;
        }
        baseCells = blockCells.data() + index * baseSlots;
        walkChain(emit, runs[index]);
      }
    }
  }

 private:
  static constexpr size_t maxBlock = 32;

  // The value of a key's left side for the current rows of the walk.
  const cell& leftCell(const keyPair& pair) const {
    return pair.left.stage == 0 ? baseCells[pair.leftSlot]
                                : levelCells[pair.left.stage - 1][pair.leftSlot];
  }

  // Reads up to a block of base rows and their cells, finds where each one's probe of the first
  // join starts and prefetches it. Returns how many rows it read; `more` false after the last.
  template <class Rows>
  size_t readBlock(Rows& baseRows, bool& more) {
    const stagePlan& s = plan.stages[0];
    const keyIndex& index = built[0].index;
    size_t count = 0;
    while (count < block && (more = baseRows.next(texts[count]))) {
      cell* cells = blockCells.data() + count * baseSlots;
      if (baseSlots > 0) readCells(texts[count], plan.baseRead, plan.base->getCols(), cells);
      runs[count] = 1;  // an unhashed join's one run of every row
      for (const keyPair& pair : s.mustBeEmpty)
        if (cells[pair.leftSlot].size != 0) runs[count] = 0;
      if (s.hashed()) {
        prints[count] = fingerprint(
            s, [cells](const keyPair& pair) -> const cell& { return cells[pair.leftSlot]; });
        slots[count] = index.start(prints[count]);
        if (slots[count] != none) index.prefetch(slots[count]);
      }
      ++count;
    }
    return count;
  }

  // Sets the run of the first join's partners of each row of the block: the candidate slot of
  // every row first, prefetching its record, then the records themselves.
  void probeBlock(size_t count) {
    const stagePlan& s = plan.stages[0];
    if (!s.hashed()) return;
    const builtStage& first = built[0];
    for (size_t index = 0; index < count; ++index) {
      if (runs[index] == 0 || slots[index] == none) continue;
      slots[index] = first.index.candidate(prints[index], slots[index]);
      __builtin_prefetch(first.records.data() + first.index.recordAt(slots[index]));
    }
    for (size_t index = 0; index < count; ++index) {
      if (runs[index] == 0) continue;
      const cell* cells = blockCells.data() + index * baseSlots;
      auto cellOf = [cells](const keyPair& pair) -> const cell& { return cells[pair.leftSlot]; };
      runs[index] = slots[index] == none
                        ? 0
                        : first.index.find(prints[index], slots[index], [&](uint64_t record) {
                            return matchKeyLines(s, first.records, record, cellOf);
                          });
    }
  }

  // Moves the cursor at `level` to its next line, false when none is left.
  bool step(size_t level) {
    const recordBytes& records = built[level].records;
    const char* start = records.data() + cursor[level];
    if (*start == '\0') return false;
    const char* end = lineEnd(start, records.stop());
    line[level] = std::string_view(start, size_t(end - start));
    cursor[level] += line[level].size() + 1;
    if (!levelCells[level].empty())
      readCells(line[level], plan.stages[level].laterRead, plan.stages[level].keptCols,
                levelCells[level].data());
    return true;
  }

  uint64_t partnersAt(size_t level) const {
    return partnersOf(plan.stages[level], built[level],
                      [this](const keyPair& pair) -> const cell& { return leftCell(pair); });
  }

  // Walks the deeper joins depth-first from the first join's run at `firstRun`, emitting a
  // result row for every partner of the last join.
  template <class Emit>
  void walkChain(Emit& emit, uint64_t firstRun) {
    size_t level = 0;
    cursor[0] = firstRun;
    for (;;) {
      if (!step(level)) {
        if (level == 0) return;
        --level;
        continue;
      }
      if (level + 2 < depth) {
        ++level;
        cursor[level] = partnersAt(level);
        continue;
      }
      uint64_t last = partnersAt(depth - 1);
      if (last == 0) continue;
      pieces.resize(baseHasValues ? 1 : 0);
      for (size_t before = 0; before + 1 < depth; ++before)
        if (!plan.stages[before].kept.empty()) pieces.push_back(line[before]);
      emit.run(pieces, built[depth - 1].records, !plan.stages[depth - 1].kept.empty(), last);
    }
  }

  const chainPlan& plan;
  const std::vector<builtStage>& built;
  size_t depth;
  size_t baseSlots;
  size_t block = 1;
  bool baseHasValues = false;
  std::vector<cell> blockCells;
  std::string_view texts[maxBlock];
  uint64_t prints[maxBlock];
  size_t slots[maxBlock];  // where each row's probe goes on, or none
  uint64_t runs[maxBlock];
  const cell* baseCells = nullptr;
  std::vector<uint64_t> cursor;               // per join: the next line of its current run
  std::vector<std::string_view> line;         // per join: its current line
  std::vector<std::vector<cell>> levelCells;  // per join: the cells later keys read from it
  std::vector<std::string_view> pieces;
};
