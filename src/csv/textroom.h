#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "io/tempfile.h"

// Room for a text whose size is known only once it is all there (standard input, a
// decompressed input): on the heap while the run's share of memory for such texts lasts, else
// in a mapped temporary file, whose pages the system may write out and drop, so that a text
// larger than memory is read all the same.

// The heap bytes that the texts read side by side may still take; shared by their rooms.
struct heapShare {
  std::atomic<uint64_t> left;
  std::string tempDirectory;  // where a text that does not fit goes

  heapShare(uint64_t bytes, std::string directory)
      : left(bytes), tempDirectory(std::move(directory)) {}
  // Takes `bytes` of the share; false, taking nothing, when fewer are left.
  bool take(uint64_t bytes);
  void giveBack(uint64_t bytes) { left += bytes; }
};

// A text as it is read: bytes appended at its end, room grown ahead of them.
class textRoom {
 public:
  explicit textRoom(heapShare& from) : share(from) {}
  textRoom(const textRoom&) = delete;
  textRoom& operator=(const textRoom&) = delete;
  ~textRoom();

  // Room for at least `more` bytes after the used ones, keeping them; at least doubling, so
  // that a text read in pieces is copied a few times at most. Throws csvError naming the
  // temporary directory when the file cannot be had, std::bad_alloc when memory runs out.
  void reserve(size_t more);
  // The room after the used bytes, and how much of it there is.
  char* free() { return bytes + used; }
  size_t freeBytes() const { return room - used; }
  // Counts `count` bytes written at free() as used.
  void grow(size_t count) { used += count; }

  // The used bytes, kept alive by `owner` (the heap block, or the file's mapping) after the
  // room is gone; the room is empty afterwards.
  struct text {
    std::shared_ptr<const void> owner;
    std::string_view bytes;
  };
  text finish();

 private:
  heapShare& share;
  std::shared_ptr<const void> owner;  // of `bytes`
  char* bytes = nullptr;
  size_t room = 0;
  size_t used = 0;
  uint64_t onHeap = 0;             // the bytes of the share this room holds
  std::unique_ptr<tempFile> file;  // once the text went to one
};
