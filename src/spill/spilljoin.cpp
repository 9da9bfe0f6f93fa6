// A join through temporary files, for a right table whose index would not fit the budget.
//
// The right rows are cut into parts by a hash of their key, enough parts for each to fit; the
// left rows are cut by the same hash of the same key values, each written after a tag, its
// position among the left rows. All partners of a left row share its key and so lie in its own
// part, which the join engine joins in memory: part by part, the tagged left rows of the part
// with its right rows. Each part's result lines start with their left row's tag and come in
// tag order, each left row with its partners in right-row order. Merging the results of all
// parts by tag, and dropping the tag, gives the rows of the whole join in the nested loop's
// order.
//
// A part that still does not fit is cut again by another hash. One that cannot be cut (every
// row one key) is joined a run of right rows at a time with all of its left rows; merging then
// takes, for each tag, the results of the runs in run order, which is again right-row order.
// A join without a key of equal kinds (a left string that meets an integer only filters left
// rows) is one such part. A cross product needs no index at all: each left row is written with
// every right row, read in place where the right table lies.
//
// Numbers are printed canonically and strings quoted as they are, so equal values of one kind
// have equal printed text, which is what the hash reads.
#include "spill/spilljoin.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <queue>

#include "io/tempfile.h"
#include "spill/budget.h"
#include "spill/spillfiles.h"
#include "text/datalines.h"

namespace {

// The tag's column; no declared column can have this name, since a header line's tokens never
// hold a parenthesis.
col tagColumn() { return col("(tag)", "int"); }

constexpr size_t maxParts = 128;
constexpr int maxDepth = 3;                          // cuts by hash before runs of rows are taken
constexpr uint64_t smallResult = uint64_t(1) << 20;  // bytes gathered in memory, not in a file
constexpr uint64_t tagLimit = uint64_t(INT32_MAX);   // left rows joined per round of parts

// The columns a join matches: for each left column in order, the first right column of its
// name. Pairs of equal kinds are keys; a left integer meeting a right string empties the result.
struct keyFields {
  std::vector<uint32_t> left, right;
  bool blocked = false;
  bool shared = false;  // some name is shared: not a cross product
};

keyFields keysOf(const std::vector<col>& left, const std::vector<col>& right) {
  keyFields keys;
  for (uint32_t leftField = 0; leftField < left.size(); ++leftField) {
    for (uint32_t rightField = 0; rightField < right.size(); ++rightField) {
      if (right[rightField].nameView() != left[leftField].nameView()) continue;
      keys.shared = true;
      if (left[leftField].isInt() == right[rightField].isInt()) {
        keys.left.push_back(leftField);
        keys.right.push_back(rightField);
      } else if (left[leftField].isInt()) {
        keys.blocked = true;
      }
      break;
    }
  }
  return keys;
}

uint64_t mixBytes(uint64_t hash, std::string_view bytes) {
  constexpr uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  const char* at = bytes.data();
  size_t left = bytes.size();
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    hash = (hash ^ word) * multiplier;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, at, left);
  hash = (hash ^ tail ^ (uint64_t(bytes.size()) << 56)) * multiplier;
  return hash ^ (hash >> 29);
}

// Which of `parts` parts a printed row goes to, by the printed text of its key fields.
class keyHasher {
 public:
  keyHasher(const std::vector<col>& columns, std::vector<uint32_t> keyFields, uint64_t hashSeed)
      : cols(columns), fields(std::move(keyFields)), seed(hashSeed) {
    for (uint32_t field : this->fields) count = std::max<size_t>(count, field + 1);
  }
  size_t partOf(std::string_view text, size_t parts) {
    split(text);
    uint64_t hash = seed;
    for (uint32_t field : fields) hash = mixBytes(hash, pieces[field]);
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return size_t(((hash >> 32) * parts) >> 32);
  }

 private:
  // The first `count` fields of a printed row: an integer runs to its comma, a string from its
  // opening quote to its closing one.
  void split(std::string_view text) {
    pieces.clear();
    const char* at = text.data();
    const char* const stop = at + text.size();
    for (size_t field = 0; field < count; ++field) {
      const char* end = stop;
      if (cols[field].isInt()) {
        if (const void* comma = std::memchr(at, ',', size_t(stop - at)))
          end = static_cast<const char*>(comma);
      } else if (stop - at > 1) {
        if (const void* close = std::memchr(at + 1, '\'', size_t(stop - at - 1)))
          end = static_cast<const char*>(close) + 1;
      }
      pieces.emplace_back(at, size_t(end - at));
      at = end < stop ? end + 1 : stop;
    }
  }

  const std::vector<col>& cols;
  std::vector<uint32_t> fields;
  uint64_t seed;
  size_t count = 0;
  std::vector<std::string_view> pieces;
};

// One join through files: the parts, and the result streams they have given so far.
class spiller {
 public:
  spiller(const table& leftTable, const table& rightTable, const spillSettings& given)
      : left(leftTable),
        right(rightTable),
        settings(given),
        keys(keysOf(left.getCols(), right.getCols())),
        taggedCols(taggedColumns(left.getCols())) {}
  void run(output& out);

 private:
  static std::vector<col> taggedColumns(const std::vector<col>& cols) {
    std::vector<col> tagged{tagColumn()};
    tagged.insert(tagged.end(), cols.begin(), cols.end());
    return tagged;
  }
  size_t partCount(uint64_t cost, size_t rows) const;
  void joinParts(std::vector<partLines::part>& leftParts, std::vector<partLines::part>& rightParts,
                 int depth);
  void joinPart(tempFile::mapping leftPart, tempFile::mapping rightPart, int depth);
  void joinRuns(const tempFile::mapping& leftPart, const tempFile::mapping& rightPart);
  void joinInMemory(const table& leftPart, const table& rightPart);
  void merge(output& out);

  const table& left;
  const table& right;
  spillSettings settings;
  keyFields keys;
  std::vector<col> taggedCols;
  tempFile results;  // every part's result lines, one stretch after another
  std::vector<std::pair<uint64_t, uint64_t>> stretches;
};

// Parts of half the budget each, as many as the rows allow and the open-file limit: the files
// of the parts of every depth are open at once, left and right.
size_t spiller::partCount(uint64_t cost, size_t rows) const {
  uint64_t share = std::max<uint64_t>(settings.budget / 2, 1);
  uint64_t wanted = std::max<uint64_t>(2, (cost + share - 1) / share);
  uint64_t most = maxParts;
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    most = std::clamp<uint64_t>(
        (uint64_t(files.rlim_cur) - std::min<uint64_t>(files.rlim_cur, 64)) / (2 * maxDepth), 2,
        maxParts);
  return size_t(std::max<uint64_t>(1, std::min<uint64_t>({wanted, most, rows})));
}

void spiller::run(output& out) {
  if (keys.blocked) return;
  const rowList& rightRows = right.rowStorage();
  size_t parts = 1;
  if (!keys.left.empty())
    parts = partCount(buildSideBytes(right.rowCount(), rightRows.textBytes()), right.rowCount());
  partLines rightCut(parts, settings.budget, false);
  keyHasher rightHash(right.getCols(), keys.right, 0);
  rowList::reader rightReader(rightRows);
  for (std::string_view text; rightReader.next(text);)
    rightCut.add(parts > 1 ? rightHash.partOf(text, parts) : 0, text);
  std::vector<partLines::part> rightParts = rightCut.finish();

  // Left rows in rounds of as many as a tag can number; one round in any real run.
  keyHasher leftHash(left.getCols(), keys.left, 0);
  rowList::reader leftReader(left.rowStorage());
  std::string_view text;
  bool more = leftReader.next(text);
  while (more) {
    partLines leftCut(parts, settings.budget, false);
    std::string line;
    for (uint64_t tag = 0; more && tag < tagLimit; ++tag, more = leftReader.next(text)) {
      char digits[24];
      line.assign(digits, size_t(std::to_chars(digits, digits + sizeof digits, tag).ptr - digits));
      line.push_back(',');
      line.append(text);
      leftCut.add(parts > 1 ? leftHash.partOf(text, parts) : 0, line);
    }
    std::vector<partLines::part> leftParts = leftCut.finish();
    joinParts(leftParts, rightParts, 1);
    merge(out);
  }
}

// Joins each pair of parts in turn, each mapped only while it is joined.
void spiller::joinParts(std::vector<partLines::part>& leftParts,
                        std::vector<partLines::part>& rightParts, int depth) {
  for (size_t index = 0; index < leftParts.size(); ++index) {
    tempFile::mapping leftPart = leftParts[index].map();
    if (leftPart.bytes.empty()) continue;  // no left rows: no pairs, whatever the right part holds
    joinPart(std::move(leftPart), rightParts[index].map(), depth);
  }
}

void spiller::joinPart(tempFile::mapping leftPart, tempFile::mapping rightPart, int depth) {
  std::string_view leftLines = leftPart.bytes, rightLines = rightPart.bytes;
  if (leftLines.empty() || rightLines.empty()) return;  // no pairs at all
  size_t rows = lineCount(rightLines);
  uint64_t cost = buildSideBytes(rows, rightLines.size());
  if (cost <= settings.budget) {
    joinInMemory(tableOfLines("", taggedCols, leftPart.owner, leftLines, settings.among),
                 tableOfLines("", right.getCols(), rightPart.owner, rightLines, settings.among));
    return;
  }
  if (keys.left.empty() || depth >= maxDepth || rows < 2) return joinRuns(leftPart, rightPart);
  // Cut again by another hash; a part that the hash does not cut at all is joined in runs.
  size_t parts = partCount(cost, rows);
  bool few = leftLines.size() + rightLines.size() <= smallResult;
  partLines rightCut(parts, settings.budget, few);
  std::vector<size_t> rowsIn(parts, 0);
  keyHasher rightHash(right.getCols(), keys.right, uint64_t(depth));
  lineWalk rightWalk(rightLines);
  for (std::string_view line; rightWalk.next(line);) {
    size_t part = rightHash.partOf(line, parts);
    ++rowsIn[part];
    rightCut.add(part, line);
  }
  if (*std::max_element(rowsIn.begin(), rowsIn.end()) == rows) return joinRuns(leftPart, rightPart);
  partLines leftCut(parts, settings.budget, few);
  std::vector<uint32_t> taggedKeys;
  for (uint32_t field : keys.left) taggedKeys.push_back(field + 1);
  keyHasher leftHash(taggedCols, taggedKeys, uint64_t(depth));
  lineWalk leftWalk(leftLines);
  for (std::string_view line; leftWalk.next(line);) leftCut.add(leftHash.partOf(line, parts), line);
  std::vector<partLines::part> rightParts = rightCut.finish(), leftParts = leftCut.finish();
  leftPart = rightPart = tempFile::mapping();  // what is cut is read no more
  joinParts(leftParts, rightParts, depth + 1);
}

// Joins all the left lines with consecutive runs of the right lines, each run small enough.
void spiller::joinRuns(const tempFile::mapping& leftPart, const tempFile::mapping& rightPart) {
  table leftRows = tableOfLines("", taggedCols, leftPart.owner, leftPart.bytes, settings.among);
  std::string_view rightLines = rightPart.bytes;
  uint64_t share = std::max<uint64_t>(settings.budget / 2, 1);
  while (!rightLines.empty()) {
    size_t end = 0, rows = 0;
    while (end < rightLines.size() && (rows == 0 || buildSideBytes(rows + 1, end) <= share)) {
      end = std::min(rightLines.find('\n', end), rightLines.size() - 1) + 1;
      ++rows;
    }
    joinInMemory(leftRows, tableOfLines("", right.getCols(), rightPart.owner,
                                        rightLines.substr(0, end), settings.among));
    rightLines.remove_prefix(end);
  }
}

void spiller::joinInMemory(const table& leftPart, const table& rightPart) {
  uint64_t begin = results.size();
  joinChain chain(leftPart, {&rightPart}, settings.among);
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
    output sink(results.duplicate());
    chain.print(sink, "", settings.among);
    sink.close();
  }
  stretches.push_back({begin, results.size()});
}

// Writes the lines of every stream by tag; lines of one tag in stream order.
void spiller::merge(output& out) {
  using head = std::pair<uint64_t, size_t>;  // tag, stream
  std::priority_queue<head, std::vector<head>, std::greater<head>> heads;
  results.flush();
  std::vector<resultStream> streams;
  streams.reserve(stretches.size());
  size_t buffer =
      size_t(std::clamp<uint64_t>(settings.budget / (4 * stretches.size() + 1), 4096, 1 << 16));
  for (auto [begin, end] : stretches) streams.emplace_back(results, begin, end, buffer);
  for (size_t index = 0; index < streams.size(); ++index)
    if (streams[index].more()) heads.push({streams[index].tag(), index});
  while (!heads.empty()) {
    auto [tag, index] = heads.top();
    heads.pop();
    resultStream& stream = streams[index];
    do {
      out.write(stream.row());
      out.put('\n');
      stream.next();
    } while (stream.more() && stream.tag() == tag);
    if (stream.more()) heads.push({stream.tag(), index});
  }
  stretches.clear();
  results = tempFile();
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

}  // namespace

void joinThroughFiles(const table& left, const table& right, output& out,
                      const spillSettings& settings) {
  if (!keysOf(left.getCols(), right.getCols()).shared) return crossProduct(left, right, out);
  spiller(left, right, settings).run(out);
}

std::vector<col> joinedColumns(const std::vector<col>& left, const std::vector<col>& right) {
  table leftShape(""), rightShape("");
  for (const col& column : left) leftShape.addcol(column);
  for (const col& column : right) rightShape.addcol(column);
  sharing alone{1, SIZE_MAX, nullptr};
  return joinChain(leftShape, {&rightShape}, alone).materialize("").getCols();
}

table tableOfLines(std::string_view name, const std::vector<col>& cols,
                   std::shared_ptr<const void> owner, std::string_view bytes,
                   const sharing& among) {
  table lines(name);
  for (const col& column : cols) lines.addcol(column);
  if (bytes.empty()) return lines;
  lines.attachInput(std::move(owner), bytes);
  readPlan plan;
  plan.among = sharing{among.threads, readPlan::worthSharing, among.team};
  size_t taken = addDataLines(lines, bytes, plan);
  assert(taken == bytes.size());
  (void)taken;
  return lines;
}
