// Row storage as segments of line-separated text. Appending a printed input line that follows
// the previous row's line directly, one "\n" or one "\r\n" later, only widens the last segment;
// any other row starts or widens an arena segment. Reading back finds each row's end with one
// search for the next line feed.
#include "model/rowlist.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

void rowList::attach(std::shared_ptr<const void> bytesOwner, std::string_view bytes) {
  owner = std::move(bytesOwner);
  source = bytes.data();
  sourceEnd = bytes.data() + bytes.size();
}

void rowList::appendPrintedLines(std::string_view lines, size_t count, bool crlf) {
  auto address = reinterpret_cast<uintptr_t>(lines.data());
  if (address < reinterpret_cast<uintptr_t>(source) ||
      address + lines.size() > reinterpret_cast<uintptr_t>(sourceEnd)) {
    const char* at = lines.data();
    const char* const stop = at + lines.size();
    for (size_t row = 0; row + 1 < count; ++row) {
      const char* feed = findByte(at, stop, '\n');
      append(std::string_view(at, size_t(feed - crlf - at)));
      at = feed + 1;
    }
    append(std::string_view(at, size_t(stop - at)));
    return;
  }
  size_t offset = size_t(lines.data() - source);
  rowTotal += count;
  kind inner = crlf ? kind::inputCrlf : kind::input;
  if (!segments.empty() && segments.back().where != kind::arena) {
    segment& last = segments.back();
    size_t end = last.offset + last.bytes;  // the previous row's line end starts here
    bool lf = offset == end + 1 && source[end] == '\n';
    bool crlfBetween = offset == end + 2 && source[end] == '\r' && source[end + 1] == '\n';
    kind between = crlfBetween ? kind::inputCrlf : kind::input;
    if ((lf || crlfBetween) && (last.rows == 1 || last.where == between) &&
        (count == 1 || inner == between)) {
      last.where = between;
      last.bytes = offset + lines.size() - last.offset;
      last.rows += count;
      return;
    }
  }
  segments.push_back(segment{inner, offset, lines.size(), count});
}

size_t rowList::textBytes() const {
  size_t bytes = 0;
  for (const segment& s : segments) bytes += s.bytes;
  return bytes;
}

void rowList::append(std::string_view text) {
  beginRow();
  add(text);
  endRow();
}

void rowList::appendRows(std::string_view lines, size_t count) {
  if (count == 0) return;
  size_t offset = arena.size();
  arena.append(lines);
  rowTotal += count;
  if (!segments.empty() && segments.back().where == kind::arena &&
      segments.back().offset + segments.back().bytes == offset) {
    segments.back().bytes += lines.size();
    segments.back().rows += count;
    return;
  }
  segments.push_back(segment{kind::arena, offset, lines.size(), count});
}

void rowList::endRow() {
  arena.push_back('\n');
  appendArenaRow(pending);
}

void rowList::appendArenaRow(size_t offset) {
  ++rowTotal;
  if (!segments.empty() && segments.back().where == kind::arena &&
      segments.back().offset + segments.back().bytes == offset) {
    segments.back().bytes = arena.size() - segments.back().offset;
    ++segments.back().rows;
    return;
  }
  segments.push_back(segment{kind::arena, offset, arena.size() - offset, 1});
}

std::string_view rowList::rowsInInput() const {
  size_t after = 0;  // where the previous segment's line end is
  for (const segment& s : segments) {
    if (s.where != kind::input || s.offset <= after) return {};
    size_t end = s.offset + s.bytes;
    if (end != size_t(sourceEnd - source) && source[end] != '\n') return {};
    after = end;
  }
  return segments.empty() ? std::string_view()
                          : std::string_view(source, size_t(sourceEnd - source));
}

void rowList::print(output& out) const {
  for (const segment& s : segments) {
    std::string_view bytes(base(s) + s.offset, s.bytes);
    if (s.where == kind::arena) {
      out.write(bytes);
    } else if (s.where == kind::input) {
      out.writeShared(bytes, owner);
      out.put('\n');
    } else {  // each "\r\n" between the rows becomes "\n"
      const char* at = bytes.data();
      const char* const stop = at + bytes.size();
      while (const char* feed =
                 static_cast<const char*>(std::memchr(at, '\n', size_t(stop - at)))) {
        out.write(std::string_view(at, size_t(feed - 1 - at)));
        out.put('\n');
        at = feed + 1;
      }
      out.write(std::string_view(at, size_t(stop - at)));
      out.put('\n');
    }
  }
}

namespace {

// The row that starts at `at` in a segment ending at `stop`, whose rows are one "\n" (or one
// "\r\n") apart; moves `at` past its line end, or to `stop` after the last row of an input
// segment, which has none.
std::string_view takeRow(const char*& at, const char* stop, bool crlf) {
  const char* start = at;
  const char* feed = findByte(at, stop, '\n');
  if (!feed) {
    at = stop;
    return std::string_view(start, size_t(stop - start));
  }
  at = feed + 1;
  return std::string_view(start, size_t(feed - crlf - start));
}

}  // namespace

bool rowList::reader::next(std::string_view& text) {
  while (left == 0) {
    if (segmentIndex == rows.segments.size()) return false;
    const segment& s = rows.segments[segmentIndex++];
    at = rows.base(s) + s.offset;
    stop = at + s.bytes;
    left = s.rows;
    crlf = s.where == kind::inputCrlf;
  }
  --left;
  text = takeRow(at, stop, crlf);
  return true;
}

rowList rowList::part(position begin, position finish) const {
  rowList rows;
  rows.attach(owner, std::string_view(source, size_t(sourceEnd - source)));
  slice walked(*this, begin, finish);
  for (std::string_view text; walked.next(text);) rows.appendPrinted(text);
  return rows;
}

std::vector<rowList::position> rowList::cuts(size_t spacing) const {
  spacing = std::max<size_t>(spacing, 1);
  std::vector<position> starts{position{0, 0}};
  size_t sinceCut = 0;  // bytes since the last cut, always below `spacing`
  for (size_t index = 0; index < segments.size(); ++index) {
    const segment& s = segments[index];
    const char* const begin = base(s) + s.offset;
    size_t offset = 0;
    while (s.bytes - offset + sinceCut > spacing) {
      // The first row that starts at or after the target: one past a line feed.
      size_t target = offset + (spacing - sinceCut);
      const char* feed = findByte(begin + target - 1, begin + s.bytes, '\n');
      if (!feed || size_t(feed + 1 - begin) == s.bytes) break;  // the segment's last row
      offset = size_t(feed + 1 - begin);
      starts.push_back(position{index, offset});
      sinceCut = 0;
    }
    sinceCut += s.bytes - offset;
    if (sinceCut >= spacing && index + 1 < segments.size()) {
      starts.push_back(position{index + 1, 0});
      sinceCut = 0;
    }
  }
  starts.push_back(position{segments.size(), 0});
  return starts;
}

bool rowList::slice::enter() {
  while (at == stop) {
    if (next_.segment > end.segment || (next_.segment == end.segment && next_.offset >= end.offset))
      return false;
    const segment& s = rows.segments[next_.segment];
    const char* begin = rows.base(s) + s.offset;
    at = begin + next_.offset;
    stop = begin + (next_.segment == end.segment ? end.offset : s.bytes);
    crlf = s.where == kind::inputCrlf;
    next_ = position{next_.segment + 1, 0};
  }
  return true;
}

bool rowList::slice::next(std::string_view& text) {
  if (!enter()) return false;
  text = takeRow(at, stop, crlf);
  return true;
}

bool rowList::slice::nextRun(std::string_view& run, bool& runCrlf) {
  if (!enter()) return false;
  run = std::string_view(at, size_t(stop - at));
  runCrlf = crlf;
  at = stop;
  return true;
}
