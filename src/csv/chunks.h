#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

// A run of whole records of a CSV file, read on its own: its text and the file line on which
// that text starts.
struct textChunk {
  std::string_view text;
  size_t firstLine;
};

// Cuts `text`, whose first byte lies on line `firstLine`, into chunks of about `size` bytes,
// each ending just after a line feed (the last one at the text's end), so that several threads
// can read a large file at once. Only a text without double quotes is cut: elsewhere a line feed
// may lie inside a quoted field, so such a text stays one chunk. An empty text gives no chunk.
std::vector<textChunk> cutIntoChunks(std::string_view text, size_t firstLine, size_t size);
