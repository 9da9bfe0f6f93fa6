#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Writes CSV records to a file descriptor through a large buffer: fields separated by
// `delimiter`, records ended by "\n". A field is quoted (and its quotes doubled) when it holds
// the delimiter, a quote, a line feed or a carriage return, and when it is the only field of a
// record and empty, so that no record is an empty line.
class csvWriter {
 public:
  // A writer on `fd`, which it then owns and closes; `fileName` names it in error messages.
  csvWriter(int fd, char delimiter, std::string fileName);
  csvWriter(const csvWriter&) = delete;
  csvWriter& operator=(const csvWriter&) = delete;
  ~csvWriter();

  // Appends a field to the current record, quoted when it must be.
  void field(std::string_view value) {
    separate();
    if (needsQuotes(value)) return quoted(value);
    raw(value);
  }
  // Appends a field known to need no quotes (digits, or a value checked by the caller).
  void plainField(std::string_view value) {
    separate();
    raw(value);
  }
  // Ends the current record.
  void endRecord();
  // True when `value` must be quoted as a field (the lone-empty-field case aside).
  bool needsQuotes(std::string_view value) const;
  char delimiterByte() const { return delimiter; }

  // Writes out everything and closes the file; throws csvError naming the file on any failure.
  void close();

 private:
  void separate() {
    if (fieldsInRecord++ > 0) put(delimiter);
  }
  void put(char byte) {
    if (used == capacity) flush();
    buffer[used++] = byte;
  }
  void raw(std::string_view bytes);
  void quoted(std::string_view value);
  void flush();

  int fd;
  char delimiter;
  std::string fileName;
  size_t capacity = size_t(1) << 20;  // before `buffer`, which is made this large
  std::unique_ptr<char[]> buffer;
  size_t used = 0;
  size_t fieldsInRecord = 0;
  bool lastFieldEmpty = false;
};
