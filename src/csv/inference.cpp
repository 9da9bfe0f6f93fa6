// Learning the column types. Each file is read once on its own (files are surveyed side by
// side), keeping per column a flag that stays set while every value is canonical; a column
// whose flag fell is not checked again. The flags of a name are then combined over all files.
#include "csv/inference.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "csv/failure.h"
#include "csv/reader.h"

bool isCanonicalInt(std::string_view text) {
  size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
  size_t digits = text.size() - first;
  if (digits == 0 || digits > 10) return false;
  if (text[first] == '0') return digits == 1 && first == 0;
  for (size_t index = first; index < text.size(); ++index)
    if (text[index] < '0' || text[index] > '9') return false;
  if (digits < 10) return true;
  // Ten digits compare as text with the range's ends, which have ten digits too.
  const char* limit = first ? "2147483648" : "2147483647";
  return std::memcmp(text.data() + first, limit, 10) <= 0;
}

namespace {

std::string at(std::string_view fileName, size_t line) {
  return std::string(fileName) + ":" + std::to_string(line) + ": ";
}

std::vector<std::string> readHeader(csvReader& reader, std::vector<csvField>& fields) {
  if (!reader.next(fields)) {
    throw csvError{std::string(reader.name()) + ": the file is empty; a header row is needed"};
  }
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const csvField& field : fields) {
    names.push_back(fieldValue(field));
    if (!seen.insert(names.back()).second) {
      throw csvError{at(reader.name(), reader.line()) + "the header names column \"" +
                     names.back() + "\" twice"};
    }
  }
  return names;
}

}  // namespace

fileSurvey surveyFile(std::string_view text, char delimiter, std::string_view fileName) {
  csvReader reader(text, delimiter, fileName);
  std::vector<csvField> fields;
  fileSurvey survey;
  survey.names = readHeader(reader, fields);
  const size_t width = survey.names.size();
  survey.allInt.assign(width, 1);
  size_t stillInt = width;  // columns whose flag is still set
  while (reader.next(fields)) {
    if (fields.size() != width) {
      throw csvError{at(fileName, reader.line()) + std::to_string(fields.size()) +
                     (fields.size() == 1 ? " field" : " fields") + " where the header has " +
                     std::to_string(width)};
    }
    ++survey.rows;
    if (stillInt == 0) continue;
    for (size_t column = 0; column < width; ++column) {
      if (!survey.allInt[column]) continue;
      const csvField& field = fields[column];
      if (field.doubled || !isCanonicalInt(field.raw)) {
        survey.allInt[column] = 0;
        --stillInt;
      }
    }
  }
  return survey;
}

std::vector<std::vector<char>> settleTypes(const std::vector<fileSurvey>& surveys) {
  std::unordered_map<std::string, char> intByName;
  for (const fileSurvey& survey : surveys) {
    for (size_t column = 0; column < survey.names.size(); ++column) {
      auto [entry, added] = intByName.emplace(survey.names[column], survey.allInt[column]);
      if (!added) entry->second = entry->second && survey.allInt[column];
    }
  }
  std::vector<std::vector<char>> types;
  for (const fileSurvey& survey : surveys) {
    std::vector<char>& isInt = types.emplace_back();
    for (const std::string& name : survey.names) isInt.push_back(intByName.at(name));
  }
  return types;
}
