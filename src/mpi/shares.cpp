// The ranks' shares. Input lines, and the base table's data lines, are cut at byte offsets a
// `count`th of the text apart, each moved on to the next line start, so every line belongs to
// one rank. Base rows are cut at the row starts that rowList::cuts finds, many per rank so that
// the shares come out about even; a table without columns has rows of no text, which are
// shared out by number instead.
#include "mpi/shares.h"

#include <algorithm>
#include <cstdint>

#include "io/input.h"

size_t lineStartFrom(std::string_view text, size_t offset) {
  if (offset == 0 || offset >= text.size()) return std::min(offset, text.size());
  size_t feed = text.find('\n', offset - 1);
  return feed == std::string_view::npos ? text.size() : feed + 1;
}

namespace {

size_t shareBound(size_t total, int rank, int count) {
  return size_t(uint64_t(total) * uint64_t(rank) / uint64_t(count));
}

// The first line start at or after `offset` of `sections` taken end to end; each section
// starts at a line start.
size_t lineStartFrom(const std::vector<std::string_view>& sections, size_t offset) {
  size_t start = 0;
  for (std::string_view section : sections) {
    if (offset < start + section.size()) return start + ::lineStartFrom(section, offset - start);
    start += section.size();
  }
  return start;
}

}  // namespace

std::vector<std::string_view> linesOf(const std::vector<std::string_view>& sections, int rank,
                                      int count) {
  size_t total = 0;
  for (std::string_view section : sections) total += section.size();
  size_t begin = lineStartFrom(sections, shareBound(total, rank, count));
  size_t end = lineStartFrom(sections, shareBound(total, rank + 1, count));
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (std::string_view section : sections) {
    size_t from = std::clamp(begin, start, start + section.size()) - start;
    size_t to = std::clamp(end, start, start + section.size()) - start;
    pieces.push_back(section.substr(from, to - from));
    start += section.size();
  }
  return pieces;
}

std::vector<std::string_view> copyOf(std::string_view text, int rank, int count,
                                     const sharing& among) {
  size_t begin = lineStartFrom(text, shareBound(text.size(), rank, count));
  size_t end = lineStartFrom(text, shareBound(text.size(), rank + 1, count));
  std::vector<std::string_view> pieces = lineRuns(text.substr(begin, end - begin), among);
  if (rank + 1 == count && (text.empty() || text.back() != '\n')) pieces.push_back("\n");
  return pieces;
}

table rowsOf(const table& base, int rank, int count) {
  table share(base.nameView(), base.getCols());
  const rowList& rows = base.rowStorage();
  if (base.getCols().empty()) {
    size_t begin = shareBound(rows.size(), rank, count);
    size_t end = shareBound(rows.size(), rank + 1, count);
    for (size_t row = begin; row < end; ++row) share.rowStorage().append("");
    return share;
  }
  if (rows.empty()) return share;
  // Sixteen cuts a rank at least: the shares then differ by a sixteenth of one at most.
  std::vector<rowList::position> cuts = rows.cuts(rows.textBytes() / (16 * size_t(count)));
  size_t slices = cuts.size() - 1;
  share.rowStorage() =
      rows.part(cuts[shareBound(slices, rank, count)], cuts[shareBound(slices, rank + 1, count)]);
  return share;
}
