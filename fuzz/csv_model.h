#pragma once
// What natjoin-csv must make of CSV text, worked out apart from it: an RFC 4180 reader of its
// own, the canonical-integer rule, and the join of CSV files through the tests' nested-loop
// reference join. The CSV fuzz targets judge natjoin-csv by it; it shares no code with it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference_join.h"

namespace csvModel {

using record = std::vector<std::string>;

// The records of `text` (its byte order mark already removed): fields separated by
// `delimiter`, records ended by "\n" or "\r\n", a field that starts with a quote runs to the
// quote not followed by another, and must be followed by a delimiter, a line end or the end.
// None when a quoted field never closes or has text after its closing quote.
std::optional<std::vector<record>> read(std::string_view text, char delimiter);

// The records of the file text `text` (a UTF-8 byte order mark at its start is skipped) when
// they make a table: a header row naming each column once, and every record as wide as the
// header; none otherwise.
std::optional<std::vector<record>> readTable(std::string_view text, char delimiter);

// True for the decimal text that natjoin prints for a 32-bit integer.
bool isCanonicalInt(std::string_view text);

// The natural join of the tables (each a header row and records), left to right, with a column
// an integer column where every value of its name, in every table, is canonical; the result
// as records of text, its header row first.
std::vector<record> join(const std::vector<std::vector<record>>& tables);

}  // namespace csvModel
