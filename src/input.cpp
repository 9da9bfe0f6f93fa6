// Reading the input. The file is read whole (mapped, when it is a regular file) because every table
// must be known before the first join, and because rows already in printed form are kept as pieces
// of it. The copy of the input that opens the output is written from the same bytes in as few
// writes as the line ends allow.
#include "input.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

void copyLines(const std::shared_ptr<const inputText>& input, output& out) {
  std::string_view text = input->view();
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
