#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/col.h"
#include "model/table.h"

// The plan of a join chain: which columns each join matches, which right fields enter the
// result, and which fields of each kind of row its keys read. It is settled from the tables'
// columns alone, before any row is read.

// A value as read from a row's printed text: its text as printed (an integer's digits, a
// string's bytes between the quotes), pointing into the row's text, and an integer's number.
struct cell {
  const char* text;
  uint32_t size;
  int32_t number;
};

// Where a value of the result comes from: a field of the base (stage 0), or a kept field of
// right table stage - 1, numbered among that table's kept fields.
struct origin {
  uint32_t stage;
  uint32_t field;
};

// A number that no field, slot or row count reaches.
inline constexpr uint32_t none = UINT32_MAX;

// Right rows from which a join is built and probed by every thread of the team
// (sharing::widened): placing and finding millions of keys at random places in a large index
// waits on memory more than on the cores, and more threads keep more misses in flight.
inline constexpr size_t manyRightRows = size_t(1) << 22;

// One pair of columns a join compares: a value of the result so far and a right field.
struct keyPair {
  origin left;          // stage 0: a base field; stage t > 0: a kept field of join t - 1
  uint32_t rightField;  // a field of the right table
  bool isInt;
  uint32_t leftSlot = 0;  // where the two values sit among the fields their rows read
  uint32_t rightSlot = 0;
};

// Fields of one kind of row that some key reads. Each read field gets a slot, in ascending
// field order, so that one pass over a row's printed text fills them all.
struct fieldReads {
  std::vector<uint32_t> fields;  // field per slot, ascending once settled
  std::vector<uint32_t> slotOf;  // slot per field, once settled
  void need(uint32_t field) { fields.push_back(field); }
  // Sorts and deduplicates the fields and numbers their slots, for rows of `fieldCount` fields.
  void settle(size_t fieldCount);
};

// What one join of the chain compares and keeps.
struct stagePlan {
  const table* right;
  std::vector<keyPair> keys;         // shared columns of equal kinds, in match order
  std::vector<keyPair> mustBeEmpty;  // left strings that meet integers: only '' agrees
  std::vector<uint32_t> kept;        // unmatched right fields, which enter the result
  std::vector<col> keptCols;         // their columns: the kinds of a kept line's fields
  fieldReads keyRead;                // right fields that its own keys read
  fieldReads laterRead;              // kept fields that later joins' keys read
  bool exactKeys = false;  // the keys are at most two integers, packed into the fingerprint

  bool hashed() const { return !keys.empty(); }
  // How many key lines open a record: one per key, unless the key is exact.
  size_t keyLines() const { return hashed() && !exactKeys ? keys.size() : 0; }
};

// The plan of base ⋈ rights[0] ⋈ rights[1] ⋈ ...: each join matches every column of the result
// so far whose name also names a column of its right table (the first such right column), and
// is a cross product when none does.
struct chainPlan {
  const table* base;
  fieldReads baseRead;
  std::vector<stagePlan> stages;
  std::vector<col> resultCols;
  std::vector<origin> origins;  // per result column
  bool blocked = false;         // some join pairs an integer with a string: no rows at all

  // The plan of joining `rights` in turn to `base`; reads no row.
  static chainPlan of(const table& base, const std::vector<const table*>& rights);
  // This plan for `base` and `rights` in place of its own tables, whose columns they must have
  // (the parts of one join, say): reads no column, so it costs a copy, not a matching.
  chainPlan over(const table& base, const std::vector<const table*>& rights) const;

 private:
  // Result fields by column name, for matching without a scan of every result column, and the
  // room each join's matching reuses.
  struct matcher;
  void matchColumns(size_t index, matcher& names);
  void settleReads();
};
