// Decoding natjoin's printed rows into CSV. In a row an integer column's value runs to the
// next comma, a text column's value lies between single quotes (an encoded value holds none,
// so the next quote closes it). A value is copied sixteen bytes at a time until its closing
// quote; one that holds an escape, or a byte that CSV must quote, is written again from its
// start, decoded and quoted. When the record is every column in order, the row is decoded
// in one pass; otherwise the start of each value is found first, then the chosen ones decoded.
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

// The first byte from `at` on that `stops` flags in a block, sixteen bytes at a time; reads
// up to fifteen bytes past it.
template <class Stops>
inline const char* firstFlagged(const char* at, const Stops& stops) {
  for (;; at += 16)
    if (unsigned flagged = bitsOf(stops(loadBlock(at)))) return at + __builtin_ctz(flagged);
}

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

// Writes the encoded text value at `value`, which its closing quote ends, decoded, as one CSV
// field at `into`: quoted, its quotes doubled, when it holds the delimiter, a quote or
// (decoded) a line end. Returns where the field ends.
char* writeDecoded(const char* value, char delimiter, char* into) {
  auto special = [delimiter](byteBlock block) {
    return equalTo(block, '\'') | equalTo(block, encoding::escape) | equalTo(block, '"') |
           equalTo(block, delimiter);
  };
  bool quoted = false;
  for (const char* at = firstFlagged(value, special); *at != '\'';) {
    if (*at != encoding::escape || at[1] == 'n' || at[1] == 'r') {
      quoted = true;
      break;
    }
    at = firstFlagged(at + 2, special);  // past an escape that decodes to no line end
  }
  if (quoted) *into++ = '"';
  auto unchanged = [](byteBlock block) {
    return equalTo(block, '\'') | equalTo(block, encoding::escape) | equalTo(block, '"');
  };
  for (const char* at = value;;) {
    copyUntil(at, into, unchanged);
    if (*at == '\'') break;
    if (*at == '"') {
      *into++ = '"', *into++ = '"', ++at;
      continue;
    }
    *into++ = encoding::decodedByte(at[1]);
    at += 2;
  }
  if (quoted) *into++ = '"';
  return into;
}

// Decodes the value at `at` of the given kind into CSV at `into` (at most twice its size and
// eighteen bytes more); returns where it ends and moves `at` past the value.
char* decodeValue(const char*& at, const char* stop, bool isInt, char delimiter, char* into) {
  if (isInt) {
    while (*at != ',' && *at != '\n') *into++ = *at++;
    return into;
  }
  if (*at != '\'') malformed();
  const char* value = ++at;
  char* fieldStart = into;
  copyUntil(at, into, [delimiter](byteBlock block) {
    return equalTo(block, '\'') | equalTo(block, encoding::escape) | equalTo(block, '"') |
           equalTo(block, delimiter) | equalTo(block, '\n');
  });
  if (*at == '\n') malformed();
  if (*at != '\'') {  // start over on this value: decode it, and quote it if need be
    const char* close = static_cast<const char*>(std::memchr(at, '\'', size_t(stop - at)));
    if (!close) malformed();
    into = writeDecoded(value, delimiter, fieldStart);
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
    for (size_t column = 0; column < isInt.size(); ++column) {
      if (column > 0) {
        if (at == stop || *at++ != ',') malformed();
        *into++ = delimiter;
      }
      into = decodeValue(at, stop, isInt[column], delimiter, into);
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
      into = decodeValue(value, stop, isInt[written[index]], delimiter, into);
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
