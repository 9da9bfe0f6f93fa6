// Cutting a CSV text into chunks at line feeds. Without quotes every line feed ends a record,
// so a cut just after any of them leaves whole records on both sides; each chunk's first line
// number is its predecessor's plus the line feeds in the predecessor, counted as it is cut.
#include "csv/chunks.h"

#include <cstring>

namespace {

size_t countLineFeeds(std::string_view text) {
  size_t count = 0;
  const char* at = text.data();
  const char* const stop = at + text.size();
  while ((at = static_cast<const char*>(std::memchr(at, '\n', size_t(stop - at))))) {
    ++count;
    ++at;
  }
  return count;
}

}  // namespace

std::vector<textChunk> cutIntoChunks(std::string_view text, size_t firstLine, size_t size) {
  std::vector<textChunk> chunks;
  if (text.empty()) return chunks;
  if (text.size() <= size || std::memchr(text.data(), '"', text.size())) {
    chunks.push_back({text, firstLine});
    return chunks;
  }
  size_t line = firstLine;
  while (!text.empty()) {
    size_t cut = text.size();
    if (text.size() > size + size / 2) {
      size_t feed = text.find('\n', size);
      if (feed != std::string_view::npos) cut = feed + 1;
    }
    chunks.push_back({text.substr(0, cut), line});
    line += countLineFeeds(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  return chunks;
}
