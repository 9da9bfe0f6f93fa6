// The files of a join through temporary files. Parts are appended to through each file's
// buffer, or slices of pieces written each at its place, and read back through a shared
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

#include "base/simd.h"
#include "io/output.h"
#include "io/writeall.h"

partLines::partLines(size_t count, uint64_t budget, bool inMemory, const std::string& directory)
    : counts(count, 0) {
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

// Sixteen bytes at a time; a block holds one line feed or none in most text, so clearing the
// mask's bits one by one costs less than a popcount the build target lacks.
size_t lineFeeds(std::string_view text) {
  size_t count = 0, at = 0;
  for (; at + 16 <= text.size(); at += 16)
    for (unsigned feeds = bitsOf(equalTo(loadBlock(text.data() + at), '\n')); feeds != 0;
         feeds &= feeds - 1)
      ++count;
  return count + size_t(std::count(text.begin() + long(at), text.end(), '\n'));
}

slicedWrites::slicedWrites(partLines& into) : parts(into) {
  writes.reserve(parts.files.size());
  try {
    for (tempFile& file : parts.files) {
      file.flush();
      ends.push_back(file.size());
      writes.push_back(file.duplicate());
    }
  } catch (...) {
    for (int fd : writes) ::close(fd);
    throw;
  }
}

slicedWrites::~slicedWrites() {
  for (int fd : writes) ::close(fd);
}

void slicedWrites::waitForTurn(size_t slice) const {
  for (size_t now; (now = turn.load(std::memory_order_acquire)) != slice;) turn.wait(now);
}

void slicedWrites::passTurn(size_t slice) {
  turn.store(slice + 1, std::memory_order_release);
  turn.notify_all();
}

void slicedWrites::skip(size_t slice) {
  waitForTurn(slice);
  passTurn(slice);
}

void slicedWrites::add(size_t slice, std::vector<std::string>& pieces) {
  size_t count = pieces.size();
  // Taken before the turn, and the turn passed on whatever fails, so that no slice after this
  // one waits for ever; nothing in the turn throws but the appends in memory.
  std::vector<uint64_t> places;
  std::vector<size_t> lines;
  try {
    places.resize(writes.size());
    lines.resize(count);
  } catch (...) {
    skip(slice);
    throw;
  }
  for (size_t part = 0; part < count; ++part) lines[part] = lineFeeds(pieces[part]);
  waitForTurn(slice);
  for (size_t part = 0; part < count; ++part) parts.counts[part] += lines[part];
  if (writes.empty()) {  // parts in memory: appended in turn
    try {
      for (size_t part = 0; part < count; ++part) parts.texts[part].append(pieces[part]);
    } catch (...) {
      passTurn(slice);
      throw;
    }
    passTurn(slice);
  } else {
    std::copy(ends.begin(), ends.end(), places.begin());
    for (size_t part = 0; part < count; ++part) ends[part] += pieces[part].size();
    passTurn(slice);
    // Each slice starts at a part of its own, so that threads seldom wait on one file's lock.
    for (size_t step = 0; step < count; ++step) {
      size_t part = (slice + step) % count;
      if (pieces[part].empty()) continue;
      if (int failure = writeAll(writes[part], pieces[part], off_t(places[part])))
        throw ioError{failure};
    }
  }
  for (std::string& piece : pieces) piece.clear();
}

std::vector<partLines::part> partLines::finish() {
  std::vector<part> parts;
  for (size_t index = 0; index < files.size(); ++index) {
    files[index].flush();
    parts.emplace_back(std::move(files[index]), counts[index]);
  }
  for (size_t index = 0; index < texts.size(); ++index)
    parts.emplace_back(std::move(texts[index]), counts[index]);
  files.clear();
  texts.clear();
  counts.clear();
  return parts;
}

partLines::mapped partLines::part::map() {
  tempFile::mapping whole = file ? file->map() : tempFile::mapping{text, std::string_view(*text)};
  return {std::move(whole.owner), whole.bytes, whole.bytes.substr(1), count};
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
