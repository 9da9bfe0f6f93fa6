#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "col.h"
#include "output.h"
#include "table.h"

// A left-deep chain of natural joins, base ⋈ rights[0] ⋈ rights[1] ⋈ ..., evaluated as one
// pipeline: each base row flows through every join in turn, and no intermediate result is ever
// held. The rows come in exactly the order that joining one pair at a time with nested loops
// gives. Each join matches every column of the result so far whose name also names a column of
// the right table (the first such right column), and is a cross product when none does.
//
// The chain reads the tables it was given and changes none of them; they must outlive it. A
// table may appear more than once, the base among the rights included.
class joinChain {
 public:
  joinChain(const table& base, std::vector<const table*> rights);

  // The result's columns: the base's, then each right table's unmatched columns.
  const std::vector<col>& columns() const { return resultCols; }

  // Writes the header line under `title`, then every result row.
  void print(output& out, std::string_view title) const;
  // The result as a table named `title`.
  table materialize(std::string_view title) const;

  // A value as read from a row's printed text: the number of an integer field, the text
  // between the quotes of a string field (pointing into the row's text).
  struct cell {
    const char* text;
    uint32_t size;
    int32_t number;
  };
  // Where a value of the result comes from: a field of the base (stage 0) or of right table
  // stage - 1.
  struct origin {
    uint32_t stage;
    uint32_t field;
  };

 private:
  struct keyPair {
    origin left;
    uint32_t rightField;
    bool isInt;
    uint32_t leftSlot = 0;   // where the two values sit among their tables' read fields
    uint32_t rightSlot = 0;
  };
  // One key of a right table in its index. An empty bucket has end 0; a taken one has at
  // least one row.
  struct bucket {
    uint64_t print;  // the key's fingerprint
    uint32_t begin;  // the key's rows, as regrouped positions [begin, end)
    uint32_t end;
  };
  // The fields of one table's rows that some key reads. Each read field gets a slot, in
  // ascending field order, so that one pass over a row's text fills them all.
  struct reads {
    std::vector<uint32_t> fields;  // field per slot, ascending once settled
    std::vector<uint32_t> slotOf;  // slot per field, once settled
    void need(uint32_t field) { fields.push_back(field); }
    void settle(size_t fieldCount);
  };
  // One join of the chain, with its right table read once and regrouped by key: the rows of
  // one key value sit next to each other, in right-row order, so a probe walks one run.
  struct stage {
    const table* right;
    std::vector<keyPair> keys;         // shared columns of equal kinds, in match order
    std::vector<keyPair> mustBeEmpty;  // left strings that meet integers: only '' agrees
    std::vector<uint32_t> kept;        // unmatched right fields, which enter the result
    reads read;
    bool exactKeys = false;  // the keys are at most two integers, packed into the fingerprint
    bool readLater = false;  // a later join reads this table's fields
    uint32_t rowCount = 0;
    // Per regrouped position: the read cells (when a later join or an inexact key compares
    // them), and the text of the kept fields, back to back.
    std::vector<cell> cells;
    std::string keptText;
    std::vector<size_t> keptEnd;  // positions + 1 entries; position p is [keptEnd[p], keptEnd[p+1])
    std::vector<bucket> buckets;  // open addressing with linear probing
    size_t home(uint64_t print) const;
    std::string_view keptAt(uint32_t position) const {
      return std::string_view(keptText.data() + keptEnd[position],
                              keptEnd[position + 1] - keptEnd[position]);
    }
  };
  // A run of regrouped right positions, [begin, end).
  struct range {
    uint32_t begin;
    uint32_t end;
  };

  static constexpr uint32_t none = UINT32_MAX;

  void build(stage& s);
  static void readCells(std::string_view text, const reads& read, const std::vector<col>& cols,
                        cell* into);
  // The right positions at `level` that agree with the current row of the levels before it.
  range partners(size_t level, const cell* baseCells, const std::vector<uint32_t>& current) const;
  // The group of right rows whose key equals the left key, starting the search at bucket `at`.
  template <class LeftCell>
  range lookup(const stage& s, uint64_t print, size_t at, const LeftCell& leftCell) const;
  template <class CellOf>
  static uint64_t fingerprint(const stage& s, const CellOf& cellOf);
  template <class Emit>
  void run(Emit& emit) const;

  const table* base;
  reads baseRead;
  std::vector<stage> stages;
  std::vector<col> resultCols;
  std::vector<origin> origins;  // per result column
  bool blocked = false;         // some join pairs an integer with a string: no rows at all
};
