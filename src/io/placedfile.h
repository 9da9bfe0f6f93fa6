#pragma once
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

// A stretch of a regular file on a memory file system (tmpfs) written at known offsets, by
// pwrite(2) and by several threads at once copying into a shared mapping of the file, where the
// page faults allocate and zero the file's pages side by side; a write to such a file takes the
// file's lock, so writers take turns however many there are (bench/README.md). Offsets are
// handed out in order by `claim`, and the bytes are written in any order: by the caller with
// pwrite, or copied by `place`. The file is grown by ftruncate(2) ahead of the claims, a window
// at a time, so that no write at an offset grows it; it is mapped a window at a time, and a
// window is unmapped once no copy into it is pending: the address space held is a few windows.
// A window that cannot be had as a mapping (the file could not grow that far, the address
// space is short, or the file system has less free space than may be written before the copies
// into it are done) is written by pwrite instead, which fails with an error rather than a bus
// error where space runs out. Only a copy held up while others (another process, or this one's
// own writes past the windows) take the last free space still meets a bus error. The file
// keeps its grown size until its owner cuts it (see `end`).
class placedFile {
 public:
  // Writes the open file `file` from its position on, in windows of `windowBytes` (a multiple
  // of the page), when it is one that several threads write faster through a mapping: a
  // regular file of a memory file system, not opened for appending, whose position is its end
  // (nothing would be overwritten), and that can be opened again for reading and writing (a
  // mapping needs both). Null for any other file. `file` itself is left as it is.
  static std::unique_ptr<placedFile> of(int file, size_t windowBytes);
  // Whether `file` is of the kind that `of` takes, its position aside: a regular file of a
  // memory file system, open for writing and not for appending.
  static bool suits(int file);
  placedFile(const placedFile&) = delete;
  placedFile& operator=(const placedFile&) = delete;
  ~placedFile();
  // The window size for an output of blocks of `blockBytes`: a window holds many blocks, and
  // under a small address-space limit (small blocks) the windows are small too.
  static size_t windowBytesFor(size_t blockBytes);

  // The offset at which the next `bytes` bytes go, the file grown to hold them; callers take
  // turns, in the order of the bytes. With `copying`, the caller copies them by `place`.
  off_t claim(size_t bytes, bool copying);
  // Copies `bytes` to the file at `at`, claimed for copying; any thread may call it. A failure
  // throws ioError (the bytes from `at` on then count as not written).
  void place(off_t at, std::string_view bytes);
  // Unmaps what is left, once every claimed copy was placed (or failed); returns where the
  // bytes written in order end: the end of the claims, or the first copy that failed.
  off_t end();

  // Whether the calling thread is copying into a mapping of a placed file: a bus error on it
  // then means that the file system ran out of space under the copy. Async-signal-safe.
  static bool copyingHere() noexcept;

 private:
  placedFile(int mappable, off_t start, off_t fileSize, size_t windowBytes);

  // The mapping of window `index`, made when it is new; null when it is written by pwrite.
  // The lock is held.
  char* enter(size_t index);
  // Whether the file system has room for a new window besides all that may be written before
  // its copies are done; the lock is held.
  bool roomForWindow() const;
  // Takes out the windows that no pending copy can reach any more, for unmapping; the lock is
  // held.
  std::vector<char*> passed();

  const int fd;  // the file opened again for reading and writing, owned
  const size_t windowSize;
  off_t next;  // the next claimed offset

  std::mutex lock;
  std::map<size_t, char*> windows;  // the windows in use, by index (null: written by pwrite)
  std::set<off_t> pending;          // the offsets of claimed copies not yet placed
  off_t grownTo;                    // the file's size, as grown here
  bool growing = true;              // false once the file could not grow (a size limit)
  std::optional<off_t> failedAt;    // the lowest offset of a copy that could not be written
};
