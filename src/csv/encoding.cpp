// The escape encoding of values and names (the table of codes is in encoding.h). Each byte is
// looked up in a table of codes, which for most bytes says that the byte stays as it is.
#include "csv/encoding.h"

#include <array>
#include <cstdint>

#include "csv/failure.h"

namespace encoding {

namespace {

// The code letter of each byte that is escaped in a value (0: the byte stays), and in a name.
constexpr std::array<char, 256> codesFor(bool name) {
  std::array<char, 256> codes{};
  codes[uint8_t(escape)] = 'e';
  codes[uint8_t('\'')] = 'q';
  codes[uint8_t('\n')] = 'n';
  codes[uint8_t('\r')] = 'r';
  if (name) {
    codes[uint8_t('(')] = 'o';
    codes[uint8_t(')')] = 'c';
    codes[uint8_t(',')] = 'm';
    codes[uint8_t(' ')] = 's';
  }
  return codes;
}
constexpr std::array<char, 256> valueCodes = codesFor(false);
constexpr std::array<char, 256> nameCodes = codesFor(true);

void appendEscaped(std::string& out, std::string_view text, const std::array<char, 256>& codes) {
  size_t runStart = 0;
  for (size_t index = 0; index < text.size(); ++index) {
    char code = codes[uint8_t(text[index])];
    if (code == 0) continue;
    out.append(text.data() + runStart, index - runStart);
    out.push_back(escape);
    out.push_back(code);
    runStart = index + 1;
  }
  out.append(text.data() + runStart, text.size() - runStart);
}

}  // namespace

char decodedByte(char code) {
  switch (code) {
    case 'e':
      return escape;
    case 'q':
      return '\'';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 'o':
      return '(';
    case 'c':
      return ')';
    case 'm':
      return ',';
    case 's':
      return ' ';
  }
  // Only text this program encoded is ever decoded.
  throw csvError{"internal error: an unknown escape in a joined value"};
}

size_t escapesIn(std::string_view value) {
  size_t count = 0;
  for (char byte : value) count += valueCodes[uint8_t(byte)] != 0;
  return count;
}

char* writeValue(char* into, std::string_view value) {
  for (char byte : value) {
    char code = valueCodes[uint8_t(byte)];
    if (code == 0) {
      *into++ = byte;
    } else {
      *into++ = escape;
      *into++ = code;
    }
  }
  return into;
}

std::string encodeValue(std::string_view value) {
  std::string encoded;
  appendEscaped(encoded, value, valueCodes);
  return encoded;
}

std::string encodeName(std::string_view name) {
  if (name.empty()) return std::string{escape, 'z'};
  std::string encoded;
  appendEscaped(encoded, name, nameCodes);
  return encoded;
}

void appendDecoded(std::string& out, std::string_view encoded) {
  size_t runStart = 0;
  for (size_t index = 0; index < encoded.size(); ++index) {
    if (encoded[index] != escape) continue;
    out.append(encoded.data() + runStart, index - runStart);
    char code = index + 1 < encoded.size() ? encoded[index + 1] : 0;
    if (code != 'z') out.push_back(decodedByte(code));
    ++index;
    runStart = index + 1;
  }
  out.append(encoded.data() + runStart, encoded.size() - runStart);
}

}  // namespace encoding
