// Reading the input. The file is read whole (mapped, when it is a regular file) because every table
// must be known before the first join, and because rows already in printed form are kept as pieces
// of it. The copy of the input that opens the output is written from the same bytes in as few
// writes as the line ends allow.
#include "io/input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/bytes.h"

inputText::inputText(std::string_view bytes)
    : size(bytes.size()), owned(new char[bytes.size() + 1]) {
  std::memcpy(owned.get(), bytes.data(), bytes.size());
  data = owned.get();
}

inputText::~inputText() {
  if (mapped) ::munmap(const_cast<char*>(data), size);
  if (mappedFile >= 0) ::close(mappedFile);
}

std::shared_ptr<const inputText> inputText::read(int fd) {
  std::shared_ptr<inputText> text(new inputText());
  struct stat info;
  if (fstat(fd, &info) != 0) throw ioError{errno};
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // Mapping costs no copy and no zeroed pages. The file is taken at its size now; should it
    // shrink while mapped, the fault that follows ends the run (see main). Every page is read,
    // so they are asked for at once, read ahead; they are mapped in as the copy of the input
    // first searches them, by several threads for a large file (copyLines), rather than all
    // by the mapping call on one.
    void* at = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (at != MAP_FAILED) {
      ::posix_madvise(at, size_t(info.st_size), POSIX_MADV_WILLNEED);
      text->data = static_cast<const char*>(at);
      text->size = size_t(info.st_size);
      text->mapped = true;
      text->mappedFile = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // for copies file to file; or none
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

// Where each "\r\n" of `text` from `from` to `to` starts: its carriage return's offset.
void carriageReturnsOf(std::string_view text, size_t from, size_t to, std::vector<size_t>& into) {
  const char* const start = text.data();
  const char* at = start + from;
  const char* const stop = start + to;
  while (const char* carriage =
             static_cast<const char*>(std::memchr(at, '\r', size_t(stop - at)))) {
    if (size_t(carriage + 1 - start) < text.size() && carriage[1] == '\n')
      into.push_back(size_t(carriage - start));
    at = carriage + 1;
  }
}

}  // namespace

std::vector<std::string_view> lineRuns(std::string_view text, const sharing& among) {
  // A large text is searched a piece per thread, which also brings its pages in side by side.
  constexpr size_t pieceBytes = size_t(4) << 20;
  size_t pieces = among.worth(text.size()) ? (text.size() + pieceBytes - 1) / pieceBytes : 1;
  std::vector<std::vector<size_t>> carriages(pieces);
  forEach(pieces > 1 ? among : sharing{}, pieces, [&](size_t piece) {
    size_t from = pieces == 1 ? 0 : piece * pieceBytes;
    size_t to = pieces == 1 ? text.size() : std::min(text.size(), from + pieceBytes);
    carriageReturnsOf(text, from, to, carriages[piece]);
  });
  std::vector<std::string_view> runs;
  size_t at = 0;
  for (const std::vector<size_t>& found : carriages) {
    for (size_t carriage : found) {
      runs.push_back(text.substr(at, carriage - at));
      at = carriage + 1;  // the "\n" after it starts the next run
    }
  }
  if (at < text.size()) runs.push_back(text.substr(at));
  return runs;
}

void copyLines(const std::shared_ptr<const inputText>& input, output& out, const sharing& among) {
  std::string_view text = input->view();
  for (std::string_view run : lineRuns(text, among)) out.writeShared(run, input);
  if (text.empty() || text.back() != '\n') out.put('\n');
}
