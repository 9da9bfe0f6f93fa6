// Decoding natjoin's printed rows into CSV. In a row an integer column's value runs to the
// next comma, a text column's value lies between single quotes (an encoded value holds none,
// so the next quote closes it). A value is copied byte by byte until its closing quote; one
// that holds an escape, or a byte that CSV must quote, is decoded into a scratch string and
// written again from its start. When the record is every column in order, the row is decoded
// in one pass; otherwise the start of each value is found first, then the chosen ones decoded.
#include "csv/decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "csv/encoding.h"
#include "csv/failure.h"
#include "csv/writer.h"

namespace {

[[noreturn]] void malformed() { throw csvError{"internal error: the joined rows are malformed"}; }

// What a text value's byte asks of the decoder: nothing (copy it), the closing quote, a look
// at the whole value (an escape, or a byte that CSV must quote), or a broken row.
enum : uint8_t { plainByte, closingQuote, needsCare, lineEnd };

std::array<uint8_t, 256> byteKinds(char delimiter) {
  std::array<uint8_t, 256> kinds{};
  kinds[uint8_t('\'')] = closingQuote;
  kinds[uint8_t(encoding::escape)] = needsCare;
  kinds[uint8_t('"')] = needsCare;
  kinds[uint8_t(delimiter)] = needsCare;
  kinds[uint8_t('\n')] = lineEnd;
  return kinds;
}

// Decodes the value at `at` of the given kind into CSV at `into` (at most twice its size and
// two bytes more); returns where it ends and moves `at` past the value.
char* decodeValue(const char*& at, const char* stop, bool isInt,
                  const std::array<uint8_t, 256>& kinds, char delimiter, char* into,
                  std::string& scratch) {
  if (isInt) {
    while (*at != ',' && *at != '\n') *into++ = *at++;
    return into;
  }
  if (*at != '\'') malformed();
  const char* value = ++at;
  char* fieldStart = into;
  uint8_t kind;
  while ((kind = kinds[uint8_t(*at)]) == plainByte) *into++ = *at++;
  if (kind == lineEnd) malformed();
  if (kind == needsCare) {  // start over on this value: decode it, then quote it if need be
    const char* close = static_cast<const char*>(std::memchr(at, '\'', size_t(stop - at)));
    if (!close) malformed();
    scratch.clear();
    encoding::appendDecoded(scratch, std::string_view(value, size_t(close - value)));
    into = writeCsvField(fieldStart, scratch, delimiter);
    at = close;
  }
  ++at;  // the closing quote
  return into;
}

// Moves `at` past the value of the given kind.
void skipValue(const char*& at, const char* stop, bool isInt) {
  if (isInt) {
    while (*at != ',' && *at != '\n') ++at;
    return;
  }
  if (*at != '\'') malformed();
  const char* close = static_cast<const char*>(std::memchr(at + 1, '\'', size_t(stop - at - 1)));
  if (!close) malformed();
  at = close + 1;
}

const std::array<uint8_t, 256>& kindsFor(char delimiter) {
  static const std::array<uint8_t, 256> comma = byteKinds(','), tab = byteKinds('\t');
  return delimiter == '\t' ? tab : comma;
}

}  // namespace

csvDecoder::csvDecoder(std::vector<char> kinds, std::vector<uint32_t> columns, char separator)
    : isInt(std::move(kinds)), written(std::move(columns)), delimiter(separator) {
  everyColumn = written.size() == isInt.size();
  for (size_t column = 0; column < written.size() && everyColumn; ++column)
    everyColumn = written[column] == column;
  std::unordered_map<uint32_t, size_t> repeats;
  mostRepeats = 1;
  for (uint32_t column : written) mostRepeats = std::max(mostRepeats, ++repeats[column]);
}

size_t csvDecoder::bound(size_t size) const {
  return mostRepeats * 2 * size + 2 * written.size() + 4;
}

char* csvDecoder::rewrite(std::string_view row, char* into, std::string& scratch) const {
  const std::array<uint8_t, 256>& kinds = kindsFor(delimiter);
  const char* at = row.data();
  const char* const stop = at + row.size();
  char* recordStart = into;
  if (everyColumn) {
    for (size_t column = 0; column < isInt.size(); ++column) {
      if (column > 0) {
        if (at == stop || *at++ != ',') malformed();
        *into++ = delimiter;
      }
      into = decodeValue(at, stop, isInt[column], kinds, delimiter, into, scratch);
    }
    if (at != stop) malformed();
  } else {
    const char* starts[256];  // where each value begins; on the heap for a wider row
    std::vector<const char*> manyStarts;
    const char** start = starts;
    if (isInt.size() > 256) manyStarts.resize(isInt.size()), start = manyStarts.data();
    for (size_t column = 0; column < isInt.size(); ++column) {
      if (column > 0 && (at == stop || *at++ != ',')) malformed();
      start[column] = at;
      skipValue(at, stop, isInt[column]);
    }
    if (at != stop) malformed();
    for (size_t index = 0; index < written.size(); ++index) {
      if (index > 0) *into++ = delimiter;
      const char* value = start[written[index]];
      into = decodeValue(value, stop, isInt[written[index]], kinds, delimiter, into, scratch);
    }
  }
  if (written.size() == 1 && into == recordStart) *into++ = '"', *into++ = '"';
  *into++ = '\n';
  return into;
}

std::string csvHeaderRow(const std::vector<std::string>& names, char delimiter) {
  size_t room = 4;
  for (const std::string& name : names) room += 2 * name.size() + 3;
  std::string text(room, '\0');
  char* into = text.data();
  for (size_t column = 0; column < names.size(); ++column) {
    if (column > 0) *into++ = delimiter;
    into = writeCsvField(into, names[column], delimiter);
  }
  if (names.size() == 1 && names[0].empty()) *into++ = '"', *into++ = '"';
  *into++ = '\n';
  text.resize(size_t(into - text.data()));
  return text;
}
