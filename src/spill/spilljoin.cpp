// A join through temporary files, for a right table whose index would not fit the budget.
//
// The right rows are cut into parts by their key's fingerprint, the one the join engine
// itself takes (chainShape), enough parts for each to fit; the left rows are cut by the same
// fingerprint of the same key values, each written after a tag, its position among the left
// rows. All partners of a left row share its key and so lie in its own part, which the join
// engine joins in memory: part by part, the tagged left rows of the part with its right rows.
// Each part's result lines start with their left row's tag and come in tag order, each left
// row with its partners in right-row order. Merging the results of all parts by tag (on the
// team, tagmerge.h), and dropping the tag, gives the rows of the whole join in the nested
// loop's order.
//
// A part that still does not fit is cut again under another seed, to as many levels as the
// open-file limit allows. One that cannot be cut (every row one key) is joined a run of right
// rows at a time with all of its left rows; merging then takes, for each tag, the results of
// the runs in run order, which is again right-row order. A join without a key of equal kinds
// (a left string that meets an integer only filters left rows) is one such part. A cross
// product needs no index at all: each left row is written with every right row, read in place
// where the right table lies.
#include "spill/spilljoin.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

#include "io/tempfile.h"
#include "join/indexcost.h"
#include "join/plan.h"
#include "runtime/thread.h"
#include "spill/budget.h"
#include "spill/spillfiles.h"
#include "spill/tagmerge.h"

namespace {

constexpr size_t maxParts = 128;
constexpr uint64_t smallResult = uint64_t(1) << 20;  // bytes gathered in memory, not in a file
constexpr uint64_t tagLimit = uint64_t(INT32_MAX);   // left rows joined per round of parts
constexpr uint64_t leastPartsPerJoin = 64;
constexpr uint64_t smallestPart = uint64_t(64) << 10;
// Descriptors kept for what a run holds open besides the parts: the standard three, the input,
// the output and its copy, the results file and the descriptors its writers take.
constexpr size_t filesBesideParts = 16;

// The left row of a tagged line: what follows the tag and its comma.
std::string_view untagged(std::string_view line) {
  size_t comma = line.find(',');
  return comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
}

// Frees the parts that are joined on a thread of their own, which the caller joins once it has
// merged the parts' results: closing a nameless file frees its blocks and cached pages, which
// takes long for a large part and would hold up the merge. Parts of a small join (`small`),
// and all parts where no thread can be had, are freed here: closing a few small files takes
// less than starting a thread.
joiningThread freedAside(std::vector<partLines::part> parts, bool small) {
  auto held = std::make_shared<std::vector<partLines::part>>(std::move(parts));
  if (small) return joiningThread();
  try {
    return joiningThread([held] { held->clear(); });
  } catch (const std::system_error&) {
    return joiningThread();
  }
}

// One join through files: the parts, and the result streams they have given so far.
class spiller {
 public:
  spiller(const table& leftTable, const table& rightTable, const spillSettings& given,
          chainShape joinShape)
      : left(leftTable),
        right(rightTable),
        settings(onWholeTeam(given, rightTable)),
        shape(std::move(joinShape)),
        taggedCols(taggedColumns(left.getCols())),
        leftShape("", taggedCols),
        rightShape("", right.getCols()),
        partPlan(chainPlan::of(leftShape, {&rightShape})) {
    size_t available = settings.openFiles - std::min(settings.openFiles, filesBesideParts);
    // Every level's parts are open at once, left and right: at least three levels, and then as
    // many as the descriptors allow, so that a low limit means more levels, never a join of
    // one run of right rows after another.
    fanOut = std::clamp<size_t>(available / (2 * 3), 2, maxParts);
    maxDepth = std::max<size_t>(3, available / (2 * fanOut));
  }
  void run(output& out);

 private:
  // A right table of many rows is cut, and its parts are joined, by every thread of the team,
  // as the engine builds and probes such a table's index in memory: each part's index is as far
  // beyond the caches as the whole one, and the cut reads the whole table and writes it again.
  static spillSettings onWholeTeam(spillSettings given, const table& rightTable) {
    if (rightTable.rowCount() >= manyRightRows) given.among = given.among.widened();
    return given;
  }
  static std::vector<col> taggedColumns(const std::vector<col>& cols) {
    std::vector<col> tagged{tagColumn()};
    tagged.insert(tagged.end(), cols.begin(), cols.end());
    return tagged;
  }
  // The bytes of one part's index: half the budget, though never less than the least part.
  uint64_t partShare() const { return std::max(settings.budget / 2, leastPart); }
  // The fewest parts, up to the fan-out, whose largest would fit a part's share, for right rows
  // of `rows` rows and `textBytes` bytes whose whole index takes `cost`, where `sized(rows,
  // textBytes)` gives the index of such rows. A part's index has terms of its own (the least
  // buckets and slots), and the parts of a cut by fingerprint differ by a few standard deviations
  // of their rows, so the largest is sized from the engine's rules for that many rows, not as an
  // even share of `cost`: a part sized at an even share would be cut again at the next level.
  template <class sizing>
  size_t partCount(const sizing& sized, uint64_t cost, size_t rows, size_t textBytes) const {
    size_t most = size_t(std::max<uint64_t>(1, std::min<uint64_t>(fanOut, rows)));
    uint64_t even = std::max<uint64_t>(2, (cost + partShare() - 1) / partShare());
    for (size_t parts = size_t(std::min<uint64_t>(even, most)); parts < most; ++parts)
      if (largestPartBytes(sized, parts, rows, textBytes) <= partShare()) return parts;
    return most;
  }
  template <class sizing>
  uint64_t largestPartBytes(const sizing& sized, size_t parts, size_t rows,
                            size_t textBytes) const {
    partSize largest = largestPart(rows, textBytes, parts);
    return sized(size_t(largest.rows), size_t(largest.textBytes));
  }
  // The part among `parts` of a key's fingerprint, at cutting depth `depth` (from 1): each
  // depth draws a seed of its own, so that a part is cut anew. Threads may call it side by
  // side once useDepth(depth) has drawn the seeds.
  void useDepth(size_t depth) {
    while (seeds.size() <= depth) seeds.push_back(keySeed::ofSystem());
  }
  size_t partOf(uint64_t print, size_t depth, size_t parts) const {
    return parts == 1 ? 0 : homeBucket(print, seeds[depth], parts);
  }
  uint64_t rightPrint(std::string_view row) const { return shape.rightFingerprint(row, seeds[0]); }
  uint64_t leftPrint(std::string_view row) const { return shape.baseFingerprint(row, seeds[0]); }
  // The text of a slice of rows that one thread cuts at a time: the pieces that the team's
  // threads hold at once take at most a quarter of the budget (an eighth of text, in strings
  // that may hold twice as much), and at least a megabyte.
  size_t sliceBytes() const {
    uint64_t held = std::max<uint64_t>(settings.budget / 4, uint64_t(1) << 20);
    return size_t(std::max<uint64_t>(held / (2 * settings.among.threads), 4096));
  }
  void cutLeftRows(size_t parts, std::vector<partLines::part>& rightParts, output& out);
  void joinParts(std::vector<partLines::part>& leftParts, std::vector<partLines::part>& rightParts,
                 size_t depth);
  void joinPart(partLines::mapped leftPart, partLines::mapped rightPart, size_t depth);
  void joinRuns(const table& leftRows, const partLines::mapped& rightPart, uint64_t cost);
  // The plan of joining `leftPart` with `rightPart`, tables of a part's columns.
  chainPlan planOf(const table& leftPart, const table& rightPart) const {
    return partPlan.over(leftPart, {&rightPart});
  }
  void joinInMemory(const table& leftPart, const table& rightPart, chainPlan plan);
  void merge(output& out, uint64_t tags);
  table linesOf(const std::vector<col>& cols, const partLines::mapped& part,
                std::string_view lines) const {
    return tableOfLines("", cols, part.owner, part.whole, lines, settings.among);
  }
  // All the lines of `part`, whose count the cut kept.
  static table partTable(const std::vector<col>& cols, const partLines::mapped& part) {
    return tableOfCountedLines("", cols, part.owner, part.whole, part.lines, part.count);
  }

  const table& left;
  const table& right;
  spillSettings settings;
  chainShape shape;
  std::vector<col> taggedCols;
  // Every part is joined by one plan, made once for tables of no rows with a part's columns.
  table leftShape, rightShape;
  chainPlan partPlan;
  std::vector<keySeed> seeds{keySeed::ofSystem()};  // [0] for fingerprints, [d] to cut at d
  size_t fanOut = 2, maxDepth = 3;
  // A part is joined in memory, whatever the budget, once its index takes at most this: a
  // share of the whole join's, so that no join is cut into more parts than a few levels give
  // (each row is read once a level), within settings.leastPart and at least a few pages.
  uint64_t leastPart = settings.leastPart;
  tempFile results{settings.tempDirectory};  // every part's result lines, one after another
  std::vector<tagStretch> stretches;
};

void spiller::run(output& out) {
  if (shape.empty()) return;
  size_t parts = 1;
  uint64_t cost = shape.indexBytes(0, settings.among.threads);
  leastPart = std::clamp<uint64_t>(cost / leastPartsPerJoin, smallestPart, settings.leastPart);
  auto sized = [&](size_t rows, size_t textBytes) {
    return shape.indexBytes(0, settings.among.threads, rows, textBytes);
  };
  if (shape.keyed(0))
    parts = partCount(sized, cost, right.rowCount(), right.rowStorage().textBytes());
  useDepth(1);
  partLines rightCut(parts, settings.budget, false, settings.tempDirectory);
  const rowList& rightRows = right.rowStorage();
  std::vector<rowList::position> cuts = rightRows.cuts(sliceBytes());
  cutShared(rightCut, cuts.size() - 1, settings.among, [&](size_t index, auto& pieces) {
    rowList::slice slice(rightRows, cuts[index], cuts[index + 1]);
    for (std::string_view text; slice.next(text);)
      pieces[partOf(rightPrint(text), 1, parts)].append(text).push_back('\n');
  });
  std::vector<partLines::part> rightParts = rightCut.finish();
  cutLeftRows(parts, rightParts, out);
}

// Cuts the left rows, each after its tag, and joins them with the right parts, in rounds of
// as many rows as a tag can number (one round in any real run); each slice of rows is
// counted first, so that the threads that cut the slices know each row's tag.
void spiller::cutLeftRows(size_t parts, std::vector<partLines::part>& rightParts, output& out) {
  const rowList& leftRows = left.rowStorage();
  std::vector<rowList::position> cuts = leftRows.cuts(sliceBytes());
  size_t slices = cuts.size() - 1;
  std::vector<uint64_t> firstTag(slices + 1, 0);
  forEach(settings.among, slices, [&](size_t index) {
    rowList::slice slice(leftRows, cuts[index], cuts[index + 1]);
    for (std::string_view text; slice.next(text);) ++firstTag[index + 1];
  });
  for (size_t index = 0; index < slices; ++index) firstTag[index + 1] += firstTag[index];
  bool smallJoin = leftRows.textBytes() + right.rowStorage().textBytes() < smallResult;
  for (size_t begin = 0, end = 0; begin < slices; begin = end) {
    while (end < slices && (end == begin || firstTag[end + 1] - firstTag[begin] <= tagLimit)) ++end;
    partLines leftCut(parts, settings.budget, false, settings.tempDirectory);
    cutShared(leftCut, end - begin, settings.among, [&](size_t index, auto& pieces) {
      rowList::slice slice(leftRows, cuts[begin + index], cuts[begin + index + 1]);
      uint64_t tag = firstTag[begin + index] - firstTag[begin];
      char digits[24];
      for (std::string_view text; slice.next(text); ++tag) {
        std::string& piece = pieces[partOf(leftPrint(text), 1, parts)];
        piece.append(digits,
                     size_t(std::to_chars(digits, digits + sizeof digits, tag).ptr - digits));
        piece.append(1, ',').append(text).push_back('\n');
      }
    });
    std::vector<partLines::part> leftParts = leftCut.finish();
    joinParts(leftParts, rightParts, 1);
    if (end == slices)  // the last round: the right parts are read no more
      std::move(rightParts.begin(), rightParts.end(), std::back_inserter(leftParts));
    joiningThread freeing = freedAside(std::move(leftParts), smallJoin);
    merge(out, firstTag[end] - firstTag[begin]);
  }
}

// Joins each pair of parts in turn, each mapped only while it is joined.
void spiller::joinParts(std::vector<partLines::part>& leftParts,
                        std::vector<partLines::part>& rightParts, size_t depth) {
  for (size_t index = 0; index < leftParts.size(); ++index) {
    partLines::mapped leftPart = leftParts[index].map();
    if (leftPart.lines.empty()) continue;  // no left rows: no pairs, whatever the right holds
    joinPart(std::move(leftPart), rightParts[index].map(), depth);
  }
}

void spiller::joinPart(partLines::mapped leftPart, partLines::mapped rightPart, size_t depth) {
  std::string_view leftLines = leftPart.lines, rightLines = rightPart.lines;
  if (leftLines.empty() || rightLines.empty()) return;  // no pairs at all
  table leftRows = partTable(taggedCols, leftPart);
  table rightRows = partTable(right.getCols(), rightPart);
  chainPlan plan = planOf(leftRows, rightRows);
  uint64_t cost = stageBuildBytes(plan.stages[0], settings.among.threads);
  size_t rows = rightRows.rowCount();
  if (cost <= partShare()) return joinInMemory(leftRows, rightRows, std::move(plan));
  if (!shape.keyed(0) || depth >= maxDepth || rows < 2) return joinRuns(leftRows, rightPart, cost);
  // Cut again under another seed; a part that the seed does not cut at all (every row one
  // key) is joined in runs.
  auto sized = [&](size_t partRows, size_t textBytes) {
    return stageBuildBytes(plan.stages[0], settings.among.threads, partRows, textBytes);
  };
  size_t parts = partCount(sized, cost, rows, rightRows.rowStorage().textBytes());
  useDepth(depth + 1);
  bool few = leftLines.size() + rightLines.size() <= smallResult;
  // The files of every level above stay open with their buffers: each level's take half of
  // the level's above, so that all of them together (an eighth of the budget a side at the
  // first level) stay within half the budget, beside a part's index in the other half.
  uint64_t buffers = settings.budget >> std::min<size_t>(depth, 63);
  partLines rightCut(parts, buffers, few, settings.tempDirectory);
  std::vector<size_t> rowsIn(parts, 0);
  lineWalk rightWalk(rightLines);
  for (std::string_view line; rightWalk.next(line);) {
    size_t part = partOf(rightPrint(line), depth + 1, parts);
    ++rowsIn[part];
    rightCut.add(part, line);
  }
  if (*std::max_element(rowsIn.begin(), rowsIn.end()) == rows)
    return joinRuns(leftRows, rightPart, cost);
  partLines leftCut(parts, buffers, few, settings.tempDirectory);
  lineWalk leftWalk(leftLines);
  for (std::string_view line; leftWalk.next(line);)
    leftCut.add(partOf(leftPrint(untagged(line)), depth + 1, parts), line);
  std::vector<partLines::part> rightParts = rightCut.finish(), leftParts = leftCut.finish();
  leftRows = rightRows = table("");
  leftPart = rightPart = partLines::mapped();  // what is cut is read no more
  joinParts(leftParts, rightParts, depth + 1);
}

// Joins all the left rows with consecutive runs of the right part's lines, each run's share
// of the part's `cost` within a part's share of the budget.
void spiller::joinRuns(const table& leftRows, const partLines::mapped& rightPart, uint64_t cost) {
  std::string_view rightLines = rightPart.lines;
  uint64_t runBytes = std::max<uint64_t>(
      1, uint64_t((long double)rightLines.size() * partShare() / std::max<uint64_t>(cost, 1)));
  while (!rightLines.empty()) {
    size_t end = std::min<size_t>(rightLines.size(), runBytes);
    size_t feed = rightLines.find('\n', end == 0 ? 0 : end - 1);
    end = feed == std::string_view::npos ? rightLines.size() : feed + 1;
    table run = linesOf(right.getCols(), rightPart, rightLines.substr(0, end));
    joinInMemory(leftRows, run, planOf(leftRows, run));
    rightLines.remove_prefix(end);
  }
}

void spiller::joinInMemory(const table& leftPart, const table& rightPart, chainPlan plan) {
  uint64_t begin = results.size();
  joinChain chain(std::move(plan), settings.among);
  // A result that is surely small is gathered in memory: a writer thread for each of the many
  // small parts of a skewed or tiny budget would cost more than the join.
  long double most = (long double)leftPart.rowCount() * rightPart.rowStorage().textBytes() +
                     (long double)rightPart.rowCount() * (leftPart.rowStorage().textBytes() + 2);
  if (most < (long double)smallResult) {
    output gathered;
    chain.print(gathered, "", settings.among);
    results.append(gathered.str());
  } else {
    results.flush();
    output sink(results.duplicate(), settings.blockBytes);
    chain.print(sink, "", settings.among);
    sink.close();
  }
  stretches.push_back({begin, results.size()});
}

// Writes the result lines of the round's `tags` left rows by tag, then starts the next round's
// results file.
void spiller::merge(output& out, uint64_t tags) {
  results.flush();
  mergeStretches(results, stretches, tags, out, settings.among, settings.budget / 4);
  stretches.clear();
  results = tempFile(settings.tempDirectory);
}

// Every left row with every right row, the right rows read in place for each left row.
void crossProduct(const table& left, const table& right, output& out) {
  bool comma = !left.getCols().empty() && !right.getCols().empty();
  rowList::reader leftReader(left.rowStorage());
  for (std::string_view leftText; leftReader.next(leftText);) {
    rowList::reader rightReader(right.rowStorage());
    for (std::string_view rightText; rightReader.next(rightText);) {
      out.write(leftText);
      if (comma) out.put(',');
      out.write(rightText);
      out.put('\n');
    }
  }
}

// The lines of `lines`, the last with or without its line feed, counted a few megabytes a
// thread at a time.
size_t lineCount(std::string_view lines, const sharing& among) {
  constexpr size_t chunkBytes = size_t(4) << 20;
  std::vector<size_t> counts((lines.size() + chunkBytes - 1) / chunkBytes);
  forEach(among, counts.size(), [&](size_t index) {
    counts[index] = lineFeeds(lines.substr(index * chunkBytes, chunkBytes));
  });
  size_t count = 0;
  for (size_t chunk : counts) count += chunk;
  return count + (lines.empty() || lines.back() == '\n' ? 0 : 1);
}

}  // namespace

void joinThroughFiles(const table& left, const table& right, output& out,
                      const spillSettings& settings) {
  chainShape shape(left, {&right});
  if (shape.crossProduct(0)) return crossProduct(left, right, out);
  spiller(left, right, settings, std::move(shape)).run(out);
}

col tagColumn() { return col("(tag)", "int"); }

partSize largestPart(uint64_t rows, uint64_t textBytes, uint64_t parts) {
  long double share = (long double)rows / (long double)std::max<uint64_t>(parts, 1);
  long double largest = std::min<long double>(rows, share + 4 * std::sqrt(share) + 16);
  long double text = (long double)textBytes * largest / (long double)std::max<uint64_t>(rows, 1);
  return {uint64_t(std::ceil(largest)), uint64_t(std::ceil(text))};
}

table tableOfLines(std::string_view name, const std::vector<col>& cols,
                   std::shared_ptr<const void> owner, std::string_view whole,
                   std::string_view lines, const sharing& among) {
  return tableOfCountedLines(name, cols, std::move(owner), whole, lines, lineCount(lines, among));
}

table tableOfCountedLines(std::string_view name, const std::vector<col>& cols,
                          std::shared_ptr<const void> owner, std::string_view whole,
                          std::string_view lines, size_t count) {
  table rows(name);
  for (const col& column : cols) rows.addcol(column);
  if (lines.empty()) return rows;
  rows.attachInput(std::move(owner), whole);
  // Every line is a row the engine printed, so the lines are taken as they lie, without
  // reading them again: one run of rows one line feed apart.
  if (lines.back() == '\n') lines.remove_suffix(1);
  rows.rowStorage().appendPrintedLines(lines, count, false);
  return rows;
}
