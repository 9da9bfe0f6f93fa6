#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "csv/request.h"

// The columns one input brings to the join, after the edits of --rename and --drop: the names
// the join sees, and for each the field of the file's records it is read from.
struct inputColumns {
  std::vector<std::string> names;
  std::vector<uint32_t> fields;
};

// The columns of the input at `position` (from 1), named `input` on the command line, whose
// header row is `header`: every edit for it applied, in the header's order. Renames and drops
// name a column as the header does. Throws csvError, naming `fileName`, for an edit of a
// column the header lacks, for two columns left with one name, and for no column left.
inputColumns editColumns(const std::vector<std::string>& header, size_t position,
                         const std::string& input, const std::vector<columnEdit>& edits,
                         const std::string& fileName);
