// The output sink. Bytes are gathered in one buffer of about a megabyte and written with as few
// write(2) calls as the size allows. Writes larger than the buffer bypass it. An in-memory sink
// (no file descriptor) drains into a string, so tests see exactly the bytes a file would hold.
#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

output::output(int fd, size_t bufferSize)
    : fd(fd), buffer(new char[bufferSize]), capacity(bufferSize) {
  cursor = buffer.get();
  end = cursor + capacity;
}

output::output() : output(-1, 1 << 16) {}

output::~output() {
  if (fd >= 0) ::close(fd);  // only reached when `close` was not, i.e. on a failure path
}

void output::putInt(int32_t number) {
  char* at = reserve(12);
  commit(std::to_chars(at, at + 12, number).ptr);
}

void output::writeAll(const char* bytes, size_t size) {
  if (fd < 0) {
    memory.append(bytes, size);
    return;
  }
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw ioError{errno};
    }
    bytes += written;
    size -= size_t(written);
  }
}

void output::drain() {
  writeAll(buffer.get(), size_t(cursor - buffer.get()));
  cursor = buffer.get();
}

void output::makeRoom(size_t size) {
  drain();
  if (size > capacity) {
    buffer.reset(new char[size]);
    capacity = size;
    cursor = buffer.get();
    end = cursor + capacity;
  }
}

void output::writeSlow(std::string_view bytes) {
  drain();
  if (bytes.size() >= capacity / 2) {
    writeAll(bytes.data(), bytes.size());
    return;
  }
  std::memcpy(cursor, bytes.data(), bytes.size());
  cursor += bytes.size();
}

void output::close() {
  drain();
  if (fd < 0) return;
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) throw ioError{errno};
}

std::string output::str() const {
  return memory + std::string(buffer.get(), size_t(cursor - buffer.get()));
}
