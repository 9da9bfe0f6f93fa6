// The partitioned join. Rows that agree have equal keys, so the fingerprint of the key that the
// join engine itself takes (chainShape), under a seed that every rank shares, sends both to the
// same rank, which can join them alone:
//
// 1. Each rank tags its left rows with their positions in the whole left table and sends each
//    row to the rank its key's hash names (exchange.h). A rank receives the rows of every
//    sender in rank order, which is tag order, since the senders' shares follow each other.
// 2. Each rank sends each right row of its share to the rank its key's hash names, and again
//    receives them in rank order, which is the table's order. Where every rank holds the whole
//    right table (it was read whole, and proved too large only then), each takes the rows that
//    name it from its own copy, and none is sent.
// 3. Each rank cuts its rows once more, in memory, into parts of the key's hash whose indexes fit
//    its budget, as many for every rank, and joins each part's tagged left rows with its right
//    rows through the engine (spilling only a part that still does not fit, as with many rows
//    of one key). Each result line starts with its left row's tag and a part's lines come in
//    tag order, each left row with its partners in right-row order; the parts' lines are
//    merged by tag. So K ranks whose budgets together hold the index write no row to a file.
// 4. Each result line goes back to the rank whose share holds its left row: the lines of one
//    owner are a contiguous run, since they are in tag order. The owner merges the runs that
//    come from every rank by tag and drops the tags: the nested loop's order.
//
// Tags are int fields, so one join tags at most INT32_MAX left rows (limitError beyond).
#include "mpi/partitioned.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "io/output.h"
#include "io/tempfile.h"
#include "join/join.h"
#include "mpi/exchange.h"
#include "mpi/rowcut.h"
#include "runtime/parallel.h"
#include "spill/spill.h"
#include "spill/spilljoin.h"

namespace {

// How the rows are cut: by their key's fingerprint under a seed that every rank shares, drawn
// afresh for each join, unlike the seeds with which a rank's own join through files cuts its
// part again, into `parts` buckets for each of `ranks` ranks, a rank's buckets consecutive.
struct rankCut {
  chainShape shape;
  keySeed seed;
  size_t ranks;
  size_t parts;

  size_t ofLeft(std::string_view row) const {
    return homeBucket(shape.baseFingerprint(row, seed), seed, ranks * parts);
  }
  size_t ofRight(std::string_view row) const {
    return homeBucket(shape.rightFingerprint(row, seed), seed, ranks * parts);
  }
};

// The first field of a tagged line, and the line after its comma.
uint64_t tagOf(std::string_view line, std::string_view& rest) {
  uint64_t tag = 0;
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), tag);
  (void)error;
  size_t after = size_t(end - line.data());
  rest = line.substr(std::min(after + 1, line.size()));
  return tag;
}

// The parts into which every rank cuts its rows of a join whose right table has `rows` rows of
// `textBytes`: the fewest (up to 64) whose largest part's index fits every rank's budget, or
// takes no more than the least part that the engine cuts a join into (spillSettings), below
// which more parts cost more than they save; a part that still does not fit is spilled. The
// largest part is sized as the engine sizes the parts it spills (largestPart). Collective.
size_t partsPerRank(const chainShape& shape, uint64_t rows, uint64_t textBytes, const ranks& world,
                    const spillSettings& settings) {
  constexpr size_t mostParts = 64;
  const uint64_t room = std::max(settings.budget, settings.leastPart);
  size_t parts = 1;
  for (; parts < mostParts; ++parts) {
    const partSize largest = largestPart(rows, textBytes, uint64_t(world.count()) * parts);
    if (shape.indexBytes(0, settings.among.threads, size_t(largest.rows),
                         size_t(largest.textBytes)) <= room)
      break;
  }
  return size_t(world.most(parts));
}

// Sends each rank's rows of what `cut` lays out to its rank; gives what this rank receives.
// Collective.
template <class Cut>
std::shared_ptr<received> sendRows(const ranks& world, const Cut& cut) {
  cutText sending;
  world.together([&] { sending = cut(); });
  return std::make_shared<received>(exchangeBytes(world, sending.to));
}

// The tables of `cols` whose rows the destinations of `cut` hold.
std::vector<table> tablesOf(const std::vector<col>& cols, const cutText& cut,
                            const sharing& among) {
  std::vector<table> parts;
  for (std::string_view lines : cut.to)
    parts.push_back(tableOfLines("", cols, cut.bytes, cut.whole, lines, among));
  return parts;
}

// `rows` cut into the parts of this rank that `part` names for each row, as tables; the table
// itself when there is one part.
template <class Part>
std::vector<table> partsOf(table rows, size_t parts, const Part& part, const sharing& among) {
  std::vector<table> cut;
  if (parts == 1) {
    cut.push_back(std::move(rows));
    return cut;
  }
  return tablesOf(rows.getCols(),
                  cutRows(listRows(rows.rowStorage(), among), parts, part, rowForm{}, among),
                  among);
}

// Step 2: this rank's parts of the right rows. From a share of them (`shared`), every rank
// sends each row to the rank its key names, and receives its rows in rank order, which is
// the table's order: as positions in `input` where every rank's rows are lines of it, else as
// text. From the whole table, each rank takes the rows that name it. Collective.
std::vector<table> rightParts(const table& right, bool shared, std::string_view input,
                              const rankCut& cut, const ranks& world, const sharing& among) {
  const size_t me = size_t(world.rank());
  auto partOf = [&](std::string_view row) { return cut.ofRight(row) % cut.parts; };
  std::vector<table> parts;
  if (!shared) {
    world.together([&] {
      table mine("", right.getCols());
      rowList::reader rows(right.rowStorage());
      for (std::string_view text; rows.next(text);)
        if (cut.ofRight(text) / cut.parts == me) mine.rowStorage().append(text);
      parts = partsOf(std::move(mine), cut.parts, partOf, among);
    });
    return parts;
  }
  const std::string_view lines = right.rowStorage().rowsInInput();
  const bool inInput = right.rowCount() == 0 || (!lines.empty() && lines.data() >= input.data() &&
                                                 lines.end() <= input.end());
  const rowForm form{{}, input.empty() || world.any(!inInput) ? nullptr : input.data()};
  std::shared_ptr<received> got = sendRows(world, [&] {
    return cutRows(
        listRows(right.rowStorage(), among), cut.ranks,
        [&](std::string_view row) { return cut.ofRight(row) / cut.parts; }, form, among);
  });
  world.together([&] {
    if (form.input) {
      inputRows rows(got->bytes(), input, among);
      parts = tablesOf(right.getCols(), cutRows(rows, cut.parts, partOf, rowForm{}, among), among);
    } else {
      parts = partsOf(tableOfLines("", right.getCols(), got, got->bytes(), got->bytes(), among),
                      cut.parts, partOf, among);
    }
  });
  return parts;
}

// Step 4's cut: the result lines in one run per owner, where `starts` holds each rank's first
// tag and (last) the total.
std::vector<std::string_view> byOwner(std::string_view lines, const std::vector<uint64_t>& starts) {
  std::vector<std::string_view> to(starts.size() - 1);
  size_t owner = 0, runStart = 0, at = 0;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
    std::string_view rest;
    uint64_t tag = tagOf(lines.substr(at, end - at), rest);
    while (tag >= starts[owner + 1]) {
      to[owner] = lines.substr(runStart, at - runStart);
      runStart = at;
      ++owner;
    }
    at = end + 1;
  }
  to[owner] = lines.substr(runStart);
  return to;
}

// Steps 3 and 4's merge: the tagged lines of `runs`, each in tag order, as one stream in tag
// order, with their tags when `keepTags`. Lines of one tag all come from one run.
void mergeByTag(std::vector<std::string_view> runs, bool keepTags, output& out) {
  const size_t count = runs.size();
  std::vector<uint64_t> heads(count, UINT64_MAX);
  std::vector<std::string_view> rows(count), lines(count);
  auto advance = [&](size_t run) {
    if (runs[run].empty()) {
      heads[run] = UINT64_MAX;
      return;
    }
    size_t end = runs[run].find('\n');
    lines[run] = runs[run].substr(0, end);
    heads[run] = tagOf(lines[run], rows[run]);
    runs[run].remove_prefix(end + 1);
  };
  for (size_t run = 0; run < count; ++run) advance(run);
  for (;;) {
    size_t next = size_t(std::min_element(heads.begin(), heads.end()) - heads.begin());
    if (heads[next] == UINT64_MAX) return;
    out.write(keepTags ? lines[next] : rows[next]);
    out.put('\n');
    advance(next);
  }
}

// The lines that `write` writes, in a temporary file, mapped.
template <class Write>
tempFile::mapping linesWritten(const spillSettings& settings, const Write& write) {
  tempFile file(settings.tempDirectory);
  output sink(file.duplicate(), settings.blockBytes);
  write(sink);
  sink.close();
  return file.map();
}

// Step 3: the tagged result lines of every part's join, in tag order, and what keeps them.
struct taggedLines {
  tempFile::mapping file;
  std::string_view lines;
};
taggedLines joinParts(const std::vector<table>& lefts, const std::vector<table>& rights,
                      const spillSettings& settings) {
  std::vector<taggedLines> results;
  for (size_t part = 0; part < lefts.size(); ++part) {
    tempFile::mapping file = linesWritten(settings, [&](output& out) {
      spillChain(lefts[part], {&rights[part]}, settings).print(out, "temp");
    });
    std::string_view lines = file.bytes.substr(file.bytes.find('\n') + 1);
    results.push_back({std::move(file), lines});
  }
  if (results.size() == 1) return std::move(results[0]);
  std::vector<std::string_view> runs;
  for (const taggedLines& result : results) runs.push_back(result.lines);
  tempFile::mapping merged =
      linesWritten(settings, [&](output& out) { mergeByTag(runs, true, out); });
  std::string_view lines = merged.bytes;
  return {std::move(merged), lines};
}

}  // namespace

table joinByParts(const table& left, const table& right, bool rightShared, std::string_view input,
                  const ranks& world, const spillSettings& settings) {
  const sharing& among = settings.among;
  const chainShape shape(left, {&right});
  const uint64_t rightRows = rightShared ? world.total(right.rowCount()) : right.rowCount();
  const uint64_t rightBytes =
      rightShared ? world.total(right.rowStorage().textBytes()) : right.rowStorage().textBytes();
  const rankCut cut{shape, world.sharedSeed(), size_t(world.count()),
                    partsPerRank(shape, rightRows, rightBytes, world, settings)};
  std::vector<uint64_t> starts{0};
  for (uint64_t rows : world.gather(left.rowCount())) starts.push_back(starts.back() + rows);
  if (starts.back() > uint64_t(INT32_MAX)) throw limitError{size_t(starts.back())};

  std::vector<table> rights = rightParts(right, rightShared, input, cut, world, among);
  std::shared_ptr<received> tagged = sendRows(world, [&] {
    return cutRows(
        listRows(left.rowStorage(), among), cut.ranks,
        [&](std::string_view row) { return cut.ofLeft(row) / cut.parts; },
        rowForm{starts[size_t(world.rank())]}, among);
  });

  std::vector<col> taggedCols{tagColumn()};
  taggedCols.insert(taggedCols.end(), left.getCols().begin(), left.getCols().end());
  taggedLines joined;
  world.together([&] {
    auto partOf = [&](std::string_view line) {
      std::string_view row;
      tagOf(line, row);
      return cut.ofLeft(row) % cut.parts;
    };
    std::vector<table> lefts =
        partsOf(tableOfLines("", taggedCols, tagged, tagged->bytes(), tagged->bytes(), among),
                cut.parts, partOf, among);
    tagged.reset();
    joined = joinParts(lefts, rights, settings);
  });
  rights.clear();

  received back = exchangeBytes(world, byOwner(joined.lines, starts));
  joined = taggedLines{};
  table share("temp");
  world.together([&] {
    std::vector<std::string_view> runs;
    for (int rank = 0; rank < world.count(); ++rank) runs.push_back(back.of(rank));
    tempFile::mapping lines =
        linesWritten(settings, [&](output& out) { mergeByTag(runs, false, out); });
    share = tableOfLines("temp", shape.columns(), lines.owner, lines.bytes, lines.bytes, among);
  });
  return share;
}
