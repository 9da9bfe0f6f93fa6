// Quoting a CSV field as RFC 4180 asks: only a field that needs it is quoted.
#include "csv/writer.h"

#include <cstring>

char* writeCsvField(char* into, std::string_view value, char delimiter) {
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
