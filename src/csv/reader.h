#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One field of a CSV record as it lies in the text: its bytes without the enclosing quotes.
// When `doubled` is set the field was quoted and holds doubled quotes, each of which stands for
// one quote; otherwise `raw` is the value itself.
struct csvField {
  std::string_view raw;
  bool doubled;
};

// The value of `field`: its raw bytes, with every doubled quote halved when it has any.
std::string fieldValue(const csvField& field);

// `text` without the UTF-8 byte order mark it may start with.
std::string_view withoutByteOrderMark(std::string_view text);

// Reads RFC 4180 records from a text, one at a time: fields separated by `delimiter`, records
// ended by "\n" or "\r\n" (the last one may have no line end), a field in double quotes may hold
// delimiters, quotes (doubled) and line ends. The text must outlive the reader; fields point
// into it.
class csvReader {
 public:
  // A reader of `text`, whose first byte lies on line `firstLine` of the file `fileName`; both
  // serve the error messages.
  csvReader(std::string_view text, char delimiter, std::string_view fileName, size_t firstLine = 1);

  // Sets `fields` to the next record's fields (an empty line is one empty field); false, with
  // `fields` empty, once the text is used up. Throws csvError naming the file and line for a
  // quoted field that never closes or has other text after its closing quote.
  bool next(std::vector<csvField>& fields);
  // The line (from 1) on which the record last read begins.
  size_t line() const { return recordLine; }
  // The line on which the next record begins.
  size_t nextRecordLine() const { return nextLine; }
  // How many bytes of the text the records read so far took, line ends included.
  size_t consumed() const { return size_t(at - start); }
  // The name given for error messages.
  std::string_view name() const { return fileName; }

 private:
  const char* quotedField(std::vector<csvField>& fields);

  const char* start;
  const char* at;
  const char* stop;
  char delimiter;
  std::string_view fileName;
  size_t nextLine;
  size_t recordLine = 0;
};
