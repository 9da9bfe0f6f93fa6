#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "csv/chunks.h"

// The column types of the joined files. A column name is an integer column only where every
// value it has, in every file, is a canonical 32-bit integer: the digits natjoin itself prints
// for the number, so the number stands for the text exactly. Every other column is text, and
// an empty field is empty text.

// True for "0", and for an optional "-" and digits without leading zeros that lie in
// [-2147483648, 2147483647]; "-0", "+1", "007", " 1" and "" are not canonical.
bool isCanonicalInt(std::string_view text);

// A file's header row: its column names, how many bytes of the text it took, and the line on
// which the records after it begin.
struct fileHeader {
  std::vector<std::string> names;
  size_t bytes = 0;
  size_t nextLine = 2;
};

// Reads the header row at the start of `text` (its byte order mark already removed). Throws
// csvError, naming `fileName`, for a text without any row and for a header that names a column
// twice.
fileHeader readHeader(std::string_view text, char delimiter, std::string_view fileName);

// What one pass over a chunk of records learns: per column, whether every value is a canonical
// integer and how many bytes its values and their escapes take, and how many records there are.
// The encoded size of the chunk follows from these once the types are settled.
struct chunkSurvey {
  std::vector<char> allInt;         // per column: 1 when every value is a canonical integer
  std::vector<size_t> valueBytes;   // per column: the bytes of all its values
  std::vector<size_t> escapeBytes;  // per column: the bytes of its values that are escaped
  size_t rows = 0;
  bool bareQuote = false;  // a quote inside an unquoted field, in a chunk cut by quote parity
};

// Reads every record of `chunk` once. Throws csvError, naming `fileName` and the line, for a
// record with more fields than `width`, for one with fewer unless `pad` is set (its missing
// fields are then empty), and for the reader's own faults.
chunkSurvey surveyChunk(const textChunk& chunk, char delimiter, std::string_view fileName,
                        size_t width, bool pad);

// Per file and column, whether the column is an integer column: where its name is integer in
// every file that has it. `names` and `allInt` hold one entry per file, `allInt` already combined
// over the file's chunks.
std::vector<std::vector<char>> settleTypes(const std::vector<std::vector<std::string>>& names,
                                           const std::vector<std::vector<char>>& allInt);
