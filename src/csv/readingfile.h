#pragma once

// Which input file the calling thread is reading from its mapping. A file that shrinks while it
// is mapped raises SIGBUS on the thread that touches the lost pages; the handler in main asks
// this to name the file. Set for a scope by a `readingFile` value.
class readingFile {
 public:
  // Marks `path` as the file this thread reads until the value is gone; `path` must outlive it.
  explicit readingFile(const char* path);
  readingFile(const readingFile&) = delete;
  readingFile& operator=(const readingFile&) = delete;
  // Puts back the file marked before, if any.
  ~readingFile();

  // The file the calling thread reads, or null. Async-signal-safe.
  static const char* current() noexcept;

 private:
  const char* before;
};
