// Grouping the rows of repeated keys of an index on rows in place into records (inplacegroups.h).
#include "join/inplacegroups.h"

#include <algorithm>
#include <string_view>

#include "base/errors.h"
#include "join/rowranges.h"

namespace {

// Copies the rows of each repeated key into one record: the first row's key lines (when the
// tag is not the key), each row's kept line in row order, a run end; points the key's bucket at
// it. The repeats are sorted by bucket, then offset, and cut into ranges of buckets; each range
// writes into a region of its own, sized from a bound, so unused bytes may lie between regions:
// the bound that placing gave, which reads no row (each of a record's rows takes at most its
// text and a line end, its key lines at most one row each), or where that bound exceeds
// `atMost` (inPlaceRecordsBound: what a run's memory budget counted on), one taken from the
// rows' texts.
struct grouper {
  const stagePlan& s;
  keyIndex& index;
  const rowsInPlace& rows;
  recordBytes& records;
  const std::vector<col>& cols = s.right->getCols();
  size_t keyLines = rows.keyLines;
  std::vector<size_t> bounds{};  // range r's repeats are sorted[bounds[r]] to sorted[bounds[r + 1]]

  // Groups the repeats that the slices noted, in `rangesFor(among)` ranges of buckets, into
  // records of at most `atMost` bytes.
  void group(std::vector<leftOut>& noted, size_t atMost, const sharing& among) {
    size_t ranges = rangesFor(among);
    std::vector<size_t> regionStart = boundRegions(noted, ranges);
    std::vector<uint64_t> sorted = sortByBucket(noted, ranges, among);
    if (regionStart[ranges] > atMost) regionStart = measureRegions(sorted, among);
    if (regionStart[ranges] >= placedEntry::offsetLimit) throw limitError{regionStart[ranges]};
    records.reserve(regionStart[ranges]);
    forEach(among, ranges, [&](size_t range) {
      char* to = records.data() + regionStart[range];
      forKeys(sorted, range, [&](uint32_t first, const uint64_t* from, const uint64_t* end) {
        char* record = to;
        to = writeKeyLines(rows.text(first), to);
        to = rows.kept.copy(rows.text(first), to);
        *to++ = '\n';
        for (const uint64_t* at = from; at < end; ++at) {
          to = rows.kept.copy(rows.text(offsetOf(*at)), to);
          *to++ = '\n';
        }
        to = recordBytes::putRunEnd(to, 0);
        index.setRecord(bucketOf(*from), placedEntry::ofRecord(uint64_t(record - records.data())));
      });
    });
    records.setSize(regionStart[ranges]);
  }

 private:
  // Where each range's region starts (and, last, where the regions end), from what placing
  // noted: a repeated key has at least one repeat in its range, and its record at most the
  // counted rows, its first row (at most the longest), that row's key lines, a run end.
  std::vector<size_t> boundRegions(const std::vector<leftOut>& noted, size_t ranges) const {
    size_t longest = 0;
    for (const leftOut& each : noted) longest = std::max(longest, each.longestRow);
    size_t perKey = (keyLines + 1) * (longest + 1) + recordBytes::runEndSize;
    std::vector<size_t> regionStart(ranges + 1, recordBytes::runEndSize);
    for (size_t range = 0; range < ranges; ++range) {
      size_t bytes = 0;
      for (const leftOut& each : noted) bytes += each.bytes[range] + each.counts[range] * perKey;
      regionStart[range + 1] = regionStart[range] + bytes;
    }
    return regionStart;
  }

  // The same from the rows' texts, which takes a pass over them.
  std::vector<size_t> measureRegions(const std::vector<uint64_t>& sorted, const sharing& among) {
    size_t ranges = bounds.size() - 1;
    std::vector<size_t> regionStart(ranges + 1, recordBytes::runEndSize);
    forEach(among, ranges, [&](size_t range) {
      size_t bytes = 0;
      forKeys(sorted, range, [&](uint32_t first, const uint64_t* from, const uint64_t* to) {
        bytes += keyBytes(rows.text(first)) + rows.text(first).size() + 1;
        for (const uint64_t* at = from; at < to; ++at) bytes += rows.text(offsetOf(*at)).size() + 1;
        bytes += recordBytes::runEndSize;
      });
      regionStart[range + 1] = bytes;
    });
    for (size_t range = 0; range < ranges; ++range) regionStart[range + 1] += regionStart[range];
    return regionStart;
  }

  // The repeats of every slice in one array, sorted by bucket and then offset, a range of
  // buckets after another: each slice's repeats are sent to their ranges, then each range sorted.
  std::vector<uint64_t> sortByBucket(std::vector<leftOut>& noted, size_t ranges,
                                     const sharing& among) {
    size_t total = 0;
    for (const leftOut& each : noted) total += each.repeats.size();
    std::vector<size_t> cursors(noted.size() * ranges, 0);
    auto rangeOf = [&](uint64_t repeat) {
      return size_t(bucketOf(repeat)) * ranges / index.size();
    };
    for (size_t list = 0; list < noted.size(); ++list)
      for (size_t range = 0; range < ranges; ++range)
        cursors[list * ranges + range] = noted[list].counts[range];
    bounds = rangeStarts(cursors, noted.size(), ranges);
    std::vector<uint64_t> sorted(total);
    forEach(among, noted.size(), [&](size_t list) {
      for (uint64_t repeat : noted[list].repeats)
        sorted[cursors[list * ranges + rangeOf(repeat)]++] = repeat;
      std::vector<uint64_t>().swap(noted[list].repeats);
    });
    forEach(among, ranges, [&](size_t range) {
      std::sort(sorted.begin() + ptrdiff_t(bounds[range]),
                sorted.begin() + ptrdiff_t(bounds[range + 1]));
    });
    return sorted;
  }

  // Calls each(first, from, to) for every repeated key of range `range`: its first row's offset
  // (the one its bucket holds) and its later rows' repeats, in row order.
  template <class Each>
  void forKeys(const std::vector<uint64_t>& sorted, size_t range, const Each& each) const {
    const uint64_t* at = sorted.data() + bounds[range];
    const uint64_t* const stop = sorted.data() + bounds[range + 1];
    // The rows lie anywhere in the input: those of the keys a few ahead are prefetched.
    constexpr size_t ahead = 16;
    auto prefetch = [&](const uint64_t* repeat) {
      if (repeat >= stop) return;
      __builtin_prefetch(rows.start + offsetOf(*repeat));
      __builtin_prefetch(rows.start + index.recordAt(bucketOf(*repeat)));
    };
    for (const uint64_t* first = at; first < at + ahead; ++first) prefetch(first);
    while (at < stop) {
      const uint64_t* end = at;
      while (end < stop && bucketOf(*end) == bucketOf(*at)) prefetch(ahead + end++);
      each(uint32_t(index.recordAt(bucketOf(*at))), at, end);
      at = end;
    }
  }

  // The bytes of the key lines of the row `text`, and writing them at `to`.
  size_t keyBytes(std::string_view text) const {
    if (keyLines == 0) return 0;
    cell cells[maxKeyCells];
    readCells(text, s.keyRead, cols, cells);
    return keyLinesBytes(s, cells);
  }
  char* writeKeyLines(std::string_view text, char* to) const {
    if (keyLines == 0) return to;
    cell cells[maxKeyCells];
    readCells(text, s.keyRead, cols, cells);
    return ::writeKeyLines(s, cells, to);
  }
};

}  // namespace

void groupRepeats(const stagePlan& plan, keyIndex& index, const rowsInPlace& rows,
                  recordBytes& records, std::vector<leftOut>& noted, size_t atMost,
                  const sharing& among) {
  grouper{plan, index, rows, records}.group(noted, atMost, among);
}
