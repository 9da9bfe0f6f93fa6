// The second pass over a CSV file: every record becomes one data line. The text is read again
// rather than kept from the first pass, since reading costs less than holding every field; the
// lines are appended to one string sized ahead for the common case of a few added bytes a field.
#include "csv/encoder.h"

#include "csv/encoding.h"
#include "csv/reader.h"

namespace {

void appendField(std::string& lines, const csvField& field, bool isInt) {
  if (isInt) {
    lines.append(field.raw);
    return;
  }
  lines.push_back('\'');
  if (field.doubled) {
    encoding::appendValue(lines, fieldValue(field));
  } else {
    encoding::appendValue(lines, field.raw);
  }
  lines.push_back('\'');
}

}  // namespace

std::string encodeRows(std::string_view text, char delimiter, std::string_view fileName,
                       const std::vector<char>& isInt) {
  csvReader reader(text, delimiter, fileName);
  std::vector<csvField> fields;
  std::string lines;
  lines.reserve(text.size() + text.size() / 4 + 64);
  reader.next(fields);  // the header row
  while (reader.next(fields)) {
    for (size_t column = 0; column < fields.size(); ++column) {
      if (column > 0) lines.push_back(',');
      appendField(lines, fields[column], isInt[column]);
    }
    lines.push_back('\n');
  }
  return lines;
}
