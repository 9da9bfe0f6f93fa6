#pragma once
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// Sharing the rows of a join's build among threads: fixed pieces of consecutive rows, which
// threads take in turn, and a counting sort that groups items into ranges of index slots while
// keeping their order within each range, so that each range's thread meets its keys' rows in
// row order.

inline constexpr size_t rowsPerPiece = size_t(1) << 16;

// How many pieces `rowCount` rows make.
inline size_t piecesOf(size_t rowCount) { return (rowCount + rowsPerPiece - 1) / rowsPerPiece; }

// Rows [first, second) of piece `piece` out of `rowCount`.
inline std::pair<size_t, size_t> rowsOfPiece(size_t piece, size_t rowCount) {
  return {piece * rowsPerPiece, std::min(rowCount, (piece + 1) * rowsPerPiece)};
}

// The middle step of a counting sort of items from `sources` lists (pieces of rows, or threads'
// lists) into `ranges` ranges, range after range and in list order within each: `cursors` holds
// at [source * ranges + range] how many items of that list fall into that range, and is left
// holding where the first of them goes. Returns where each range starts, and, last, the end.
inline std::vector<size_t> rangeStarts(std::vector<size_t>& cursors, size_t sources,
                                       size_t ranges) {
  std::vector<size_t> start(ranges + 1, 0);
  size_t position = 0;
  for (size_t range = 0; range < ranges; ++range) {
    start[range] = position;
    for (size_t source = 0; source < sources; ++source) {
      size_t count = cursors[source * ranges + range];
      cursors[source * ranges + range] = position;
      position += count;
    }
  }
  start[ranges] = position;
  return start;
}
