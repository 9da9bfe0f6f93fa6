#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

// A run of whole records of a CSV file, read on its own: its text, the file line on which that
// text starts, and whether the text was cut by quote parity (see below), in which case its
// reader must check that no quote stands inside an unquoted field.
struct textChunk {
  std::string_view text;
  size_t firstLine;
  bool cutByParity = false;
};

// Cutting a text into chunks of records, so that several threads can read a large file at
// once. The text is cut into pieces of a fixed size, each scanned on its own (side by side):
// its quotes, its line feeds, and for either parity of the quotes before it, the first of its
// line feeds that lies outside quotes, which ends a record. The cuts then follow in one pass
// over the pieces, each at its piece's first record end for the parity of the quotes before
// the piece. A field that is quoted as RFC 4180 says has an even number of quotes, so the
// parity tells inside from outside, unless a quote stands inside an unquoted field: the
// readers of the chunks report one, and the caller then reads the file as one chunk instead.

// What the scan of one piece found; offsets are from the piece's start.
struct pieceScan {
  static constexpr size_t noCut = size_t(-1);
  size_t quotes = 0;
  size_t feeds = 0;
  size_t cut[2] = {noCut, noCut};  // by parity before the piece: just past a record's end
  size_t feedsBefore[2] = {0, 0};  // the line feeds before that cut
};

// The pieces of a text of `textSize` bytes for chunks of about `size` bytes: how many.
size_t pieceCount(size_t textSize, size_t size);
// The piece `index` of `text`.
std::string_view pieceOf(std::string_view text, size_t size, size_t index);
// Scans one piece.
pieceScan scanPiece(std::string_view piece);

// Cuts `text`, whose first byte lies on line `firstLine`, into chunks at the cuts that
// `scans` (one per piece of `size`) found. An empty text gives no chunk.
std::vector<textChunk> cutAtRecords(std::string_view text, size_t firstLine, size_t size,
                                    const std::vector<pieceScan>& scans);
// The same, scanning every piece on this thread.
std::vector<textChunk> cutIntoChunks(std::string_view text, size_t firstLine, size_t size);
