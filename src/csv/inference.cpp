// Learning the column types. Every chunk of every file is read once on its own (chunks are
// surveyed side by side), keeping per column a flag that stays set while every value is
// canonical (a column whose flag fell is not checked again), and adding up the bytes that its
// values will take once encoded. The flags of a name are then combined over all chunks and files.
#include "csv/inference.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "csv/encoding.h"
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

}  // namespace

fileHeader readHeader(std::string_view text, char delimiter, std::string_view fileName) {
  csvReader reader(text, delimiter, fileName);
  std::vector<csvField> fields;
  if (!reader.next(fields)) {
    throw csvError{std::string(fileName) + ": the file is empty; a header row is needed"};
  }
  fileHeader header;
  std::unordered_set<std::string> seen;
  for (const csvField& field : fields) {
    header.names.push_back(fieldValue(field));
    if (!seen.insert(header.names.back()).second) {
      throw csvError{at(fileName, 1) + "the header names column \"" + header.names.back() +
                     "\" twice"};
    }
  }
  header.bytes = reader.consumed();
  header.nextLine = reader.nextRecordLine();
  return header;
}

chunkSurvey surveyChunk(const textChunk& chunk, char delimiter, std::string_view fileName,
                        size_t width, bool pad) {
  csvReader reader(chunk.text, delimiter, fileName, chunk.firstLine);
  std::vector<csvField> fields;
  chunkSurvey survey;
  survey.allInt.assign(width, 1);
  survey.valueBytes.assign(width, 0);
  survey.escapeBytes.assign(width, 0);
  size_t stillInt = width;  // columns whose flag is still set
  while (reader.next(fields)) {
    if (fields.size() > width || (fields.size() < width && !pad)) {
      throw csvError{at(fileName, reader.line()) + std::to_string(fields.size()) +
                     (fields.size() == 1 ? " field" : " fields") + " where the header has " +
                     std::to_string(width)};
    }
    ++survey.rows;
    for (size_t column = fields.size(); column < width; ++column) {  // padded: empty text
      if (survey.allInt[column]) survey.allInt[column] = 0, --stillInt;
    }
    for (size_t column = 0; column < fields.size(); ++column) {
      const csvField& field = fields[column];
      survey.escapeBytes[column] += encoding::escapesIn(field.raw);
      if (chunk.cutByParity && !field.doubled && !field.raw.empty() &&
          std::memchr(field.raw.data(), '"', field.raw.size()))
        survey.bareQuote = true;
      survey.valueBytes[column] += field.raw.size();
      if (field.doubled) {  // each pair of quotes is one quote of the value
        survey.valueBytes[column] -=
            size_t(std::count(field.raw.begin(), field.raw.end(), '"')) / 2;
      }
      if (stillInt == 0 || !survey.allInt[column]) continue;
      if (field.doubled || !isCanonicalInt(field.raw)) {
        survey.allInt[column] = 0;
        --stillInt;
      }
    }
  }
  return survey;
}

std::vector<std::vector<char>> settleTypes(const std::vector<std::vector<std::string>>& names,
                                           const std::vector<std::vector<char>>& allInt) {
  std::unordered_map<std::string, char> intByName;
  for (size_t file = 0; file < names.size(); ++file) {
    for (size_t column = 0; column < names[file].size(); ++column) {
      auto [entry, added] = intByName.emplace(names[file][column], allInt[file][column]);
      if (!added) entry->second = entry->second && allInt[file][column];
    }
  }
  std::vector<std::vector<char>> types;
  for (const std::vector<std::string>& fileNames : names) {
    std::vector<char>& isInt = types.emplace_back();
    for (const std::string& name : fileNames) isInt.push_back(intByName.at(name));
  }
  return types;
}
