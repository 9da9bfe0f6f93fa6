// The files of a join through temporary files. Parts are appended to through each file's
// buffer, or a round of pieces written each at its place, and read back through a shared
// read-only mapping; a part gathered in memory is a
// string whose owner stands in for the mapping. Result lines are read back with pread through
// a buffer of their own, not mapped: a join's results may be far larger than the address
// space a limit leaves, and thousands of stretches of one file are read side by side.
#include "spill/spillfiles.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>

#include "io/output.h"
#include "io/writeall.h"

partLines::partLines(size_t count, uint64_t budget, bool inMemory, const std::string& directory) {
  if (inMemory) {
    texts.assign(count, std::string(1, '\n'));
    return;
  }
  size_t buffer = size_t(std::clamp<uint64_t>(budget / (8 * count), 4096, 1 << 18));
  files.reserve(count);
  for (size_t index = 0; index < count; ++index) {
    files.emplace_back(directory, buffer);
    files.back().put('\n');
  }
}

namespace {

// A descriptor of a part's file for writing at given places, closed with it.
class placedWrites {
 public:
  explicit placedWrites(const tempFile& file) : fd(file.duplicate()) {}
  placedWrites(const placedWrites&) = delete;
  placedWrites& operator=(const placedWrites&) = delete;
  ~placedWrites() { ::close(fd); }
  void write(std::string_view bytes, uint64_t offset) const {
    if (int failure = writeAll(fd, bytes, off_t(offset))) throw ioError{failure};
  }

 private:
  int fd;
};

}  // namespace

void partLines::addRound(std::vector<std::vector<std::string>>& pieces, size_t slices,
                         const sharing& among) {
  size_t parts = count();
  if (files.empty()) {
    forEach(among, parts, [&](size_t into) {
      for (size_t slice = 0; slice < slices; ++slice) {
        texts[into].append(pieces[slice][into]);
        pieces[slice][into].clear();
      }
    });
    return;
  }
  // Where each piece goes: after what its part holds, and the same part's pieces of earlier
  // slices.
  std::vector<uint64_t> places(slices * parts);
  std::vector<std::unique_ptr<placedWrites>> writes(parts);
  for (size_t into = 0; into < parts; ++into) {
    files[into].flush();
    uint64_t end = files[into].size();
    for (size_t slice = 0; slice < slices; ++slice) {
      places[slice * parts + into] = end;
      end += pieces[slice][into].size();
    }
    writes[into] = std::make_unique<placedWrites>(files[into]);
  }
  // Neighbouring indexes are pieces of different parts, so that threads seldom wait on one
  // file's lock.
  forEach(among, slices * parts, [&](size_t index) {
    std::string& piece = pieces[index / parts][index % parts];
    if (!piece.empty()) writes[index % parts]->write(piece, places[index]);
    piece.clear();
  });
}

std::vector<partLines::part> partLines::finish() {
  std::vector<part> parts;
  for (tempFile& file : files) {
    file.flush();
    parts.emplace_back(std::move(file));
  }
  for (std::string& text : texts) parts.emplace_back(std::move(text));
  files.clear();
  texts.clear();
  return parts;
}

partLines::mapped partLines::part::map() {
  tempFile::mapping whole = file ? file->map() : tempFile::mapping{text, std::string_view(*text)};
  return {std::move(whole.owner), whole.bytes, whole.bytes.substr(1)};
}

void resultStream::next() {
  for (;;) {
    const char* start = buffer.get() + begin;
    const void* feed = end > begin ? std::memchr(start, '\n', end - begin) : nullptr;
    if (!feed) {
      if (offset == stop) {
        ended = true;
        return;
      }
      refill();
      continue;
    }
    std::string_view line(start, size_t(static_cast<const char*>(feed) - start));
    begin += line.size() + 1;
    auto [afterTag, fault] = std::from_chars(line.data(), line.data() + line.size(), currentTag);
    assert(fault == std::errc());
    (void)fault;
    line.remove_prefix(size_t(afterTag - line.data()));
    if (!line.empty()) line.remove_prefix(1);  // the comma after the tag
    currentRow = line;
    return;
  }
}

// Keeps the partial line, makes room (a line longer than half the buffer grows it), reads on.
// A stream's buffer starts no larger than its stretch: a join may leave thousands of them.
void resultStream::refill() {
  size_t partial = end - begin;
  if (capacity == 0 || partial * 2 > capacity) {
    size_t larger =
        std::max<size_t>(capacity * 2, size_t(std::min<uint64_t>(stop - offset + 1, bufferSize)));
    std::unique_ptr<char[]> grown(new char[larger]);
    if (partial > 0) std::memcpy(grown.get(), buffer.get() + begin, partial);
    buffer = std::move(grown);
    capacity = larger;
  } else if (partial > 0) {
    std::memmove(buffer.get(), buffer.get() + begin, partial);
  }
  begin = 0;
  end = partial;
  size_t wanted = size_t(std::min<uint64_t>(capacity - end, stop - offset));
  size_t got = file->readAt(buffer.get() + end, wanted, offset);
  if (got == 0) throw ioError{EIO};  // the file is shorter than what was written to it
  offset += got;
  end += got;
}
