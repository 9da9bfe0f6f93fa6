// The CSV writer. Bytes gather in a buffer of a megabyte that is written out whenever it fills;
// a failed write is remembered as a csvError and raised at once, so that a full disk ends the run.
// Quoting follows RFC 4180: only fields that need it are quoted.
#include "csv/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "csv/failure.h"

csvWriter::csvWriter(int fd, char delimiter, std::string fileName)
    : fd(fd), delimiter(delimiter), fileName(std::move(fileName)), buffer(new char[capacity]) {}

csvWriter::~csvWriter() {
  if (fd >= 0) ::close(fd);
}

bool csvWriter::needsQuotes(std::string_view value) const {
  for (char byte : value)
    if (byte == delimiter || byte == '"' || byte == '\n' || byte == '\r') return true;
  return false;
}

void csvWriter::raw(std::string_view bytes) {
  lastFieldEmpty = bytes.empty();
  if (bytes.size() > capacity - used) {
    flush();
    if (bytes.size() > capacity) {
      // Longer than the whole buffer: grow it, as a field has to go out in one piece anyway.
      capacity = bytes.size();
      buffer.reset(new char[capacity]);
    }
  }
  std::memcpy(buffer.get() + used, bytes.data(), bytes.size());
  used += bytes.size();
}

void csvWriter::quoted(std::string_view value) {
  put('"');
  size_t runStart = 0;
  for (size_t index = 0; index < value.size(); ++index) {
    if (value[index] != '"') continue;
    raw(value.substr(runStart, index + 1 - runStart));  // up to and including the quote
    put('"');
    runStart = index + 1;
  }
  raw(value.substr(runStart));
  put('"');
  lastFieldEmpty = false;
}

void csvWriter::endRecord() {
  if (fieldsInRecord == 1 && lastFieldEmpty) raw("\"\"");
  put('\n');
  fieldsInRecord = 0;
}

void csvWriter::flush() {
  const char* from = buffer.get();
  size_t left = used;
  while (left > 0) {
    ssize_t written = ::write(fd, from, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw csvError{fileName + ": cannot write: " + std::strerror(errno)};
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
