#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The chain of joins as natjoin-csv describes it (--explain, -v), settled from the inputs'
// column names alone, as the join engine settles its own plan: each join matches every column
// of the result so far whose name also names a column of the next input, and is a cross
// product when none does.

// One join of the chain: the column names it matches, in the result's order, and the names of
// the next input that equal a name of the result so far but for letter case.
struct joinStep {
  std::vector<std::string> shared;
  std::vector<std::string> caseOnly;  // pairs: the input's name, then the result's
};

// The joins, one per input after the first, and the result's column names.
struct chainOutline {
  std::vector<joinStep> steps;
  std::vector<std::string> resultNames;
  // Names that the right input of some join brings into the result and a later input shares:
  // under --left the empty fields of a row without partners meet later joins there.
  std::vector<std::string> broughtThenShared;
};

// The outline of joining inputs whose columns `names` gives, one list per input.
chainOutline outlineOf(const std::vector<std::vector<std::string>>& names);

// What --explain prints about one input.
struct inputSummary {
  std::string name;                // as the messages name it
  size_t rows;                     // its records after the header
  std::vector<std::string> names;  // its columns after the edits
  std::vector<char> isInt;         // per column: 1 for an integer column
};

// The text of --explain: each input with its rows and columns, each join with its inputs and
// the columns it matches with their types, or that it is a cross product, and a note for each
// name that differs from one on the other side only in letter case; then the result's columns.
std::string describePlan(const chainOutline& outline, const std::vector<inputSummary>& inputs,
                         bool left);
