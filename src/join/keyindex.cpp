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
#include <utility>
#include <vector>

#include "base/errors.h"
#include "join/rowranges.h"

void keyIndex::prepare(const stagePlan& plan, const writtenRows& rows, size_t recordsSize,
                       const keySeed& seed, const sharing& among) {
  size_t rowCount = rows.fingerprints.size();
  if (plan.exactKeys && directIndex::fits(plan.keys.size(), rows.keys, rowCount)) {
    slots.prepare(plan.keys.size(), rows.keys, among);
    return;
  }
  // A tag confirms a key when it is the key itself or the records hold the key lines.
  bool tagIsEnough = !plan.exactKeys || plan.keys.size() == 1;
  buckets.prepare(rowCount, !tagIsEnough || recordsSize > UINT32_MAX, seed, among);
}

// The state of one fill: the rows sorted by the range of slots their probes start in.
class keyIndex::filler {
 public:
  keyIndex& index;
  const writtenRows& rows;
  const recordBytes& records;
  size_t keyLines;
  const sharing& among;
  filledRows& filled;
  // Set by run: the grouping of rows by range, which `filled` keeps.
  rowsByRange& grouped = filled.byRange;
  size_t& ranges = grouped.ranges;
  std::vector<size_t>& rangeStart = grouped.rangeStart;
  largeArray<uint32_t>& order = grouped.order;
  size_t rowCount = 0;
  size_t pieces = 1;

  // Places every row, noting its slot and whether it is its key's first; true when some key
  // repeats.
  bool run() {
    rowCount = rows.fingerprints.size();
    ranges = rows.shared ? std::min<size_t>(among.threads, index.size()) : 1;
    pieces = ranges == 1 ? 1 : piecesOf(rowCount);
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
    return index.isDirect() ? size_t(filled.slotOf[row])
                            : index.buckets.home(rows.fingerprints[row]);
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
          filled.slotOf[row] = uint32_t(index.slots.slotOf(rows.fingerprints[row]));
        if (ranges > 1) ++cursors[piece * ranges + rangeOf(homeOf(row))];
      }
    });
    if (ranges == 1) {
      rangeStart = {0, rowCount};
      return;
    }
    rangeStart = rangeStarts(cursors, pieces, ranges);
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
        bool first = index.slots.recordAt(slot) == 0;
        if (first) index.slots.setRecord(slot, rows.recordOf[row]);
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
    size_t at = index.buckets.probe(fingerprint, slot, stop, [&](uint64_t other) {
      return keyLines == 0 || records.sameKeyLines(other, record, keyLines);
    });
    if (at == none) return false;
    bool first = index.buckets.recordAt(at) == 0;
    if (first) index.buckets.setBucket(at, fingerprint, record);
    filled.slotOf[row] = uint32_t(at);
    filled.isFirst[row] = first;
    repeatedHere = repeatedHere || !first;
    return true;
  }
};

bool keyIndex::fill(const writtenRows& rows, const recordBytes& records, size_t keyLines,
                    const sharing& among, filledRows& filled) {
  return filler{*this, rows, records, keyLines, among, filled}.run();
}
