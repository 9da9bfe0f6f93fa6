#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// The one fault type that leaves the tool's own code: a file that cannot be read or written.
// `main` turns it into the exit status; nothing below `main` knows about exit codes.
struct ioError {
  int code;  // the errno value
};

// A write-only byte sink. Bytes gather in a large buffer and go out in big writes; a run that
// writes a line per call would otherwise pay a system call per line. Every write failure, the
// final flush and the close included, throws ioError. Without a file descriptor the bytes are
// kept in memory instead, which is what the tests read back.
class output {
 public:
  // Writes to an open file descriptor, which the sink then owns and closes.
  explicit output(int fd, size_t bufferSize = 1 << 20);
  // Keeps every byte in memory; see `str`.
  output();
  output(const output&) = delete;
  output& operator=(const output&) = delete;
  ~output();

  void write(std::string_view bytes) {
    if (bytes.size() > size_t(end - cursor)) return writeSlow(bytes);
    std::memcpy(cursor, bytes.data(), bytes.size());
    cursor += bytes.size();
  }
  void put(char byte) {
    if (cursor == end) drain();
    *cursor++ = byte;
  }
  // Decimal text of a number: a '-' when negative, no other sign, no leading zeros.
  void putInt(int32_t number);

  // Makes room for `size` bytes and returns where they go; `commit` then takes them. Lets a
  // caller assemble a line in place with no intermediate copy.
  char* reserve(size_t size) {
    if (size > size_t(end - cursor)) makeRoom(size);
    return cursor;
  }
  void commit(char* past) { cursor = past; }

  // Writes everything still buffered and closes the file; throws ioError on any failure.
  void close();
  // The bytes written so far, for an in-memory sink.
  std::string str() const;

 private:
  void writeSlow(std::string_view bytes);
  void drain();
  void makeRoom(size_t size);
  void writeAll(const char* bytes, size_t size);

  int fd;
  std::unique_ptr<char[]> buffer;
  size_t capacity;
  char* cursor;
  char* end;
  std::string memory;  // an in-memory sink's drained bytes
};
