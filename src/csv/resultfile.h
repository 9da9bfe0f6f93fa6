#pragma once
#include <sys/stat.h>

// The result file that a run is writing, for the bus-error handler. A result on a memory file
// system is written partly by copies into a mapping of it (io/placedfile.h); a copy that finds
// the file system full raises SIGBUS on the copying thread, and the handler in main then names
// the result and removes it, as a failed run does with a result it created. Set for a scope by
// a `resultFile` value.
class resultFile {
 public:
  // Marks `shown` as the result's name in messages, and `created` (or null) as a path that the
  // run created as the regular file `info` describes; both must outlive the value.
  resultFile(const char* shown, const char* created, const struct stat& info);
  resultFile(const resultFile&) = delete;
  resultFile& operator=(const resultFile&) = delete;
  ~resultFile();

  // The result's name, or null when none is being written. Async-signal-safe.
  static const char* shownName() noexcept;
  // Removes the result where the run created it and the path still names it. Async-signal-safe.
  static void removeCreated() noexcept;

 private:
  const char* shown;
  const char* created;
  struct stat info;
};
