#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/seededhash.h"
#include "join/keptfields.h"
#include "join/keyindex.h"
#include "join/plan.h"
#include "join/printedtext.h"
#include "join/records.h"
#include "join/rowsinplace.h"
#include "join/run.h"
#include "model/col.h"
#include "runtime/parallel.h"

// Right rows used where they lie in the input, instead of copies of their kept fields.
//
// A right table of millions of rows costs its text again when its kept fields are copied into
// records, and more in the arrays that link them. Where every row is a line of the mapped
// input, a key's bucket can instead hold the offset of its row there: a key with one row costs
// its bucket and nothing else, and only the rows of repeated keys are copied, each key's into
// one record of consecutive lines (records.h). A probe that finds a row in place takes its kept
// fields out of the row's text as it prints them.

// Whether the row `text`, whose columns are `cols`, holds the key that `cellOf` gives: each
// key's value compared as a nested loop compares it.
template <class CellOf>
inline bool rowHoldsKey(const stagePlan& s, const std::vector<col>& cols, std::string_view text,
                        const CellOf& cellOf) {
  cell cells[maxKeyCells];
  readCells(text, s.keyRead, cols, cells);
  for (const keyPair& pair : s.keys) {
    const cell& mine = cells[pair.rightSlot];
    const cell& wanted = cellOf(pair);
    if (s.exactKeys
            ? mine.number != wanted.number
            : mine.size != wanted.size || std::memcmp(mine.text, wanted.text, mine.size) != 0)
      return false;
  }
  return true;
}

// Whether the plan's join can be indexed on its rows where they lie: it has keys, few enough
// key fields, and every row in the input, whose offsets, and the records', fit 31 bits.
bool indexableInPlace(const stagePlan& plan);
// The most the records of repeated keys take when the rows are used in place: the bound of
// records of every row, since every row but one may repeat a key.
size_t inPlaceRecordsBound(const stagePlan& plan);
// The same for right rows of `rows` rows and `textBytes` bytes of text in place of the plan's.
inline size_t inPlaceRecordsBound(const stagePlan& plan, size_t textBytes, size_t rows) {
  // The most key lines there may be: the index is not yet known to be direct.
  return recordsBound(plan, rowsInPlace::keyLinesFor(plan, false), textBytes, rows) +
         recordBytes::runEndSize;
}

// Builds the index of the plan's join on its rows where they lie in the input: fills `index`,
// notes in `inPlace` where the rows are, and copies into `records` the rows of each repeated
// key; keys are hashed under `seed`. False, having built nothing, where the rows cannot be
// used so (not all in the input, or too many keys or bytes for the entries' offsets).
bool buildInPlace(const stagePlan& plan, const keySeed& seed, const sharing& among, keyIndex& index,
                  recordBytes& records, rowsInPlace& inPlace);
