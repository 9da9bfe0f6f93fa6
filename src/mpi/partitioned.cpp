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
// 3. Each rank joins its tagged left rows with its right rows through the engine (within its
//    budget, spilling where it must). Each result line starts with its left row's tag and the
//    lines come in tag order, each left row with its partners in right-row order.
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
#include "runtime/parallel.h"
#include "spill/spill.h"
#include "spill/spilljoin.h"

namespace {

// How the rows are cut among the ranks: by their key's fingerprint under a seed that every
// rank shares, drawn afresh for each join, unlike the seeds with which a rank's own join
// through files cuts its part again.
struct rankCut {
  chainShape shape;
  keySeed seed;
  size_t count;

  size_t ofLeft(std::string_view row) const {
    return homeBucket(shape.baseFingerprint(row, seed), seed, count);
  }
  size_t ofRight(std::string_view row) const {
    return homeBucket(shape.rightFingerprint(row, seed), seed, count);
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

// Rows laid out for sending: each rank's text, end to end in rank order in one buffer, so that
// one exchange sends them from where they are.
struct cutText {
  std::unique_ptr<char[]> bytes;
  std::vector<std::string_view> to;
};

// One slice of rows being cut: the rank each row goes to, and the bytes it gives each rank.
struct slicedCut {
  std::vector<uint32_t> homes;
  std::vector<size_t> bytes;  // by rank; then where this slice writes for each rank
  uint64_t firstTag = 0;
};

// The bytes of `tag` and its comma.
size_t tagBytes(uint64_t tag) {
  char digits[24];
  return size_t(std::to_chars(digits, digits + sizeof digits, tag).ptr - digits) + 1;
}

// The buffer of every rank's text, each rank's from `slices` in order, where each slice's
// bytes for a rank become the offset at which it writes them.
cutText layOut(std::vector<slicedCut>& slices, size_t count) {
  std::vector<size_t> starts(count + 1, 0);
  size_t at = 0;
  for (size_t rank = 0; rank < count; ++rank) {
    starts[rank] = at;
    for (slicedCut& slice : slices) {
      size_t bytes = slice.bytes[rank];
      slice.bytes[rank] = at;
      at += bytes;
    }
  }
  starts[count] = at;
  cutText cut{std::make_unique_for_overwrite<char[]>(at), {}};
  for (size_t rank = 0; rank < count; ++rank)
    cut.to.emplace_back(cut.bytes.get() + starts[rank], starts[rank + 1] - starts[rank]);
  return cut;
}

// Steps 1 and 2: the rows of `rows`, each in the text for the rank that `home` names for it,
// after its tag when `tagFrom` is given (its position, counted from there). The rows are cut in
// consecutive slices among the threads of `among`: a first pass names each row's rank and
// counts what each slice gives each rank; each rank's text then holds the slices' rows in
// slice order, which is row order, and a second pass writes every row in its place.
template <class Home>
cutText cutRows(const table& rows, size_t count, const Home& home, std::optional<uint64_t> tagFrom,
                const sharing& among) {
  const rowList& list = rows.rowStorage();
  size_t textBytes = list.textBytes();
  std::vector<rowList::position> cuts =
      list.cuts(among.worth(textBytes) ? textBytes / (4 * among.threads) : SIZE_MAX);
  std::vector<slicedCut> slices(cuts.size() - 1);
  forEach(among, slices.size(), [&](size_t index) {
    slicedCut& slice = slices[index];
    slice.bytes.assign(count, 0);
    rowList::slice reader(list, cuts[index], cuts[index + 1]);
    for (std::string_view text; reader.next(text);) {
      slice.homes.push_back(uint32_t(home(text)));
      slice.bytes[slice.homes.back()] += text.size() + 1;
    }
  });
  uint64_t tag = tagFrom.value_or(0);
  for (slicedCut& slice : slices) {
    slice.firstTag = tag;
    tag += slice.homes.size();
  }
  if (tagFrom) {
    forEach(among, slices.size(), [&](size_t index) {
      slicedCut& slice = slices[index];
      uint64_t tagged = slice.firstTag;
      for (uint32_t to : slice.homes) slice.bytes[to] += tagBytes(tagged++);
    });
  }
  cutText cut = layOut(slices, count);
  forEach(among, slices.size(), [&](size_t index) {
    slicedCut& slice = slices[index];
    rowList::slice reader(list, cuts[index], cuts[index + 1]);
    uint64_t tagged = slice.firstTag;
    size_t row = 0;
    for (std::string_view text; reader.next(text); ++tagged, ++row) {
      size_t& end = slice.bytes[slice.homes[row]];
      char* line = cut.bytes.get() + end;
      if (tagFrom) {
        line = std::to_chars(line, line + 24, tagged).ptr;
        *line++ = ',';
      }
      line = std::copy(text.begin(), text.end(), line);
      *line++ = '\n';
      end = size_t(line - cut.bytes.get());
    }
  });
  return cut;
}

// Sends each rank's text of what `cut` lays out to its rank; gives what this rank receives.
// Collective.
template <class Cut>
std::shared_ptr<received> sendRows(const ranks& world, const Cut& cut) {
  cutText sending;
  world.together([&] { sending = cut(); });
  return std::make_shared<received>(exchangeBytes(world, sending.to));
}

// Step 2: this rank's part of the right rows. From a share of them (`shared`), every rank
// sends each row to the rank its key names, and receives its rows in rank order, which is
// the table's order; from the whole table, each rank copies the rows that name it.
// Collective.
table rightPart(const table& right, bool shared, const rankCut& cut, const ranks& world,
                const sharing& among) {
  table part("", right.getCols());
  if (!shared) {
    world.together([&] {
      rowList::reader rows(right.rowStorage());
      for (std::string_view text; rows.next(text);)
        if (cut.ofRight(text) == size_t(world.rank())) part.rowStorage().append(text);
    });
    return part;
  }
  std::shared_ptr<received> got = sendRows(world, [&] {
    return cutRows(
        right, cut.count, [&](std::string_view row) { return cut.ofRight(row); }, {}, among);
  });
  world.together(
      [&] { part = tableOfLines("", right.getCols(), got, got->bytes(), got->bytes(), among); });
  return part;
}

// Step 4's cut: the result lines (after their header) in one run per owner, where `starts`
// holds each rank's first tag and (last) the total.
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

// Step 4's merge: the runs from every rank, each in tag order, as one stream in tag order
// without the tags. Lines of one tag all come from the one rank that joined its left row.
void mergeByTag(const received& runs, size_t count, output& out) {
  std::vector<std::string_view> rest(count);
  for (size_t rank = 0; rank < count; ++rank) rest[rank] = runs.of(int(rank));
  std::vector<uint64_t> heads(count, UINT64_MAX);
  std::vector<std::string_view> rows(count);
  auto advance = [&](size_t rank) {
    if (rest[rank].empty()) {
      heads[rank] = UINT64_MAX;
      return;
    }
    size_t end = rest[rank].find('\n');
    heads[rank] = tagOf(rest[rank].substr(0, end), rows[rank]);
    rest[rank].remove_prefix(end + 1);
  };
  for (size_t rank = 0; rank < count; ++rank) advance(rank);
  for (;;) {
    size_t next = size_t(std::min_element(heads.begin(), heads.end()) - heads.begin());
    if (heads[next] == UINT64_MAX) return;
    out.write(rows[next]);
    out.put('\n');
    advance(next);
  }
}

// Lines written by `write` into a temporary file, as a table of `cols` named "temp".
template <class Write>
table tableWritten(const std::vector<col>& cols, const spillSettings& settings,
                   const Write& write) {
  tempFile file(settings.tempDirectory);
  output sink(file.duplicate(), settings.blockBytes);
  write(sink);
  sink.close();
  tempFile::mapping lines = file.map();
  return tableOfLines("temp", cols, lines.owner, lines.bytes, lines.bytes, settings.among);
}

}  // namespace

table joinByParts(const table& left, const table& right, bool rightShared, const ranks& world,
                  const spillSettings& settings) {
  const size_t count = size_t(world.count());
  const sharing& among = settings.among;
  const rankCut cut{chainShape(left, {&right}), world.sharedSeed(), count};
  std::vector<uint64_t> starts{0};
  for (uint64_t rows : world.gather(left.rowCount())) starts.push_back(starts.back() + rows);
  if (starts.back() > uint64_t(INT32_MAX)) throw limitError{size_t(starts.back())};

  table rightRows = rightPart(right, rightShared, cut, world, among);
  std::shared_ptr<received> tagged = sendRows(world, [&] {
    return cutRows(
        left, count, [&](std::string_view row) { return cut.ofLeft(row); },
        starts[size_t(world.rank())], among);
  });

  std::vector<col> taggedCols{tagColumn()};
  taggedCols.insert(taggedCols.end(), left.getCols().begin(), left.getCols().end());
  std::unique_ptr<tempFile> joined;
  tempFile::mapping results;
  world.together([&] {
    table leftRows = tableOfLines("", taggedCols, tagged, tagged->bytes(), tagged->bytes(), among);
    joined = std::make_unique<tempFile>(settings.tempDirectory);
    output sink(joined->duplicate(), settings.blockBytes);
    spillChain(leftRows, {&rightRows}, settings).print(sink, "temp");
    sink.close();
    results = joined->map();
  });
  tagged.reset();
  rightRows = table("");

  std::string_view lines = results.bytes.substr(results.bytes.find('\n') + 1);
  received back = exchangeBytes(world, byOwner(lines, starts));
  results = tempFile::mapping{};
  joined.reset();
  table share("temp");
  world.together([&] {
    share = tableWritten(cut.shape.columns(), settings,
                         [&](output& out) { mergeByTag(back, count, out); });
  });
  return share;
}
