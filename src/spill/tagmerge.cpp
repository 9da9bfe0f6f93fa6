// The merge by tag of the parts' results, shared among the team.
//
// The tags are the left rows' positions, so the tag space [0, tags) is cut into ranges of as
// many tags each, and each stretch into the pieces whose lines fall in each range. A stretch's
// lines are in tag order, so where a range starts in it is found by a binary search over its
// bytes: from a byte offset, the next line feed gives the next line and its tag. Each range is
// then merged on its own, a heap of its pieces by (tag, stretch), into blocks that the ordered
// output writes in range order: the lines of each tag come in stretch order, as one merge of
// the whole stretches gives them. Ranges are a megabyte of results at least and a few for each
// thread, so that an uneven range holds up no thread for long, and few enough that the
// searches (a range's boundary in every stretch) cost little beside the merge.
#include "spill/tagmerge.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <queue>

#include "base/errors.h"
#include "io/orderedblocks.h"
#include "join/join.h"
#include "spill/spillfiles.h"

namespace {

constexpr uint64_t leastRangeBytes = uint64_t(1) << 20;
constexpr size_t rangesPerThread = 8;
constexpr size_t mostSearches = size_t(1) << 16;  // ranges times stretches
constexpr size_t leastBufferBytes = 4096;         // a stream's, whatever the budget

// The offset of the first line that starts at `from` or after it, below `end`; `end` when
// none does. `from` is a line's start when it follows a line feed.
uint64_t nextLineStart(const tempFile& file, uint64_t from, uint64_t end) {
  char chunk[256];
  for (uint64_t at = from - 1; at < end;) {
    size_t got = file.readAt(chunk, size_t(std::min<uint64_t>(sizeof chunk, end - at)), at);
    if (got == 0) throw ioError{EIO};  // the file is shorter than what was written to it
    if (const void* feed = std::memchr(chunk, '\n', got))
      return std::min(end, at + uint64_t(static_cast<const char*>(feed) - chunk) + 1);
    at += got;
  }
  return end;
}

// The tag of the line that starts at `at`, below `end`.
uint64_t tagAt(const tempFile& file, uint64_t at, uint64_t end) {
  char digits[24];
  size_t got = file.readAt(digits, size_t(std::min<uint64_t>(sizeof digits, end - at)), at);
  uint64_t tag = 0;
  std::from_chars(digits, digits + got, tag);
  return tag;
}

// The offset of the first line of [begin, end), which starts at `begin`, whose tag is `tag` or
// more; `end` when there is none. Every line before `low` has a smaller tag, every line from
// `found` on a tag as large; no line starts in [high, found).
uint64_t firstLineFrom(const tempFile& file, uint64_t begin, uint64_t end, uint64_t tag) {
  uint64_t low = begin, high = end, found = end;
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    uint64_t line = middle == begin ? begin : nextLineStart(file, middle, high);
    if (line >= high) {
      high = middle;
    } else if (tagAt(file, line, end) >= tag) {
      found = high = line;
    } else {
      low = line + 1;
    }
  }
  return found;
}

size_t rangeCount(uint64_t resultBytes, size_t stretches, uint64_t tags, size_t threads) {
  if (threads < 2 || stretches == 0) return 1;
  uint64_t ranges = std::min<uint64_t>(
      {resultBytes / leastRangeBytes, rangesPerThread * threads, mostSearches / stretches, tags});
  return size_t(std::max<uint64_t>(ranges, 1));
}

// Writes the lines of `pieces`, stretches of `file` cut at line starts, by tag to `sink`.
void mergePieces(const tempFile& file, const std::vector<tagStretch>& pieces, size_t bufferBytes,
                 blockSink& sink) {
  using head = std::pair<uint64_t, size_t>;  // tag, stream
  std::priority_queue<head, std::vector<head>, std::greater<head>> heads;
  std::vector<resultStream> streams;
  streams.reserve(pieces.size());
  for (auto [begin, end] : pieces) streams.emplace_back(file, begin, end, bufferBytes);
  for (size_t index = 0; index < streams.size(); ++index)
    if (streams[index].more()) heads.push({streams[index].tag(), index});
  while (!heads.empty()) {
    auto [tag, index] = heads.top();
    heads.pop();
    resultStream& stream = streams[index];
    do {
      std::string_view row = stream.row();
      char* at = sink.reserve(row.size() + 1);
      std::memcpy(at, row.data(), row.size());
      at[row.size()] = '\n';
      sink.commit(at + row.size() + 1);
      stream.next();
    } while (stream.more() && stream.tag() == tag);
    if (stream.more()) heads.push({stream.tag(), index});
  }
}

}  // namespace

void mergeStretches(const tempFile& results, const std::vector<tagStretch>& stretches,
                    uint64_t tags, output& out, const sharing& among, uint64_t bufferBytes) {
  uint64_t resultBytes = 0;
  for (auto [begin, end] : stretches) resultBytes += end - begin;
  // Each merging thread reads every stretch through a buffer of its own: no more threads than
  // the buffers' share holds at their least size, so that many stretches under a small budget
  // take no more than one merge of them would.
  size_t count = stretches.size();
  uint64_t threadsBuffers = bufferBytes / (uint64_t(leastBufferBytes) * std::max<size_t>(count, 1));
  size_t threads = size_t(std::clamp<uint64_t>(threadsBuffers, 1, among.threads));
  size_t ranges = rangeCount(resultBytes, count, tags, threads);
  // starts[range * count + stretch]: where the range begins in the stretch; the last range ends
  // where the stretch does.
  std::vector<uint64_t> starts((ranges + 1) * count);
  forEach(among, count, [&](size_t stretch) {
    auto [begin, end] = stretches[stretch];
    uint64_t lines = begin == end ? end : nextLineStart(results, begin + 1, end);  // the header
    starts[stretch] = lines;
    starts[ranges * count + stretch] = end;
  });
  forEach(among, (ranges - 1) * count, [&](size_t search) {
    size_t range = 1 + search / count, stretch = search % count;
    uint64_t tag = uint64_t((long double)tags * range / ranges);
    starts[range * count + stretch] =
        firstLineFrom(results, starts[stretch], stretches[stretch].second, tag);
  });
  size_t producers = std::min(threads, ranges);
  size_t buffer = size_t(
      std::clamp<uint64_t>(bufferBytes / (producers * count + 1), leastBufferBytes, 1 << 16));
  sharing merging = among;
  merging.threads = producers;
  size_t window = joinChain::slicesAheadPerThread * producers;
  produceInOrder(out, ranges, window, merging, [&](blockSink& sink) {
    std::vector<tagStretch> pieces;
    sink.eachSlice([&](size_t range) {
      pieces.clear();
      for (size_t stretch = 0; stretch < count; ++stretch)
        if (starts[range * count + stretch] < starts[(range + 1) * count + stretch])
          pieces.push_back(
              {starts[range * count + stretch], starts[(range + 1) * count + stretch]});
      mergePieces(results, pieces, buffer, sink);
    });
  });
}
