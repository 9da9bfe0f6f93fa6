// The CSV model: a reader that takes one byte at a time, as the RFC's grammar reads, and the
// reference join over the tables it reads.
#include "csv_model.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>

namespace csvModel {

// Each pass of the inner loop reads one field and leaves the position on the delimiter, line feed
// or end of text that follows it. Empty text gives no records, a final line feed adds none, and an
// empty line gives a record of one empty field. Only quoted fields can make it fail: one left
// open, or one followed by other text.
std::optional<std::vector<record>> read(std::string_view text, char delimiter) {
  std::vector<record> records;
  size_t at = 0;
  while (at < text.size()) {
    record fields;
    for (bool recordEnds = false; !recordEnds;) {
      std::string value;
      if (at < text.size() && text[at] == '"') {
        for (++at;; ++at) {
          if (at == text.size()) return std::nullopt;  // never closed
          if (text[at] != '"') {
            value += text[at];
          } else if (at + 1 < text.size() && text[at + 1] == '"') {
            value += '"';
            ++at;
          } else {
            break;
          }
        }
        ++at;  // the closing quote
        if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n') ++at;
        if (at < text.size() && text[at] != delimiter && text[at] != '\n') return std::nullopt;
      } else {
        while (at < text.size() && text[at] != delimiter && text[at] != '\n') value += text[at++];
        // The carriage return is dropped only as half of a CR LF pair; one at the very end of the
        // text stays in the value.
        if (at < text.size() && text[at] == '\n' && !value.empty() && value.back() == '\r')
          value.pop_back();
      }
      fields.push_back(value);
      if (at == text.size() || text[at] == '\n') recordEnds = true;
      // At the end of the text this steps one past its size, so the check below doesn't mistake a
      // finished last field for a trailing delimiter.
      ++at;                                    // the delimiter or the line feed
      if (!recordEnds && at == text.size()) {  // a delimiter at the very end: one more field
        fields.push_back("");
        recordEnds = true;
      }
    }
    records.push_back(fields);
  }
  return records;
}

// The first record is the header: its names must be distinct, and every later record must have as
// many fields.
std::optional<std::vector<record>> readTable(std::string_view text, char delimiter) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::optional<std::vector<record>> records = read(text, delimiter);
  if (!records || records->empty()) return std::nullopt;
  std::set<std::string> names((*records)[0].begin(), (*records)[0].end());
  if (names.size() != (*records)[0].size()) return std::nullopt;
  for (const record& fields : *records)
    if (fields.size() != (*records)[0].size()) return std::nullopt;
  return records;
}

bool isCanonicalInt(std::string_view text) {
  std::string_view digits = text.substr(text.empty() || text[0] != '-' ? 0 : 1);
  // At most ten digits, so strtoll below can't overflow before the 32-bit range is checked.
  if (digits.empty() || digits.size() > 10) return false;
  for (char byte : digits)
    if (byte < '0' || byte > '9') return false;
  // Rejects leading zeros such as 007, and also -0, where the sign makes the text longer than its
  // digits.
  if (digits[0] == '0' && (digits.size() > 1 || digits.size() != text.size())) return false;
  long long number = std::strtoll(std::string(text).c_str(), nullptr, 10);
  return number >= INT32_MIN && number <= INT32_MAX;
}

// Needs at least one table, each with its header record. Types are settled over all tables first,
// so a column shared by name has one type everywhere: 7 in one table and 07 in another make both
// text.
std::vector<record> join(const std::vector<std::vector<record>>& tables) {
  std::map<std::string, bool> allInt;
  for (const std::vector<record>& table : tables)
    for (size_t column = 0; column < table[0].size(); ++column) {
      // For a name already seen, emplace keeps the earlier tables' verdict.
      bool canonical = allInt.emplace(table[0][column], true).first->second;
      for (size_t row = 1; row < table.size(); ++row)
        canonical = canonical && isCanonicalInt(table[row][column]);
      allInt[table[0][column]] = canonical;
    }
  std::vector<reference::relation> relations;
  for (const std::vector<record>& table : tables) {
    reference::relation& built = relations.emplace_back();
    for (const std::string& name : table[0])
      built.cols.push_back({name, allInt[name] ? "int" : "text"});
    for (size_t row = 1; row < table.size(); ++row) {
      std::vector<reference::value>& values = built.rows.emplace_back();
      for (size_t column = 0; column < table[0].size(); ++column) {
        const std::string& field = table[row][column];
        if (built.cols[column].isInt())
          values.push_back({true, std::strtoll(field.c_str(), nullptr, 10), ""});
        else
          values.push_back({false, 0, field});
      }
    }
  }
  // Pointers are taken only once relations has stopped growing, since growth could move its
  // elements.
  std::vector<const reference::relation*> rest;
  for (size_t index = 1; index < relations.size(); ++index) rest.push_back(&relations[index]);
  reference::relation joined = reference::joinAll(relations[0], rest);
  std::vector<record> result(1);
  for (const reference::column& column : joined.cols) result[0].push_back(column.name);
  for (const std::vector<reference::value>& values : joined.rows) {
    record& fields = result.emplace_back();
    // Only canonical integers were converted, so to_string restores a field's exact spelling.
    for (const reference::value& value : values)
      fields.push_back(value.isInt ? std::to_string(value.number) : value.text);
  }
  return result;
}

}  // namespace csvModel
