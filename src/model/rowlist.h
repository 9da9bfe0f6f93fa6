#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/output.h"

// The rows of a table, each held as its printed text ("1,'ann',10", without the line end). A
// row's text never holds a line feed, since it comes from one line, so rows are stored as runs
// of lines: a segment is a stretch of bytes holding consecutive rows one line end apart. Rows
// that came in already printed stay where they are in the input, which the list keeps alive
// and nobody changes, so a table of consecutive printed lines costs one segment however many
// rows it has. Every other row is written, with a line feed after it, into the list's own arena.
// Sharing the unchanging input is invisible: copying a list copies its arena, and appending to
// one list never shows in another.
//
// Rows are read in order through a `reader`; a table is only ever walked front to back.
class rowList {
 public:
  rowList() = default;

  size_t size() const { return rowTotal; }
  // The bytes of all rows' texts and the line ends between them: an upper bound of any text
  // made of pieces of the rows.
  size_t textBytes() const;
  bool empty() const { return rowTotal == 0; }

  // Lets later rows point into `bytes`, which `owner` keeps alive and which nobody changes.
  void attach(std::shared_ptr<const void> owner, std::string_view bytes);
  // Appends a row whose text is `text`, already in printed form: kept in place when it lies in
  // the attached bytes, copied otherwise.
  void appendPrinted(std::string_view text) { appendPrintedLines(text, 1, false); }
  // Appends `count` rows in printed form given as consecutive lines, one "\n" apart, or one
  // "\r\n" apart when `crlf`; `lines` runs from the first row's start to the last row's end.
  void appendPrintedLines(std::string_view lines, size_t count, bool crlf);
  // Appends a row whose text is a copy of `text`.
  void append(std::string_view text);
  // Appends `count` rows given as their texts, each followed by a line feed, copied at once.
  void appendRows(std::string_view lines, size_t count);
  // Makes room for `bytes` more bytes of copied rows, so that appending them moves nothing.
  void reserveCopies(size_t bytes) { arena.reserve(arena.size() + bytes); }
  // Builds a row's text piece by piece in the arena: beginRow, any number of add, endRow.
  void beginRow() { pending = arena.size(); }
  void add(std::string_view piece) { arena.append(piece); }
  void add(char byte) { arena.push_back(byte); }
  void endRow();
  // Lends room for a row of up to `size` bytes, its line feed included, at the end of the
  // arena; commitRow(past) then appends the row written up to `past`, which ends with its line
  // feed. Lets a caller assemble a row in place.
  char* reserveRow(size_t size) {
    pending = arena.size();
    arena.resize(pending + size);
    return arena.data() + pending;
  }
  void commitRow(char* past) {
    arena.resize(size_t(past - arena.data()));
    appendArenaRow(pending);
  }

  // The attached input, when every row is a line of it that ends in "\n" (or at its end) and
  // the rows come in the input's order: then a row is found again by its offset there alone,
  // offsets grow with row order and none is 0. Empty when some row lies elsewhere.
  std::string_view rowsInInput() const;

  // Writes every row followed by a line feed, in as few pieces as the segments allow.
  void print(output& out) const;

  // Walks the rows in order.
  class reader {
   public:
    explicit reader(const rowList& list) : rows(list) {}
    // Sets `text` to the next row's text; false after the last row.
    bool next(std::string_view& text);

   private:
    const rowList& rows;
    size_t segmentIndex = 0;
    const char* at = nullptr;
    const char* stop = nullptr;
    size_t left = 0;  // rows left in the current segment
    bool crlf = false;
  };

  // Where a row starts: a segment and an offset in its bytes; {segment count, 0} is the end.
  struct position {
    size_t segment = 0;
    size_t offset = 0;
  };
  // Row starts about `spacing` bytes of text apart, from the first row's to the end, for
  // sharing the rows out in consecutive slices. Every row's text must be non-empty (rows of a
  // table with at least one column are), since slices find rows by their line ends alone.
  std::vector<position> cuts(size_t spacing) const;
  // Walks the rows from one cut to the next, in order.
  class slice {
   public:
    slice(const rowList& list, position begin, position finish)
        : rows(list), next_(begin), end(finish) {}
    bool next(std::string_view& text);
    // The rows left of the segment being walked, or else of the next one, as one piece: rows
    // one "\n" apart (one "\r\n" where `crlf` is set), the last one's line end included only
    // where the slice ends inside the segment. False after the last row; `next` goes on after
    // the piece.
    bool nextRun(std::string_view& run, bool& crlf);

   private:
    // Moves to the next segment that holds rows of the slice, where the current one is done;
    // false when none is left.
    bool enter();

    const rowList& rows;
    position next_;  // where the segment after the current one starts
    position end;
    const char* at = nullptr;
    const char* stop = nullptr;
    bool crlf = false;
  };

  // The rows from cut `begin` up to cut `finish` as a list of their own: rows that lie in the
  // attached bytes stay there, shared, and the others are copied.
  rowList part(position begin, position finish) const;

 private:
  enum class kind : uint8_t { input, inputCrlf, arena };
  struct segment {
    kind where;
    size_t offset;  // of its first byte, in the input or the arena
    size_t bytes;   // input: up to the end of its last row; arena: including the last line feed
    size_t rows;
  };
  const char* base(const segment& s) const {
    return s.where == kind::arena ? arena.data() : source;
  }
  void appendArenaRow(size_t offset);

  std::shared_ptr<const void> owner;
  const char* source = nullptr;
  const char* sourceEnd = nullptr;
  std::string arena;
  size_t pending = 0;  // where the row being built began
  std::vector<segment> segments;
  size_t rowTotal = 0;
};
