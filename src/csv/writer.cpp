// The CSV writer. Bytes gather in a buffer of a megabyte that is written out whenever it lacks
// room; a failed write is a csvError at once, so that a full disk, or a file grown to its size
// limit, ends the run (main ignores SIGPIPE and SIGXFSZ, so the write fails instead). Quoting
// follows RFC 4180: only fields that need it are quoted.
#include "csv/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "csv/failure.h"

csvWriter::csvWriter(int file, char separator, std::string name)
    : fd(file), delimiter(separator), fileName(std::move(name)), buffer(new char[capacity]) {}

csvWriter::~csvWriter() {
  if (fd >= 0) ::close(fd);
}

char* csvWriter::writeField(char* into, std::string_view value, char delimiter) {
  bool quoted = false;
  for (char byte : value)
    if (byte == delimiter || byte == '"' || byte == '\n' || byte == '\r') quoted = true;
  if (!quoted) {
    std::memcpy(into, value.data(), value.size());
    return into + value.size();
  }
  *into++ = '"';
  for (char byte : value) {
    *into++ = byte;
    if (byte == '"') *into++ = '"';
  }
  *into++ = '"';
  return into;
}

void csvWriter::field(std::string_view value) {
  char* into = reserve(2 * value.size() + 3);
  if (fieldsInRecord++ > 0) *into++ = delimiter;
  commit(writeField(into, value, delimiter));
  lastFieldEmpty = value.empty();
}

void csvWriter::endRecord() {
  char* into = reserve(3);
  if (fieldsInRecord == 1 && lastFieldEmpty) *into++ = '"', *into++ = '"';
  *into++ = '\n';
  commit(into);
  fieldsInRecord = 0;
}

void csvWriter::makeRoom(size_t size) {
  flush();
  if (size > capacity) {  // a record longer than the whole buffer: grow it
    capacity = size;
    buffer.reset(new char[capacity]);
  }
}

void csvWriter::flush() {
  const char* from = buffer.get();
  size_t left = used;
  while (left > 0) {
    ssize_t written = ::write(fd, from, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw csvError{fileName + ": cannot write: " + std::strerror(errno), errno == EPIPE};
    }
    from += written;
    left -= size_t(written);
  }
  used = 0;
}

void csvWriter::close() {
  flush();
  int closing = ::close(fd);
  fd = -1;
  if (closing != 0) throw csvError{fileName + ": cannot write: " + std::strerror(errno)};
}
