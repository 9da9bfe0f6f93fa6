#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The reversible encoding of CSV text into text that natjoin's table format holds unchanged.
// A string value there cannot hold a single quote or a line end, and a column name cannot hold
// the header line's delimiters "(", ",", ")" and space, nor be empty. Each such byte becomes
// the escape byte 0x01 followed by a letter, and the escape byte itself is escaped too:
//
//   0x01 -> 0x01 'e'    '  -> 0x01 'q'    LF -> 0x01 'n'    CR -> 0x01 'r'      (values and names)
//   (    -> 0x01 'o'    )  -> 0x01 'c'    ,  -> 0x01 'm'    space -> 0x01 's'   (names only)
//   the empty name -> 0x01 'z'
//
// The encoding is one function of the text, the same in every file, so equal values stay equal
// and different ones different; decoding inverts both forms.
namespace encoding {

constexpr char escape = '\x01';

// How many bytes of the value `value` writeValue escapes: its encoded form is that much longer.
size_t escapesIn(std::string_view value);
// Writes the encoded form of the value `value` at `into` and returns where it ends.
char* writeValue(char* into, std::string_view value);
// The encoded form of the value `value`.
std::string encodeValue(std::string_view value);
// The encoded form of the column name `name`.
std::string encodeName(std::string_view name);
// The byte that the escape code `code` stands for (never 'z', which stands for no byte).
char decodedByte(char code);
// Appends the original text of `encoded` (a value or a name) to `out`.
void appendDecoded(std::string& out, std::string_view encoded);

}  // namespace encoding
