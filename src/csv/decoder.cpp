// Decoding natjoin's printed result into CSV. The header line "result(a int, b text)" gives the
// encoded names and each column's kind; every later line is a row: an integer column's value
// runs to the next comma, a text column's value lies between single quotes (an encoded value
// holds none, so the next quote closes it). A value is copied byte by byte until its closing
// quote; one that holds an escape, or a byte that CSV must quote, is decoded into a scratch
// string and written again from its start. A row is written straight into the writer's buffer. The
// bytes arrive in blocks of a megabyte, and a line cut at a block's end is moved to the front
// before the next read.
#include "csv/decoder.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/encoding.h"
#include "csv/failure.h"

namespace {

[[noreturn]] void malformed() { throw csvError{"internal error: the joined rows are malformed"}; }

// The kind of each column (1: integer), read from the header line; writes the header row.
std::vector<char> decodeHeader(std::string_view line, csvWriter& writer) {
  size_t open = line.find('(');
  if (open == std::string_view::npos || line.empty() || line.back() != ')') malformed();
  std::string_view list = line.substr(open + 1, line.size() - open - 2);
  std::vector<char> isInt;
  std::string name;
  while (!list.empty()) {
    size_t comma = list.find(", ");
    std::string_view entry = list.substr(0, comma);
    size_t space = entry.find(' ');
    if (space == std::string_view::npos) malformed();
    name.clear();
    encoding::appendDecoded(name, entry.substr(0, space));
    writer.field(name);
    isInt.push_back(entry.substr(space + 1) == "int");
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
  }
  writer.endRecord();
  return isInt;
}

// What a text value's byte asks of the row decoder: nothing (copy it), the closing quote, a
// look at the whole value (an escape, or a byte that CSV must quote), or a broken row.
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

// Decodes one row into CSV at `into`, which has room for 2 * line.size() + 2 * columns + 4
// bytes, and returns where it ends. The byte after `line` must be its line feed: every scan
// stops there.
char* decodeRow(std::string_view line, const std::vector<char>& isInt,
                const std::array<uint8_t, 256>& kinds, char delimiter, char* into,
                std::string& scratch) {
  const char* at = line.data();
  const char* const stop = at + line.size();
  for (size_t column = 0; column < isInt.size(); ++column) {
    if (column > 0) {
      if (at == stop || *at++ != ',') malformed();
      *into++ = delimiter;
    }
    if (isInt[column]) {
      while (*at != ',' && *at != '\n') *into++ = *at++;
      continue;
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
      into = csvWriter::writeField(fieldStart, scratch, delimiter);
      at = close;
    }
    ++at;  // the closing quote
    if (isInt.size() == 1 && into == fieldStart) *into++ = '"', *into++ = '"';
  }
  if (at != stop) malformed();
  *into++ = '\n';
  return into;
}

// Decodes lines as they arrive; `isInt` stays empty until the header line is read.
struct lineDecoder {
  explicit lineDecoder(csvWriter& sink) : writer(sink), kinds(byteKinds(sink.delimiterByte())) {}

  csvWriter& writer;
  std::array<uint8_t, 256> kinds;
  std::vector<char> isInt;
  bool headerRead = false;
  std::string scratch;

  void take(std::string_view line) {
    if (!headerRead) {
      isInt = decodeHeader(line, writer);
      headerRead = true;
      return;
    }
    char* into = writer.reserve(2 * line.size() + 2 * isInt.size() + 4);
    writer.commit(decodeRow(line, isInt, kinds, writer.delimiterByte(), into, scratch));
  }
};

void drain(int fd) {
  char sink[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, sink, sizeof sink);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    return;
  }
}

void decodeAll(int fd, csvWriter& writer) {
  lineDecoder decoder(writer);
  size_t capacity = size_t(1) << 20;
  std::unique_ptr<char[]> block(new char[capacity]);
  size_t filled = 0;  // bytes of a line not yet complete, at the front, then new ones
  for (;;) {
    if (filled == capacity) {  // one line longer than the block: make room for it
      std::unique_ptr<char[]> larger(new char[capacity * 2]);
      std::memcpy(larger.get(), block.get(), filled);
      block = std::move(larger);
      capacity *= 2;
    }
    ssize_t got = ::read(fd, block.get() + filled, capacity - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw csvError{std::string("cannot read the joined rows: ") + std::strerror(errno)};
    }
    if (got == 0) break;
    const char* lineStart = block.get();
    const char* scanFrom = block.get() + filled;
    const char* const stop = block.get() + filled + size_t(got);
    while (const char* feed =
               static_cast<const char*>(std::memchr(scanFrom, '\n', size_t(stop - scanFrom)))) {
      decoder.take(std::string_view(lineStart, size_t(feed - lineStart)));
      lineStart = scanFrom = feed + 1;
    }
    filled = size_t(stop - lineStart);
    std::memmove(block.get(), lineStart, filled);
  }
  if (filled != 0 || !decoder.headerRead) malformed();
}

}  // namespace

void decodeResult(int fd, csvWriter& writer) {
  try {
    decodeAll(fd, writer);
  } catch (...) {
    drain(fd);
    throw;
  }
}
