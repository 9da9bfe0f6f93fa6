#pragma once
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "model/rowlist.h"
#include "runtime/parallel.h"

// Rows cut among destinations (ranks, or the parts of a rank's join) by a function of each
// row, laid out for sending or joining: every destination's rows end to end in destination
// order, in one buffer, each destination's in row order.

// How a row is laid out: as its text and a line feed, after its tag when `tagFrom` is given
// (its position among the rows, counted from there); or, where `input` is given, as the offset
// of its text in the input that every rank maps (a uint64_t, each rank reading the same bytes
// of one machine's memory).
struct rowForm {
  std::optional<uint64_t> tagFrom;
  const char* input = nullptr;
};

// The destinations' rows in one buffer, which starts with a line feed: so that no row starts at
// its beginning, and the engine indexes rows in place there.
struct cutText {
  std::shared_ptr<char[]> bytes;
  std::string_view whole;            // the buffer
  std::vector<std::string_view> to;  // by destination
};

// One slice of rows being cut: the destination of each row, and the bytes it gives each.
struct slicedCut {
  std::vector<uint32_t> homes;
  std::vector<size_t> bytes;  // by destination; then where this slice writes for each
  uint64_t firstTag = 0;
};

// The buffer of every destination's rows, each one's from `slices` in order, where each
// slice's bytes for a destination become the offset at which it writes them.
cutText layOut(std::vector<slicedCut>& slices, size_t count);

// The rows of a list, in consecutive slices of about equal bytes for the threads of `among`.
struct listRows {
  listRows(const rowList& rows, const sharing& among);
  size_t slices() const { return cuts.size() - 1; }
  template <class Each>
  void each(size_t slice, const Each& row) const {
    rowList::slice reader(list, cuts[slice], cuts[slice + 1]);
    for (std::string_view text; reader.next(text);) row(text);
  }

  const rowList& list;
  std::vector<rowList::position> cuts;
};

// The rows whose offsets in `input` `positions` holds (rowForm), each the line there, in
// consecutive slices for the threads of `among`.
struct inputRows {
  inputRows(std::string_view positions, std::string_view input, const sharing& among);
  size_t slices() const { return sliceCount; }
  template <class Each>
  void each(size_t slice, const Each& row) const {
    const size_t end = firstRow(slice + 1);
    for (size_t at = firstRow(slice); at < end; ++at) {
      uint64_t offset = 0;
      std::memcpy(&offset, positions.data() + at * sizeof offset, sizeof offset);
      std::string_view rest = input.substr(offset);
      row(rest.substr(0, rest.find('\n')));
    }
  }

  std::string_view positions, input;
  size_t rows, sliceCount;

 private:
  size_t firstRow(size_t slice) const { return rows * slice / sliceCount; }
};

// The rows of `rows` (listRows, inputRows), each laid out in the form `form` gives for the
// destination of `count` that `home` names for it. A first pass over the slices, shared among
// the threads of `among`, names each row's destination and counts what each slice gives each;
// each destination's rows then hold the slices' rows in slice order, which is row order, and
// a second pass writes every row in its place.
template <class Rows, class Home>
cutText cutRows(const Rows& rows, size_t count, const Home& home, const rowForm& form,
                const sharing& among) {
  std::vector<slicedCut> slices(rows.slices());
  forEach(among, slices.size(), [&](size_t index) {
    slicedCut& slice = slices[index];
    slice.bytes.assign(count, 0);
    rows.each(index, [&](std::string_view text) {
      slice.homes.push_back(uint32_t(home(text)));
      slice.bytes[slice.homes.back()] += form.input ? sizeof(uint64_t) : text.size() + 1;
    });
  });
  uint64_t tag = form.tagFrom.value_or(0);
  for (slicedCut& slice : slices) {
    slice.firstTag = tag;
    tag += slice.homes.size();
  }
  if (form.tagFrom) {
    forEach(among, slices.size(), [&](size_t index) {
      slicedCut& slice = slices[index];
      uint64_t tagged = slice.firstTag;
      char digits[24];
      for (uint32_t to : slice.homes)
        slice.bytes[to] += size_t(std::to_chars(digits, digits + 24, tagged++).ptr - digits) + 1;
    });
  }
  cutText cut = layOut(slices, count);
  forEach(among, slices.size(), [&](size_t index) {
    slicedCut& slice = slices[index];
    uint64_t tagged = slice.firstTag;
    size_t row = 0;
    rows.each(index, [&](std::string_view text) {
      size_t& end = slice.bytes[slice.homes[row++]];
      char* line = cut.bytes.get() + end;
      if (form.input) {
        const uint64_t at = uint64_t(text.data() - form.input);
        std::memcpy(line, &at, sizeof at);
        end += sizeof at;
        return;
      }
      if (form.tagFrom) {
        line = std::to_chars(line, line + 24, tagged++).ptr;
        *line++ = ',';
      }
      line = std::copy(text.begin(), text.end(), line);
      *line++ = '\n';
      end = size_t(line - cut.bytes.get());
    });
  });
  return cut;
}
