// Filling a join's key index. Exact keys are indexed directly when the keys' range holds at most
// about twice as many keys as rows; other keys go into buckets, half as many again as rows.
//
// The index is filled in ranges of slots, a thread a range, each taking the rows whose slot (or
// home bucket) lies in its range, in row order, so that each key still meets its first row
// first. A probe that would run past its range stops there; such rows are placed once every
// range is done, in row order, probing on. The rows of one key share their home, so either all
// of them are placed within its range or all afterwards.
#include "join/keyindex.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace {

// Sets every byte of `array` to zero, in pieces of a few megabytes shared among threads.
template <class T>
void clearShared(largeArray<T>& array, const sharing& among) {
  constexpr size_t piece = size_t(2) << 20;
  size_t bytes = array.size() * sizeof(T);
  char* start = reinterpret_cast<char*>(array.data());
  forEach(among, (bytes + piece - 1) / piece, [&](size_t index) {
    size_t from = index * piece;
    std::memset(start + from, 0, std::min(piece, bytes - from));
  });
}

// Brings in every page of the fresh, zeroed `array` by a write, in pieces shared among threads.
// Its first touch would otherwise be the read before a compare-and-swap, which maps the shared
// zero page; the write after it then faults again, copies, and flushes the page from every
// thread's TLB. Many threads taking those faults at once also queue for the page-table lock,
// which on a virtual machine can cost more than the work (bigbuild: 1.4-4.4 s of system time).
template <class T>
void touchShared(largeArray<T>& array, const sharing& among) {
  constexpr size_t piece = size_t(2) << 20, page = 4096;
  size_t bytes = array.size() * sizeof(T);
  volatile char* start = reinterpret_cast<char*>(array.data());
  forEach(among, (bytes + piece - 1) / piece, [&](size_t index) {
    for (size_t at = index * piece; at < std::min(bytes, (index + 1) * piece); at += page)
      start[at] = 0;
  });
}

constexpr size_t rowsPerPiece = 1 << 16;

// Rows [first, second) of piece `piece` out of `rowCount`.
std::pair<size_t, size_t> rowsOfPiece(size_t piece, size_t rowCount) {
  return {piece * rowsPerPiece, std::min(rowCount, (piece + 1) * rowsPerPiece)};
}

size_t piecesOf(size_t rowCount) { return (rowCount + rowsPerPiece - 1) / rowsPerPiece; }

}  // namespace

bool keyIndex::fitsDirect(size_t keyCount, const int64_t low[2], const int64_t high[2],
                          size_t rowCount) {
  if (rowCount == 0) return false;
  unsigned __int128 space = 1;
  for (size_t index = 0; index < keyCount; ++index) space *= uint64_t(high[index] - low[index]) + 1;
  return space <= 2 * uint64_t(rowCount) + 1024 && space < none;
}

void keyIndex::prepare(const stagePlan& plan, const writtenRows& rows, size_t recordsSize,
                       const keySeed& keysSeed, const sharing& among) {
  seed = keysSeed;
  size_t rowCount = rows.fingerprints.size();
  keyCount = plan.keys.size();
  if (plan.exactKeys && fitsDirect(keyCount, rows.low, rows.high, rowCount)) {
    prepareDirect(keyCount, rows.low, rows.high, among);
    return;
  }
  size_t capacity = std::max<size_t>(16, rowCount + rowCount / 2);
  if (capacity >= none) throw limitError{capacity};  // buckets are numbered in 32 bits
  // A tag confirms a key when it is the key itself or the records hold the key lines.
  bool tagIsEnough = !plan.exactKeys || plan.keys.size() == 1;
  wide = !tagIsEnough || recordsSize > lowHalf;
  bucketCount = capacity;
  words.allocate(wide ? 2 * capacity : capacity);
  clearShared(words, among);
}

void keyIndex::prepareInPlace(size_t rowCount, const keySeed& keysSeed, const sharing& among) {
  seed = keysSeed;
  size_t capacity = std::max<size_t>(16, rowCount + rowCount / 2);
  if (capacity >= none) throw limitError{capacity};
  wide = false;
  bucketCount = capacity;
  words.allocateZeroed(capacity);
  touchShared(words, among);
}

void keyIndex::prepareDirect(size_t keys, const int64_t lowest[2], const int64_t highest[2],
                             const sharing& among) {
  keyCount = keys;
  size_t space = 1;
  for (size_t index = 0; index < keyCount; ++index) {
    low[index] = lowest[index];
    span[index] = uint64_t(highest[index] - lowest[index]) + 1;
    space *= span[index];
  }
  direct.allocateZeroed(space);
  touchShared(direct, among);
}

// The state of one fill: the rows sorted by the range of slots their probes start in.
class keyIndex::filler {
 public:
  filler(keyIndex& into, const writtenRows& written, const recordBytes& recordsOf,
         size_t keyLinesOf, const sharing& threads, filledRows& learnt)
      : index(into),
        rows(written),
        records(recordsOf),
        keyLines(keyLinesOf),
        among(threads),
        filled(learnt),
        grouped(learnt.byRange),
        ranges(grouped.ranges),
        rangeStart(grouped.rangeStart),
        order(grouped.order) {
    rowCount = rows.fingerprints.size();
    ranges = rows.shared ? std::min<size_t>(among.threads, index.size()) : 1;
    pieces = ranges == 1 ? 1 : piecesOf(rowCount);
  }

  // Places every row, noting its slot and whether it is its key's first; true when some key
  // repeats.
  bool run() {
    filled.slotOf.allocate(rowCount);
    filled.isFirst.allocate(rowCount);
    sortByRange();
    std::vector<std::vector<uint32_t>> deferred(ranges);
    std::vector<uint8_t> repeatedIn(ranges, 0);
    forEach(among, ranges, [&](size_t range) {
      bool repeatedHere = false;
      fillRange(range, deferred[range], repeatedHere);
      repeatedIn[range] = repeatedHere;
    });
    bool repeated = false;
    for (uint8_t flag : repeatedIn) repeated = repeated || flag;
    std::vector<uint32_t> late;
    for (const std::vector<uint32_t>& rowsOfRange : deferred)
      late.insert(late.end(), rowsOfRange.begin(), rowsOfRange.end());
    std::sort(late.begin(), late.end());
    for (uint32_t row : late) place(row, homeOf(row), none, repeated);
    return repeated;
  }

 private:
  // A direct slot is noted per row before the fill; a home bucket is one multiplication away
  // from the fingerprint, so it is found again where needed.
  size_t homeOf(size_t row) const {
    return index.isDirect() ? size_t(filled.slotOf[row]) : index.home(rows.fingerprints[row]);
  }
  // The range whose first slot is the last at or before `slot`: range r starts at
  // size * r / ranges, rounded down.
  size_t rangeOf(size_t slot) const { return ((slot + 1) * ranges - 1) / index.size(); }
  std::pair<size_t, size_t> rowsOf(size_t piece) const {
    return ranges == 1 ? std::pair<size_t, size_t>(0, rowCount) : rowsOfPiece(piece, rowCount);
  }
  size_t rowAt(size_t at) const { return grouped.rowAt(at); }

  // Finds each row's slot, or home bucket, a piece of rows per thread; with several ranges
  // sorts the rows by range, keeping row order within each, so that each range's thread sees
  // only its own rows.
  void sortByRange() {
    std::vector<size_t> cursors(pieces * ranges,
                                0);  // per piece and range: a count, then a position
    forEach(among, pieces, [&](size_t piece) {
      auto [from, to] = rowsOf(piece);
      for (size_t row = from; row < to; ++row) {
        if (index.isDirect())
          filled.slotOf[row] = uint32_t(index.directSlot(rows.fingerprints[row]));
        if (ranges > 1) ++cursors[piece * ranges + rangeOf(homeOf(row))];
      }
    });
    rangeStart.assign(ranges + 1, 0);
    if (ranges == 1) {
      rangeStart[1] = rowCount;
      return;
    }
    size_t position = 0;
    for (size_t range = 0; range < ranges; ++range) {
      rangeStart[range] = position;
      for (size_t piece = 0; piece < pieces; ++piece) {
        size_t count = cursors[piece * ranges + range];
        cursors[piece * ranges + range] = position;
        position += count;
      }
    }
    rangeStart[ranges] = position;
    order.allocate(rowCount);
    forEach(among, pieces, [&](size_t piece) {
      auto [from, to] = rowsOf(piece);
      for (size_t row = from; row < to; ++row)
        order[cursors[piece * ranges + rangeOf(homeOf(row))]++] = uint32_t(row);
    });
  }

  // Places the rows of range `range` in row order; rows whose probe leaves the range go to
  // `deferred`.
  void fillRange(size_t range, std::vector<uint32_t>& deferred, bool& repeatedHere) {
    size_t to = index.size() * (range + 1) / ranges;
    size_t stop = ranges == 1 ? none : to % index.size();  // one range holds every slot, and wraps
    constexpr size_t ahead = 16;  // a large index misses the cache on nearly every insertion
    for (size_t at = rangeStart[range]; at < rangeStart[range + 1]; ++at) {
      if (at + ahead < rangeStart[range + 1]) index.prefetch(homeOf(rowAt(at + ahead)));
      size_t row = rowAt(at);
      size_t slot = homeOf(row);
      if (index.isDirect()) {
        bool first = index.direct[slot] == 0;
        if (first) index.direct[slot] = rows.recordOf[row];
        filled.isFirst[row] = first;
        repeatedHere = repeatedHere || !first;
      } else if (!place(row, slot, stop, repeatedHere)) {
        deferred.push_back(uint32_t(row));
      }
    }
  }

  // Places row `row` in the buckets from `slot` on; false when the probe reaches `stop`.
  bool place(size_t row, size_t slot, size_t stop, bool& repeatedHere) {
    uint64_t fingerprint = rows.fingerprints[row], record = rows.recordOf[row];
    size_t at = index.probe(fingerprint, slot, stop, [&](uint64_t other) {
      return keyLines == 0 || records.sameKeyLines(other, record, keyLines);
    });
    if (at == none) return false;
    bool first = index.bucketRecord(at) == 0;
    if (first) index.setBucket(at, fingerprint, record);
    filled.slotOf[row] = uint32_t(at);
    filled.isFirst[row] = first;
    repeatedHere = repeatedHere || !first;
    return true;
  }

  keyIndex& index;
  const writtenRows& rows;
  const recordBytes& records;
  size_t keyLines;
  const sharing& among;
  filledRows& filled;
  rowsByRange& grouped;
  size_t rowCount = 0;
  size_t& ranges;
  std::vector<size_t>& rangeStart;
  largeArray<uint32_t>& order;
  size_t pieces = 1;
};

bool keyIndex::fill(const writtenRows& rows, const recordBytes& records, size_t keyLines,
                    const sharing& among, filledRows& filled) {
  return filler(*this, rows, records, keyLines, among, filled).run();
}
