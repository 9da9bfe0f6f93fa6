// Building a join's index on its rows where they lie in the input (inplace.h).
//
// Every row is read once, a slice per thread: its key's cells, its fingerprint and its bucket,
// which the threads fill side by side, a bucket at a time by compare-and-swap, each key's bucket
// keeping the least offset of its rows, which is its first row. A row that finds its key already
// there, or that displaces a later row of it, leaves that later row in its thread's list of
// repeats. When some key repeats, the repeats are sorted by bucket and offset, a range of buckets
// per thread, and the rows of each repeated key are copied, in row order, into one record of
// consecutive kept lines (records.h) to which its bucket then points, marked as a record
// (inplacegroups.cpp).
#include "join/inplace.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "base/bytes.h"
#include "join/fingerprint.h"
#include "join/inplacegroups.h"
#include "join/printedint.h"
#include "model/rowlist.h"

namespace {

// Places the rows of slices in the buckets, a block at a time: each block's keys are read and
// their buckets prefetched two blocks before it is placed, so that the misses of a large index
// overlap. Where a tag does not tell keys apart, a row whose home bucket holds its tag is
// compared with the row there, which lies anywhere in the input: a block before it is placed,
// the row its home bucket names is prefetched too, or placing a repeated key waits for it.
struct placer {
  const stagePlan& s;
  const keySeed& seed;
  keyIndex& index;
  const rowsInPlace& rows;
  size_t ranges;
  // Set when some key lay outside the range of a direct index, which leaves its row unplaced:
  // the rows are then placed again, and every slice stops at its next block.
  std::atomic<bool>& outside;
  const std::vector<col>& cols = s.right->getCols();
  bool tagIsKey = rows.keyLines == 0;
  // One integer key after integer fields only: read by printedIntAt, not by the walk of fields.
  bool intKeyAhead = s.exactKeys && s.keys.size() == 1 && s.keyRead.fields.size() == 1 &&
                     std::all_of(cols.begin(), cols.begin() + s.keyRead.fields[0] + 1,
                                 [](const col& column) { return column.isInt(); });

  // Places every row of `slice`; notes in `left` the rows left out of their key's bucket.
  void place(rowList::slice& slice, leftOut& left) const {
    index.isDirect() ? placeIn<true>(slice, left) : placeIn<false>(slice, left);
  }

 private:
  static constexpr size_t blockRows = 16;
  // A row read, its key's cells and fingerprint, not yet placed.
  struct pending {
    std::string_view text;
    uint64_t fingerprint;
    cell cells[maxKeyCells];
    const cell& of(const keyPair& pair) const { return cells[pair.rightSlot]; }
  };

  // The rows of a slice, a run of consecutive rows at a time, so that a row's end is found in
  // the same look at its bytes as its key.
  struct rowWalk {
    rowList::slice& slice;
    const char* at = nullptr;
    const char* stop = nullptr;
    bool crlf = false;
  };

  // place, in a direct index or a hashed one: only a direct one has slots outside its range.
  template <bool direct>
  void placeIn(rowList::slice& slice, leftOut& left) const {
    left.counts.assign(ranges, 0);
    left.bytes.assign(ranges, 0);
    rowWalk walk{slice};
    pending blocks[3][blockRows];
    size_t counts[3] = {0, 0, 0};
    bool more = true;
    counts[0] = readBlock<direct>(walk, blocks[0], more);
    counts[1] = more ? readBlock<direct>(walk, blocks[1], more) : 0;
    prefetchPartners(blocks[0], counts[0]);
    // Once a block comes out empty the slice is done, and every later block is empty too.
    for (size_t current = 0;
         counts[current] > 0 && !(direct && outside.load(std::memory_order_relaxed));
         current = (current + 1) % 3) {
      size_t next = (current + 1) % 3, after = (current + 2) % 3;
      counts[after] = more ? readBlock<direct>(walk, blocks[after], more) : 0;
      prefetchPartners(blocks[next], counts[next]);
      for (size_t row = 0; row < counts[current]; ++row)
        placeRow<direct>(blocks[current][row], left);
    }
  }

  // Reads up to a block of rows and prefetches their home buckets; `more` false after the last.
  template <bool direct>
  size_t readBlock(rowWalk& walk, pending* block, bool& more) const {
    size_t count = 0;
    while (count < blockRows) {
      if (walk.at == walk.stop) {
        std::string_view run;
        if (!(more = walk.slice.nextRun(run, walk.crlf))) break;
        walk.at = run.data();
        walk.stop = run.data() + run.size();
      }
      pending& row = block[count++];
      readRow(walk, row);
      row.fingerprint =
          fingerprint(s, seed, [&row](const keyPair& pair) -> const cell& { return row.of(pair); });
      size_t slot = index.start(row.fingerprint);
      if (!direct || slot != none) index.prefetchToWrite(slot);
    }
    return count;
  }

  // Reads the row at the walk's position, its text and its key's cells, and moves past it.
  void readRow(rowWalk& walk, pending& row) const {
    const char* start = walk.at;
    const char* feed = nullptr;
    int32_t key = 0;
    bool keyRead = intKeyAhead && !walk.crlf &&
                   printedIntAt(rows.start, start, rows.stop, s.keyRead.fields[0], key, feed);
    // The run's last row may have no line end within it.
    if (feed == nullptr || feed >= walk.stop) feed = findByte(start, walk.stop, '\n');
    const char* end = feed == nullptr ? walk.stop : feed - walk.crlf;
    walk.at = feed == nullptr ? walk.stop : feed + 1;
    row.text = std::string_view(start, size_t(end - start));
    if (keyRead)
      row.cells[0] = cell{nullptr, 0, key};
    else
      readCells(row.text, s.keyRead, cols, row.cells);
  }

  // Prefetches the rows that the home buckets of a block's rows name where their tags are the
  // rows' own: those rows' texts are what placing them compares.
  void prefetchPartners(const pending* block, size_t count) const {
    if (tagIsKey) return;
    for (size_t row = 0; row < count; ++row) {
      uint64_t partner =
          index.hashed().tagged(index.start(block[row].fingerprint), block[row].fingerprint);
      if (partner != 0) __builtin_prefetch(rows.start + partner);
    }
  }

  template <bool direct>
  void placeRow(const pending& row, leftOut& noted) const {
    auto same = [&](uint32_t other) {
      return tagIsKey ||
             rowHoldsKey(s, cols, rows.text(other),
                         [&row](const keyPair& pair) -> const cell& { return row.of(pair); });
    };
    size_t slot = index.start(row.fingerprint);
    uint32_t offset = uint32_t(row.text.data() - rows.start);
    uint32_t left;
    if constexpr (!direct) {
      left = index.hashed().placeShared(row.fingerprint, offset, same, slot);
    } else if (slot != none) {
      left = index.direct().placeShared(slot, offset);
    } else {
      outside.store(true, std::memory_order_relaxed);
      return;
    }
    noted.longestRow = std::max(noted.longestRow, row.text.size());
    if (left == 0) return;
    noted.repeats.push_back(uint64_t(slot) << 32 | left);
    size_t range = slot * ranges / index.size();
    ++noted.counts[range];
    noted.bytes[range] += row.text.size() + 1;
  }
};

// The least and greatest value of each exact key among the rows, a slice per thread: of every
// row, or of the first row of each slice.
keyRange keyRangeOf(const stagePlan& plan, const rowList& rows,
                    const std::vector<rowList::position>& cuts, const sharing& among,
                    bool firstRowsOnly) {
  std::vector<keyRange> found(cuts.size() - 1);
  forEach(among, found.size(), [&](size_t index) {
    rowList::slice slice(rows, cuts[index], cuts[index + 1]);
    cell cells[maxKeyCells];
    keyRange range;  // kept apart from `found` until done, so that it stays in registers
    std::string_view text;
    for (bool more = slice.next(text); more; more = !firstRowsOnly && slice.next(text)) {
      readCells(text, plan.keyRead, plan.right->getCols(), cells);
      range.note(plan, cells);
    }
    found[index] = range;
  });
  keyRange range;
  for (const keyRange& each : found) range.merge(each);
  return range;
}

// Places every row of the slices between `cuts` in `index`, a slice per thread, and fills
// `left` with what each slice left out. False, the index unfinished, when some key lay outside
// the range of a direct index.
bool placeRows(const stagePlan& plan, const keySeed& seed, keyIndex& index,
               const rowsInPlace& inPlace, const std::vector<rowList::position>& cuts,
               const sharing& among, std::vector<leftOut>& left) {
  const rowList& rows = plan.right->rowStorage();
  left.assign(cuts.size() - 1, leftOut{});
  std::atomic<bool> outside{false};
  placer rowPlacer{plan, seed, index, inPlace, rangesFor(among), outside};
  forEach(among, left.size(), [&](size_t part) {
    rowList::slice slice(rows, cuts[part], cuts[part + 1]);
    rowPlacer.place(slice, left[part]);
  });
  return !outside.load();
}

// Sizes `index` for the rows, directly for exact keys in `range` or else hashed, and notes in
// `inPlace` how many key lines its records open with.
void prepareIndex(const stagePlan& plan, const keySeed& seed, const sharing& among, bool direct,
                  const keyRange& range, keyIndex& index, rowsInPlace& inPlace) {
  index = keyIndex();
  inPlace.keyLines = rowsInPlace::keyLinesFor(plan, direct);
  if (direct)
    index.prepareDirect(plan.keys.size(), range, among);
  else
    index.prepareInPlace(plan.right->rowStorage().size(), seed, among);
}

}  // namespace

bool indexableInPlace(const stagePlan& plan) {
  const rowList& rows = plan.right->rowStorage();
  if (!plan.hashed() || plan.keyRead.fields.size() > maxKeyCells || rows.size() >= none)
    return false;
  // Offsets in the input, and in the records, are held in 31 bits.
  std::string_view input = rows.rowsInInput();
  return !input.empty() && input.size() < placedEntry::offsetLimit &&
         inPlaceRecordsBound(plan) < placedEntry::offsetLimit;
}

size_t inPlaceRecordsBound(const stagePlan& plan) {
  const rowList& rows = plan.right->rowStorage();
  return inPlaceRecordsBound(plan, rows.textBytes(), rows.size());
}

bool buildInPlace(const stagePlan& plan, const keySeed& seed, const sharing& usual, keyIndex& index,
                  recordBytes& records, rowsInPlace& inPlace) {
  if (!indexableInPlace(plan)) return false;
  const rowList& rows = plan.right->rowStorage();
  std::string_view input = rows.rowsInInput();
  size_t rowCount = rows.size();
  const sharing among = rowCount >= manyRightRows ? usual.widened() : usual;
  size_t textBytes = rows.textBytes();
  bool shared = among.worth(rowCount);
  std::vector<rowList::position> cuts =
      rows.cuts(shared ? textBytes / (piecesPerThread * among.threads) + 1 : textBytes + 1);
  // Exact keys that fill most of their range are indexed directly. The first rows of many
  // short slices, a sample, tell most scattered keys at no cost, and give a guess at the range
  // that placing confirms: only when some key lay outside it are all the keys' range read and
  // the rows placed again.
  bool direct = false;
  keyRange range;
  if (plan.exactKeys) {
    range = keyRangeOf(plan, rows, rows.cuts(textBytes / 1024 + 1), sharing{}, true);
    direct = directIndex::fits(plan.keys.size(), range, rowCount);
    keyRange wider = range.widened(plan.keys.size());
    if (directIndex::fits(plan.keys.size(), wider, rowCount)) range = wider;
  }
  inPlace.start = input.data();
  inPlace.stop = input.data() + input.size();
  inPlace.kept = keptFields(plan);
  records.reserve(recordBytes::runEndSize);  // the empty run, where a run of one row ends
  recordBytes::putRunEnd(records.data(), 0);
  records.setSize(recordBytes::runEndSize);
  prepareIndex(plan, seed, among, direct, range, index, inPlace);
  std::vector<leftOut> left;
  if (!placeRows(plan, seed, index, inPlace, cuts, among, left)) {
    range = keyRangeOf(plan, rows, cuts, among, false);
    direct = directIndex::fits(plan.keys.size(), range, rowCount);
    prepareIndex(plan, seed, among, direct, range, index, inPlace);
    placeRows(plan, seed, index, inPlace, cuts, among, left);
  }
  bool repeated = false;
  for (const leftOut& each : left) repeated = repeated || !each.repeats.empty();
  if (repeated) groupRepeats(plan, index, inPlace, records, left, inPlaceRecordsBound(plan), among);
  return true;
}
