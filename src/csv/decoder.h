#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "join/rewrite.h"

// The joined rows back into CSV: each row in natjoin's printed form (values in the order of
// the result's columns, an integer column's value bare, a text column's between single quotes
// and encoded as encoding.h says) becomes one CSV record of the columns chosen, every value
// decoded and quoted where CSV needs it. One decoder serves every thread that prints.
class csvDecoder : public rowRewriter {
 public:
  // Decodes rows whose columns have the kinds `isInt` (1: integer) into records of the columns
  // `written` (indices into them, in the order given, repeats allowed), fields separated by
  // `delimiter`.
  csvDecoder(std::vector<char> isInt, std::vector<uint32_t> written, char delimiter);

  size_t bound(size_t size) const override;
  char* rewrite(std::string_view row, char* into) const override;
  bool splits() const override { return everyColumn; }
  char* rewriteValues(std::string_view values, size_t& column, char* into) const override;

 private:
  std::vector<char> isInt;
  std::vector<uint32_t> written;
  bool everyColumn;    // written is every column in order
  size_t mostRepeats;  // the most times one column is written
  char delimiter;
};

// The header row of a result whose columns are named `names`, in CSV, ended by a line feed.
std::string csvHeaderRow(const std::vector<std::string>& names, char delimiter);
