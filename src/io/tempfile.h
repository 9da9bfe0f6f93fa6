#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// A temporary file in a given directory (the run's TMPDIR, runtime/environment.h): a nameless file,
// appended to through a buffer, then mapped to be read. It has no name from the moment it is open
// (O_TMPFILE where the system has it, else a fresh name removed at once), so it never outlives the
// run on any exit path, a kill included: the system frees it when the last descriptor and mapping
// of it are gone.
//
// Every failure to create, write or map it (a full disk, a file-size limit) throws ioError.
class tempFile {
 public:
  // A new empty file in `directory` whose appends gather in a buffer of `bufferSize` bytes.
  explicit tempFile(const std::string& directory, size_t bufferSize = size_t(1) << 16);
  tempFile(tempFile&& other) noexcept;
  tempFile& operator=(tempFile&& other) noexcept;
  tempFile(const tempFile&) = delete;
  tempFile& operator=(const tempFile&) = delete;
  ~tempFile();

  void append(std::string_view bytes) {
    if (bytes.size() > capacity - buffered) return appendSlow(bytes);
    std::memcpy(buffer.get() + buffered, bytes.data(), bytes.size());
    buffered += bytes.size();
  }
  void put(char byte) {
    if (buffered == capacity) return appendSlow(std::string_view(&byte, 1));
    buffer[buffered++] = byte;
  }
  // Writes what the buffer holds.
  void flush();
  // Everything appended so far, flushed, mapped read-only; `owner` keeps the mapping alive
  // after the file itself is gone. Appending afterwards is not allowed.
  struct mapping {
    std::shared_ptr<const void> owner;
    std::string_view bytes;
  };
  mapping map();
  // The file grown to `size` bytes and mapped for reading and writing, for writers that fill
  // places of it side by side; `owner` keeps the mapping alive, and `bytes` is the one shown
  // read-only once they are done. Its room on the disk is taken here, so that a full disk is
  // an ioError now rather than a fault when a page is written. Appending is not allowed.
  struct writableMapping {
    std::shared_ptr<const void> owner;
    char* bytes = nullptr;
  };
  writableMapping mapForWriting(size_t size);
  // A new descriptor of the same file, for a writer that owns and closes it; what it writes
  // goes after what is already written (flush first).
  int duplicate() const;
  // Reads up to `size` bytes from `offset` into `into`; the count read, 0 at the end.
  size_t readAt(char* into, size_t size, uint64_t offset) const;
  // The bytes in the file so far, those written through another descriptor and the buffered
  // ones included.
  size_t size() const;

 private:
  void appendSlow(std::string_view bytes);

  int fd = -1;
  size_t bufferSize;  // allocated at the first append: many files stay empty
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t buffered = 0;
  size_t written = 0;
};
