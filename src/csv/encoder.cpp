// The second pass over a CSV chunk: every record becomes one data line. The text is read again
// rather than kept from the first pass, since reading costs less than holding every field. The
// lines go straight into room the caller sized with encodedSize, with no check per byte, so the
// chunks of a file, encoded side by side, end up as one text.
#include "csv/encoder.h"

#include <algorithm>
#include <cstring>

#include "csv/encoding.h"
#include "csv/reader.h"

size_t encodedSize(const chunkSurvey& survey, const std::vector<uint32_t>& fields,
                   const std::vector<char>& isInt) {
  size_t size = survey.rows * std::max<size_t>(fields.size(), 1);  // the commas and line feeds
  for (size_t column = 0; column < fields.size(); ++column) {
    size += survey.valueBytes[fields[column]];
    if (!isInt[column]) size += survey.escapeBytes[fields[column]] + 2 * survey.rows;
  }
  return size;
}

char* encodeChunk(const textChunk& chunk, char delimiter, const std::vector<uint32_t>& fields,
                  const std::vector<char>& isInt, char* into) {
  csvReader reader(chunk.text, delimiter, "", chunk.firstLine);
  std::vector<csvField> record;
  const csvField missing{std::string_view(), false};
  while (reader.next(record)) {
    for (size_t column = 0; column < fields.size(); ++column) {
      if (column > 0) *into++ = ',';
      const csvField& field = fields[column] < record.size() ? record[fields[column]] : missing;
      if (isInt[column]) {
        std::memcpy(into, field.raw.data(), field.raw.size());
        into += field.raw.size();
        continue;
      }
      *into++ = '\'';
      into = field.doubled ? encoding::writeValue(into, fieldValue(field))
                           : encoding::writeValue(into, field.raw);
      *into++ = '\'';
    }
    *into++ = '\n';
  }
  return into;
}
