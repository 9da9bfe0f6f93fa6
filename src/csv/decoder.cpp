// Decoding natjoin's printed rows into CSV. In a row an integer column's value runs to the
// next comma, a text column's value lies between single quotes (an encoded value holds none,
// so the next quote closes it). A value is copied sixteen bytes at a time until its closing
// quote or the next byte that is not itself in CSV, which is then decoded or marks the field
// as one to quote, in the same pass. When the record is every column in order, the row is
// decoded in one pass; otherwise the start of each value is found first, then the chosen ones
// decoded.
#include "csv/decoder.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/simd.h"
#include "csv/encoding.h"
#include "csv/failure.h"
#include "csv/writer.h"

namespace {

[[noreturn]] void malformed() { throw csvError{"internal error: the joined rows are malformed"}; }

// Copies bytes from `at` to `into` up to the first that `stops` flags in a block, sixteen at a
// time, and moves both to it; reads and writes up to fifteen bytes further.
template <class Stops>
inline void copyUntil(const char*& at, char*& into, const Stops& stops) {
  for (;;) {
    unsigned flagged = bitsOf(stops(loadBlock(at)));
    std::memcpy(into, at, 16);
    if (flagged == 0) {
      at += 16, into += 16;
      continue;
    }
    unsigned before = unsigned(__builtin_ctz(flagged));
    at += before, into += before;
    return;
  }
}

// Decodes the encoded text value at `at`, which its closing quote ends, as one CSV field at
// `into`, in one pass: bytes are copied sixteen at a time up to the next that is not itself in
// CSV. A field that turns out to hold the delimiter, a quote or (decoded) a line end is quoted
// at its end: what was written moves one byte on for the opening quote, which costs less than
// a second scan for the many values that need none. Returns where the field ends and moves `at`
// past the closing quote.
char* writeDecoded(const char*& at, char delimiter, char* into) {
  char* fieldStart = into;
  bool quoted = false;
  for (;;) {
    copyUntil(at, into, [delimiter](byteBlock block) {
      return equalTo(block, '\'') | equalTo(block, encoding::escape) | equalTo(block, '"') |
             equalTo(block, delimiter) | equalTo(block, '\n');
    });
    char stop = *at++;
    if (stop == '\'') break;
    if (stop == '\n') malformed();
    if (stop == '"') {
      *into++ = '"', *into++ = '"', quoted = true;
    } else if (stop == delimiter) {
      *into++ = stop, quoted = true;
    } else {
      if (*at == '\n') malformed();
      char code = *at++;
      quoted |= code == 'n' || code == 'r';
      *into++ = encoding::decodedByte(code);
    }
  }
  if (!quoted) return into;
  std::memmove(fieldStart + 1, fieldStart, size_t(into - fieldStart));
  *fieldStart = '"';
  into[1] = '"';
  return into + 2;
}

// Decodes the value at `at` of the given kind into CSV at `into` (at most twice its size and
// eighteen bytes more); returns where it ends and moves `at` past the value.
char* decodeValue(const char*& at, bool isInt, char delimiter, char* into) {
  if (isInt) {
    while (*at != ',' && *at != '\n') *into++ = *at++;
    return into;
  }
  if (*at != '\'') malformed();
  ++at;
  return writeDecoded(at, delimiter, into);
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
  return mostRepeats * 2 * size + 2 * written.size() + 20;  // 16 for a last copyPlain
}

char* csvDecoder::rewrite(std::string_view row, char* into) const {
  const char* at = row.data();
  const char* const stop = at + row.size();
  char* recordStart = into;
  if (everyColumn) {
    size_t column = 0;
    into = rewriteValues(row, column, into);
    if (column != isInt.size()) malformed();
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
      into = decodeValue(value, isInt[written[index]], delimiter, into);
    }
  }
  if (written.size() == 1 && into == recordStart) *into++ = '"', *into++ = '"';
  *into++ = '\n';
  return into;
}

char* csvDecoder::rewriteValues(std::string_view values, size_t& column, char* into) const {
  const char* at = values.data();
  const char* const stop = at + values.size();
  for (;; ++column) {  // a part holds one value at least: an empty one is an empty integer
    if (column >= isInt.size()) malformed();
    if (column > 0) *into++ = delimiter;
    into = decodeValue(at, isInt[column], delimiter, into);
    if (at == stop) break;
    if (*at++ != ',') malformed();
  }
  ++column;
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
