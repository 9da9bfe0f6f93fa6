#pragma once
#include <memory>
#include <string_view>
#include <vector>

#include "io/input.h"
#include "model/catalog.h"
#include "text/datalines.h"

// Reads the declarations that follow the query line of `text` from `lines` into `tables`, as
// natjoin reads them, except that the base table (the join list's first name) holds only the
// rows of rank `rank` of `count`'s share of its data lines (shares.h) when that is all the rank
// needs: the base is a declared table with columns that no later name of `joinList` finds again.
// The other ranks' lines of the base are passed over unread. True when the base holds just the
// share; false when every table was read whole.
bool readRankDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                          catalog& tables, const std::vector<std::string_view>& joinList,
                          const readPlan& plan, int rank, int count);
