#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

#include "model/table.h"
#include "runtime/parallel.h"

// Each rank's share of a run: the ranks cut the work into contiguous parts in rank order, so
// that the parts' results, laid end to end in rank order, are the whole run's.

// The start of the first line of `text` at or after `offset`: `offset` itself when a line starts
// there, else one past the next line feed (the text's size when there is none).
size_t lineStartFrom(std::string_view text, size_t offset);

// The copy of the lines of `text` that rank `rank` of `count` copies, as natjoin's output
// holds it: pieces of the text with each "\r\n" as "\n". The lines are about a `count`th of
// the text's bytes, from a line start up to a line start; the last rank's share ends the text
// and adds the "\n" after a last line that lacks one (or for a text without any line).
std::vector<std::string_view> copyOf(std::string_view text, int rank, int count,
                                     const sharing& among);

// The rows of `base` that rank `rank` of `count` joins, as a table of their own with base's
// name and columns: about a `count`th of its row text, or of its rows when it has no columns.
// Rows in the input stay there.
table rowsOf(const table& base, int rank, int count);

// The lines of `sections`, taken end to end as one text of whole lines, that rank `rank` of
// `count` holds: about a `count`th of their bytes, from a line start up to a line start, as one
// piece of each section (empty where the share leaves the section out).
std::vector<std::string_view> linesOf(const std::vector<std::string_view>& sections, int rank,
                                      int count);
