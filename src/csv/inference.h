#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The column types of the joined files. A column name is an integer column only where every
// value it has, in every file, is a canonical 32-bit integer: the digits natjoin itself prints
// for the number, so the number stands for the text exactly. Every other column is text, and
// an empty field is empty text.

// True for "0", and for an optional "-" and digits without leading zeros that lie in
// [-2147483648, 2147483647]; "-0", "+1", "007", " 1" and "" are not canonical.
bool isCanonicalInt(std::string_view text);

// What one pass over a CSV file learns: the column names of its header row and, per column,
// whether every value is a canonical integer.
struct fileSurvey {
  std::vector<std::string> names;
  std::vector<char> allInt;  // per column: 1 when every value is a canonical integer
  size_t rows = 0;
};

// Reads the CSV `text` once. Throws csvError, naming `fileName` and the line, for a text without
// a header row, a header that repeats a name, a record whose number of fields is not the
// header's, and the reader's own faults.
fileSurvey surveyFile(std::string_view text, char delimiter, std::string_view fileName);

// Per file and column, whether the column is an integer column: where its name is integer in
// every file that has it.
std::vector<std::vector<char>> settleTypes(const std::vector<fileSurvey>& surveys);
