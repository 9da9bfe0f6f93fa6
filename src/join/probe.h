#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "join/buildstage.h"
#include "join/fingerprint.h"
#include "join/plan.h"
#include "join/printedtext.h"
#include "join/records.h"
#include "join/run.h"

// Probing a chain of built joins with the base rows, in base order.
//
// Depth-first over one cursor per join: the cursor of a join walks the lines of the partners of
// the current row of the joins before it, and each partner of the last join is one result row:
// the base row's text followed by the kept line of each join's current partner. Depth-first
// order over the cursors is the nested-loop order of the chain.
//
// Every look-up goes the same three steps (index slot, then candidate, then record), each
// prefetching what the next will read. Base rows look up the first join a block at a time, each
// step for the whole block before the next, so that the cache misses of a large right table
// overlap instead of queueing; deeper joins take the same steps one left row at a time.

// One look-up of a left row's partners in a join, in three steps that a block of rows takes
// side by side and a single row takes in turn: `startLookUp` filters the row and finds where
// its probe starts, prefetching that slot; `nextLookUp` finds the candidate slot, prefetching
// its record; `finishLookUp` compares the keys and gives the run of partners, 0 for none.
// `cellOf(pair)` gives the row's value for each key pair.
struct lookUp {
  uint64_t fingerprint = 0;  // the key's fingerprint
  size_t slot = 0;           // where the probe goes on, or none
  partnerRun run;            // the partners once finished; none for a row filtered out
};

template <class CellOf>
inline void startLookUp(const stagePlan& s, const builtStage& built, lookUp& at,
                        const CellOf& cellOf) {
  at.run = partnerRun::inRecords(recordBytes::runEndSize);  // an unhashed join's one run
  for (const keyPair& pair : s.mustBeEmpty)
    if (cellOf(pair).size != 0) at.run = partnerRun();
  if (!s.hashed() || !at.run) return;
  at.fingerprint = fingerprint(s, built.seed, cellOf);
  at.slot = built.index.start(at.fingerprint);
  if (at.slot != none) built.index.prefetch(at.slot);
}

inline void nextLookUp(const stagePlan& s, const builtStage& built, lookUp& at) {
  if (!s.hashed() || !at.run || at.slot == none) return;
  at.slot = built.index.candidate(at.fingerprint, at.slot);
  __builtin_prefetch(built.bytesAt(built.index.recordAt(at.slot)));
}

template <class CellOf>
inline void finishLookUp(const stagePlan& s, const builtStage& built, lookUp& at,
                         const CellOf& cellOf) {
  if (!s.hashed() || !at.run) return;
  at.run = at.slot == none ? partnerRun()
                           : built.index.find(at.fingerprint, at.slot, [&](uint64_t record) {
                               return built.runOf(s, record, cellOf);
                             });
}

// The run of the partners of one left row in join `s`, all three steps in turn.
template <class CellOf>
inline partnerRun partnersOf(const stagePlan& s, const builtStage& built, const CellOf& cellOf) {
  lookUp at;
  startLookUp(s, built, at, cellOf);
  nextLookUp(s, built, at);
  finishLookUp(s, built, at, cellOf);
  return at.run;
}

// The state of one walk of base rows through the chain. `Emit` takes the result rows: row(text)
// for a chain without joins, and run(pieces, stage, kept, found) for every partner in the run
// at `found` of the last join (its builtStage), kept telling whether that join keeps any field.
class chainProbe {
 public:
  // A walk of `chain`, whose joins `stages` built; both must outlive it.
  chainProbe(const chainPlan& chain, const std::vector<builtStage>& stages)
      : plan(chain),
        built(stages),
        depth(chain.stages.size()),
        baseSlots(chain.baseRead.fields.size()) {
    block = std::clamp<size_t>(4096 / (baseSlots + 1), 1, maxBlock);
    blockCells = std::make_unique_for_overwrite<cell[]>(block * baseSlots + 1);
    cursor.resize(depth);
    line.resize(depth);
    keptScratch.resize(depth);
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
        partnerRun run = built[0].orUnmatched(lookUps[index].run);
        if (!run) continue;
        pieces.clear();
        if (baseHasValues) pieces.push_back(texts[index]);
        if (depth == 1) {
          emit.run(pieces, built[0], !plan.stages[0].kept.empty(), run);
          continue;
        }
        baseCells = blockCells.get() + index * baseSlots;
        walkChain(emit, run);
      }
    }
  }

 private:
  static constexpr size_t maxBlock = 32;
  static constexpr size_t stepsBehind = 8;  // how far a row's second step trails its first

  // The value of a key's left side for the current rows of the walk.
  const cell& leftCell(const keyPair& pair) const {
    return pair.left.stage == 0 ? baseCells[pair.leftSlot]
                                : levelCells[pair.left.stage - 1][pair.leftSlot];
  }

  // Reads up to a block of base rows and their cells, and starts each one's look-up in the
  // first join. Returns how many rows it read; `more` false after the last.
  template <class Rows>
  size_t readBlock(Rows& baseRows, bool& more) {
    size_t count = 0;
    while (count < block && (more = baseRows.next(texts[count]))) {
      cell* cells = blockCells.get() + count * baseSlots;
      if (baseSlots > 0) readCells(texts[count], plan.baseRead, plan.base->getCols(), cells);
      startLookUp(plan.stages[0], built[0], lookUps[count],
                  [cells](const keyPair& pair) -> const cell& { return cells[pair.leftSlot]; });
      // The second step of a row read a few rows before, whose slot has had time to arrive:
      // its record's prefetch then has the rest of the block to arrive in turn.
      if (count >= stepsBehind) nextLookUp(plan.stages[0], built[0], lookUps[count - stepsBehind]);
      ++count;
    }
    return count;
  }

  // Finishes the look-ups of the block: the second step of the rows that readBlock left
  // without it, then every row's third.
  void probeBlock(size_t count) {
    const stagePlan& s = plan.stages[0];
    size_t stepped = count > stepsBehind ? count - stepsBehind : 0;
    for (size_t index = stepped; index < count; ++index) nextLookUp(s, built[0], lookUps[index]);
    for (size_t index = 0; index < count; ++index) {
      const cell* cells = blockCells.get() + index * baseSlots;
      finishLookUp(s, built[0], lookUps[index],
                   [cells](const keyPair& pair) -> const cell& { return cells[pair.leftSlot]; });
    }
  }

  // Moves the cursor at `level` to its next line, false when none is left.
  bool step(size_t level) {
    const builtStage& stage = built[level];
    if (cursor[level].isRow()) {  // a run of one row in place: its kept fields, then the end
      line[level] = stage.inPlace.keptOf(cursor[level].offset(), keptScratch[level]);
      cursor[level] = partnerRun();
    } else {
      uint64_t at = cursor[level].offset();
      const recordBytes& records = stage.records;
      if (!records.onLine(at)) return false;
      const char* start = records.data() + at;
      const char* end = lineEnd(start, records.stop());
      line[level] = std::string_view(start, size_t(end - start));
      cursor[level] = partnerRun::inRecords(at + line[level].size() + 1);
    }
    if (!levelCells[level].empty())
      readCells(line[level], plan.stages[level].laterRead, plan.stages[level].keptCols,
                levelCells[level].data());
    return true;
  }

  partnerRun partnersAt(size_t level) const {
    return built[level].orUnmatched(
        partnersOf(plan.stages[level], built[level],
                   [this](const keyPair& pair) -> const cell& { return leftCell(pair); }));
  }

  // Walks the deeper joins depth-first from the first join's run at `firstRun`, emitting a
  // result row for every partner of the last join.
  template <class Emit>
  void walkChain(Emit& emit, partnerRun firstRun) {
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
      partnerRun last = partnersAt(depth - 1);
      if (!last) continue;
      pieces.resize(baseHasValues ? 1 : 0);
      for (size_t before = 0; before + 1 < depth; ++before)
        if (!plan.stages[before].kept.empty()) pieces.push_back(line[before]);
      emit.run(pieces, built[depth - 1], !plan.stages[depth - 1].kept.empty(), last);
    }
  }

  const chainPlan& plan;
  const std::vector<builtStage>& built;
  size_t depth;
  size_t baseSlots;
  size_t block = 1;
  bool baseHasValues = false;
  std::unique_ptr<cell[]> blockCells;  // filled row by row: a wide block is not cleared first
  std::string_view texts[maxBlock];
  lookUp lookUps[maxBlock];  // the first join's, per row of the block
  const cell* baseCells = nullptr;
  std::vector<partnerRun> cursor;             // per join: the next line of its current run
  std::vector<std::string_view> line;         // per join: its current line
  std::vector<std::string> keptScratch;       // per join: a row in place's kept fields, copied
  std::vector<std::vector<cell>> levelCells;  // per join: the cells later keys read from it
  std::vector<std::string_view> pieces;
};
