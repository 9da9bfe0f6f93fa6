// The layout of cut rows: a line feed, then each destination's bytes, each slice's in turn.
#include "mpi/rowcut.h"

// Turns each slice's byte counts into write offsets, destination by destination. Counts {3, 4} and
// {5, 2} for two destinations become offsets {1, 9} and {4, 13}, with the end at 15; offset 0 is
// the line feed's.
cutText layOut(std::vector<slicedCut>& slices, size_t count) {
  std::vector<size_t> starts(count + 1, 1);
  size_t at = 1;
  for (size_t rank = 0; rank < count; ++rank) {
    starts[rank] = at;
    for (slicedCut& slice : slices) {
      size_t bytes = slice.bytes[rank];
      slice.bytes[rank] = at;
      at += bytes;
    }
  }
  starts[count] = at;
  // The row bytes are left uninitialised here; cutRows fills them in its second pass.
  cutText cut{std::shared_ptr<char[]>(new char[at]), {}, {}};
  cut.bytes[0] = '\n';
  cut.whole = std::string_view(cut.bytes.get(), at);
  for (size_t rank = 0; rank < count; ++rank)
    cut.to.push_back(cut.whole.substr(starts[rank], starts[rank + 1] - starts[rank]));
  return cut;
}

listRows::listRows(const rowList& rows, const sharing& among) : list(rows) {
  const size_t textBytes = rows.textBytes();
  // Four slices a thread: 8 threads ask for cuts a 32nd of the text apart.
  cuts = rows.cuts(among.worth(textBytes) ? textBytes / (4 * among.threads) : SIZE_MAX);
}

inputRows::inputRows(std::string_view offsets, std::string_view text, const sharing& among)
    : positions(offsets),
      input(text),
      rows(offsets.size() / sizeof(uint64_t)),
      sliceCount(among.worth(offsets.size()) ? 4 * among.threads : 1) {}
