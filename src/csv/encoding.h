#pragma once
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

// True when `value` holds a byte that encodeValue changes: most values do not, and are copied
// as they are.
bool valueNeedsEscapes(std::string_view value);
// Appends the encoded form of the value `value` to `out`.
void appendValue(std::string& out, std::string_view value);
// The encoded form of the column name `name`.
std::string encodeName(std::string_view name);
// Appends the original text of `encoded` (a value or a name) to `out`.
void appendDecoded(std::string& out, std::string_view encoded);

}  // namespace encoding
