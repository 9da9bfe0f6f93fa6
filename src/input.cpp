// Reading the input. The file is read whole (mapped, when it is a regular file) because every table
// must be known before the first join, and because rows already in printed form are kept as pieces
// of it. The copy of the input that opens the output is written from the same bytes in as few
// writes as the line ends allow.
#include "input.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "bytes.h"

inputText::inputText(std::string_view bytes)
    : size(bytes.size()), owned(new char[bytes.size() + 1]) {
  std::memcpy(owned.get(), bytes.data(), bytes.size());
  data = owned.get();
}

inputText::~inputText() {
  if (mapped) ::munmap(const_cast<char*>(data), size);
}

std::shared_ptr<const inputText> inputText::read(int fd) {
  std::shared_ptr<inputText> text(new inputText());
  struct stat info;
  if (fstat(fd, &info) != 0) throw ioError{errno};
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // Mapping costs no copy and no zeroed pages. The file is taken at its size now; should it
    // shrink while mapped, the fault that follows ends the run (see main). Every page is read,
    // so they are asked for at once: filled by the mapping call where the system can do that,
    // else read ahead.
#ifdef MAP_POPULATE
    const int flags = MAP_PRIVATE | MAP_POPULATE;
#else
    const int flags = MAP_PRIVATE;
#endif
    void* at = ::mmap(nullptr, size_t(info.st_size), PROT_READ, flags, fd, 0);
    if (at != MAP_FAILED) {
#ifndef MAP_POPULATE
      ::posix_madvise(at, size_t(info.st_size), POSIX_MADV_WILLNEED);
#endif
      text->data = static_cast<const char*>(at);
      text->size = size_t(info.st_size);
      text->mapped = true;
      return text;
    }
  }
  size_t capacity = 1 << 16;
  text->owned.reset(new char[capacity]);
  for (;;) {
    if (text->size == capacity) {
      size_t larger = capacity * 2;
      std::unique_ptr<char[]> moved(new char[larger]);
      std::memcpy(moved.get(), text->owned.get(), text->size);
      text->owned = std::move(moved);
      capacity = larger;
    }
    ssize_t got = ::read(fd, text->owned.get() + text->size, capacity - text->size);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ioError{errno};
    }
    if (got == 0) break;
    text->size += size_t(got);
  }
  text->data = text->owned.get();
  return text;
}

bool lineReader::next(std::string_view& line) {
  if (at == stop) return false;
  const char* feed = findByte(at, stop, '\n');
  if (!feed) {
    line = std::string_view(at, size_t(stop - at));
    at = stop;
    return true;
  }
  const char* lineEnd = (feed > at && feed[-1] == '\r') ? feed - 1 : feed;
  line = std::string_view(at, size_t(lineEnd - at));
  at = feed + 1;
  return true;
}

namespace {

// True when "\r\n" occurs in text[from, to), the line feed possibly at `to`.
bool crlfWithin(std::string_view text, size_t from, size_t to) {
  const char* at = text.data() + from;
  const char* const stop = text.data() + to;
  const char* const end = text.data() + text.size();
  while (at < stop) {
    const char* carriage = static_cast<const char*>(std::memchr(at, '\r', size_t(stop - at)));
    if (!carriage) return false;
    if (carriage + 1 < end && carriage[1] == '\n') return true;
    at = carriage + 1;
  }
  return false;
}

// True when "\r\n" occurs in `text`; a long text is searched a stretch per thread, which
// takes the search off the one thread that everything else waits for (60 ms on 0.8 GB).
bool holdsCrlf(std::string_view text, const sharing& among) {
  if (!among.worth(text.size())) return crlfWithin(text, 0, text.size());
  size_t stretches = 4 * among.threads, length = text.size() / stretches + 1;
  std::atomic<bool> found{false};
  forEach(among, stretches, [&](size_t index) {
    size_t from = std::min(text.size(), index * length);
    size_t to = std::min(text.size(), from + length);
    if (!found.load(std::memory_order_relaxed) && crlfWithin(text, from, to)) found = true;
  });
  return found;
}

}  // namespace

void copyLines(const std::shared_ptr<const inputText>& input, output& out, const sharing& among) {
  std::string_view text = input->view();
  if (!holdsCrlf(text, among)) {
    if (!text.empty()) out.writeShared(text, input);
    if (text.empty() || text.back() != '\n') out.put('\n');
    return;
  }
  // Runs of text without "\r\n" are written as they stand; each "\r\n" becomes "\n".
  const char* at = text.data();
  const char* const stop = at + text.size();
  while (at < stop) {
    const char* carriage = static_cast<const char*>(std::memchr(at, '\r', size_t(stop - at)));
    while (carriage && carriage + 1 < stop && carriage[1] != '\n')
      carriage =
          static_cast<const char*>(std::memchr(carriage + 1, '\r', size_t(stop - carriage - 1)));
    if (!carriage || carriage + 1 >= stop) {
      out.writeShared(std::string_view(at, size_t(stop - at)), input);
      break;
    }
    out.writeShared(std::string_view(at, size_t(carriage - at)), input);
    at = carriage + 1;  // the "\n" after it starts the next run
  }
  if (text.empty() || text.back() != '\n') out.put('\n');
}
