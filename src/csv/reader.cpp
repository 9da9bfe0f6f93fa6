// The CSV record reader. A record is read field by field in one pass: an unquoted field runs to
// the next delimiter or line feed (a carriage return right before the line feed belongs to the
// line end, any other byte, a quote included, to the field); a field that starts with a quote
// runs to the quote that is not followed by another one, and must be followed by a delimiter, a
// line end or the end of the text. Fields point into the text, so reading copies nothing; the
// vector of fields is reused from record to record.
#include "csv/reader.h"

#include <cstring>

#include "csv/failure.h"

std::string fieldValue(const csvField& field) {
  if (!field.doubled) return std::string(field.raw);
  std::string value;
  value.reserve(field.raw.size());
  for (size_t index = 0; index < field.raw.size(); ++index) {
    value.push_back(field.raw[index]);
    if (field.raw[index] == '"') ++index;  // the second quote of a pair
  }
  return value;
}

std::string_view withoutByteOrderMark(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

csvReader::csvReader(std::string_view text, char separator, std::string_view name, size_t firstLine)
    : start(text.data()),
      at(text.data()),
      stop(text.data() + text.size()),
      delimiter(separator),
      fileName(name),
      nextLine(firstLine) {}

bool csvReader::next(std::vector<csvField>& fields) {
  fields.clear();
  if (at == stop) return false;
  recordLine = nextLine;
  for (;;) {
    if (at == stop) {  // the text ends right after a delimiter: one more, empty field
      fields.push_back({std::string_view(), false});
      return true;
    }
    const char* end;
    if (*at == '"') {
      end = quotedField(fields);
    } else {
      const char* scan = at;
      while (scan != stop && *scan != delimiter && *scan != '\n') ++scan;
      const char* valueEnd = scan;
      if (scan != stop && *scan == '\n' && valueEnd != at && valueEnd[-1] == '\r') --valueEnd;
      fields.push_back({std::string_view(at, size_t(valueEnd - at)), false});
      end = scan;
    }
    if (end == stop) {
      at = stop;
      return true;
    }
    if (*end == '\n') {
      at = end + 1;
      ++nextLine;
      return true;
    }
    at = end + 1;  // past the delimiter
  }
}

// Reads the quoted field at `at` into `fields`; returns what follows its closing quote, which
// is a delimiter, a line feed, or the end of the text ("\r\n" is passed to its line feed).
const char* csvReader::quotedField(std::vector<csvField>& fields) {
  const char* open = at + 1;
  const char* scan = open;
  bool doubled = false;
  for (;;) {
    const char* quote = static_cast<const char*>(std::memchr(scan, '"', size_t(stop - scan)));
    for (const char* feed = scan; (feed = static_cast<const char*>(std::memchr(
                                       feed, '\n', size_t((quote ? quote : stop) - feed))));
         ++feed)
      ++nextLine;
    if (!quote) {
      throw csvError{std::string(fileName) + ":" + std::to_string(recordLine) +
                     ": a quoted field is never closed"};
    }
    if (quote + 1 != stop && quote[1] == '"') {
      doubled = true;
      scan = quote + 2;
      continue;
    }
    fields.push_back({std::string_view(open, size_t(quote - open)), doubled});
    const char* after = quote + 1;
    if (after == stop || *after == delimiter || *after == '\n') return after;
    if (*after == '\r' && after + 1 != stop && after[1] == '\n') return after + 1;
    throw csvError{std::string(fileName) + ":" + std::to_string(nextLine) +
                   ": text after the closing quote of a field"};
  }
}
