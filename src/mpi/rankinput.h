#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "io/input.h"
#include "model/catalog.h"
#include "text/datalines.h"

// The tables whose data lines a rank reads after the declarations, in shares or whole: their
// sections of data lines (one, or more where a name is declared again), found but not yet read.
struct deferredTable {
  table* into = nullptr;
  std::vector<std::string_view> sections;

  uint64_t bytes() const;
};

// What the declarations leave to read: the base (the join list's first name) and each right
// table (by its place in the join list after the base) that may be read in shares.
struct deferredTables {
  deferredTable base;                 // `into` null when the base is read whole
  std::vector<deferredTable> rights;  // one a join; `into` null where read whole
};

// The places in `text` where a section of data lines may end that rank `rank` of `count` finds:
// the starts of the empty lines that follow a line that is not empty (a section's end is the
// first empty line after its first line, and its first line follows a declaration), among
// those that start in the rank's `count`th of the text's bytes, in order. The ranks' lists laid
// end to end in rank order are the whole text's, which each rank then needs to scan no further.
std::vector<uint64_t> sectionEndsOf(std::string_view text, int rank, int count);

// Reads the declarations that follow the query line of `text` from `lines` into `tables`, as
// natjoin reads them, except that the data lines of the tables that a rank may read in shares
// are only found, and left unread (their ends looked up in `sectionEnds`, every rank's
// sectionEndsOf): the base, when it is a declared table with columns that no
// later name of `joinList` finds again (not a self-join); and, in such a chain, each right
// table with columns whose name the join list holds once.
deferredTables readRankDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                                    catalog& tables, const std::vector<std::string_view>& joinList,
                                    const std::vector<uint64_t>& sectionEnds, const readPlan& plan);

// Reads what `deferred` left: the base's share of rank `rank` of `count` (shares.h), each right
// table whose entry of `shared` is true in that rank's share too, and every other one whole.
void readDeferred(const deferredTables& deferred, const std::vector<bool>& shared,
                  const readPlan& plan, int rank, int count);
