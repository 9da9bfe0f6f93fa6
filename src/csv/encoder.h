#pragma once
#include <string>
#include <string_view>
#include <vector>

// Turns the records of a CSV file, after its header row, into natjoin data lines, one per
// record and each ended by "\n": an integer column's value as it is (it is canonical), a text
// column's value encoded (see encoding.h) between single quotes, fields separated by ",". The
// lines are in natjoin's printed form, so the join keeps them where they lie, without copying.
// `isInt` holds one flag per column; the text must be one surveyFile accepted.
std::string encodeRows(std::string_view text, char delimiter, std::string_view fileName,
                       const std::vector<char>& isInt);
