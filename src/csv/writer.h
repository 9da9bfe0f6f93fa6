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

  // Appends one field to the record being written, quoted when it must be.
  void field(std::string_view value);
  // Ends the record being written.
  void endRecord();

  // Room for `size` more bytes, after everything written so far; `commit` then takes the bytes
  // written there. For a caller that writes a whole record at once with writeField.
  char* reserve(size_t size) {
    if (size > capacity - used) makeRoom(size);
    return buffer.get() + used;
  }
  void commit(char* past) { used = size_t(past - buffer.get()); }
  // Writes `value` at `into` as one field, quoted when it must be (at most 2 * size + 2 bytes),
  // and returns where it ends. The lone empty field is the caller's to quote.
  static char* writeField(char* into, std::string_view value, char delimiter);
  char delimiterByte() const { return delimiter; }

  // Writes out everything and closes the file; throws csvError naming the file on any failure.
  void close();

 private:
  void makeRoom(size_t size);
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
