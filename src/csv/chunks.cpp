// Cutting a CSV text into chunks at record ends (the method is in chunks.h). A piece is
// scanned sixteen bytes at a time: until both of its cuts are found, by the quotes and line
// feeds one after another; after that, by counting them alone.
#include "csv/chunks.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/simd.h"

size_t pieceCount(size_t textSize, size_t size) {
  return textSize == 0 ? 0 : (textSize - 1) / size + 1;
}

std::string_view pieceOf(std::string_view text, size_t size, size_t index) {
  return text.substr(index * size, size);
}

pieceScan scanPiece(std::string_view piece) {
  pieceScan scan;
  const char* const start = piece.data();
  const char* const stop = start + piece.size();
  const char* at = start;
  size_t parity = 0;  // of the quotes seen so far in the piece
  while (scan.cut[0] == pieceScan::noCut || scan.cut[1] == pieceScan::noCut) {
    at = findEither(at, stop, '"', '\n');
    if (!at) return scan;
    if (*at == '"') {
      ++scan.quotes, parity ^= 1;
    } else {
      ++scan.feeds;
      size_t before = parity;  // the parity before the piece for which this feed is outside
      if (scan.cut[before] == pieceScan::noCut) {
        scan.cut[before] = size_t(at - start) + 1;
        scan.feedsBefore[before] = scan.feeds;
      }
    }
    ++at;
  }
  for (; stop - at >= 16; at += 16) {
    byteBlock block = loadBlock(at);
    scan.quotes += size_t(__builtin_popcount(bitsOf(equalTo(block, '"'))));
    scan.feeds += size_t(__builtin_popcount(bitsOf(equalTo(block, '\n'))));
  }
  scan.quotes += size_t(std::count(at, stop, '"'));
  scan.feeds += size_t(std::count(at, stop, '\n'));
  return scan;
}

std::vector<textChunk> cutAtRecords(std::string_view text, size_t firstLine, size_t size,
                                    const std::vector<pieceScan>& scans) {
  std::vector<textChunk> chunks;
  bool quoted = false;
  for (const pieceScan& scan : scans) quoted = quoted || scan.quotes > 0;
  size_t start = 0, startLine = firstLine;
  size_t quotesBefore = 0, feedsBefore = 0;  // in the pieces before the current one
  for (size_t index = 0; index < scans.size(); ++index) {
    const pieceScan& scan = scans[index];
    size_t parity = quotesBefore % 2;
    size_t cut = scan.cut[parity];
    if (index > 0 && cut != pieceScan::noCut && index * size + cut < text.size()) {
      size_t at = index * size + cut;
      chunks.push_back({text.substr(start, at - start), startLine, quoted});
      start = at;
      startLine = firstLine + feedsBefore + scan.feedsBefore[parity];
    }
    quotesBefore += scan.quotes;
    feedsBefore += scan.feeds;
  }
  if (start < text.size()) chunks.push_back({text.substr(start), startLine, quoted});
  if (chunks.size() == 1) chunks[0].cutByParity = false;  // not cut at all
  return chunks;
}

std::vector<textChunk> cutIntoChunks(std::string_view text, size_t firstLine, size_t size) {
  std::vector<pieceScan> scans;
  for (size_t index = 0; index < pieceCount(text.size(), size); ++index)
    scans.push_back(scanPiece(pieceOf(text, size, index)));
  return cutAtRecords(text, firstLine, size, scans);
}
