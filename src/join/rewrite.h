#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "join/printedtext.h"

// A form of its own for the result rows, for a caller that writes the result in another format
// than natjoin's: each printed row is rewritten as it is assembled, on the thread that
// assembles it, so that the rewriting is shared among the threads that print and the rows
// still come out in order.
class rowRewriter {
 public:
  virtual ~rowRewriter() = default;
  // The most bytes `rewrite` writes for a printed row of `size` bytes.
  virtual size_t bound(size_t size) const = 0;
  // Writes the new form of the printed row `row` (without its line end) at `into` and returns
  // where it ends. The byte after `row` is its line feed, so that a scan for a line end needs
  // no bound, and the sixteen after that may be read (they mean nothing), so that a scan may
  // read sixteen bytes at a time. Called from several threads at once.
  virtual char* rewrite(std::string_view row, char* into) const = 0;

  // Whether a row's new form is the new forms of its parts, one after another, each written by
  // `rewriteValues` (then the line end); false unless the rewriter says so.
  virtual bool splits() const { return false; }
  // Writes the new form of `values`, the values of a part of a row (of the columns from `column`
  // on, commas between them, without the comma or line end after them), at `into`, and moves
  // `column` past them; returns where the new form ends. What `rewrite` may read past a row it
  // may read past the part; called only where `splits`.
  virtual char* rewriteValues(std::string_view, size_t&, char* into) const { return into; }

  // The bytes after a row's line feed that `rewrite` may read.
  static constexpr size_t readPast = 16;

  // The rows rewritten so far, brought up to date every few thousand rows and at the end.
  mutable std::atomic<uint64_t> rows{0};
};

// A sink of result rows (see resultrows.h) that rewrites each row into the sink `out`. Rows
// that open with one piece, the rows of a base row and each of its partners, may come as the
// piece (`startRows`) and then each partner's kept line (`commitAfter`): the piece's new form is
// then written once and copied into each row where the rewriter splits rows.
template <class Sink>
class rewritingSink {
 public:
  rewritingSink(Sink& sink, const rowRewriter& form) : out(sink), rewriter(form) {}
  rewritingSink(const rewritingSink&) = delete;
  rewritingSink& operator=(const rewritingSink&) = delete;
  ~rewritingSink() { countRows(); }

  char* reserve(size_t size) {
    if (room.size() < size + rowRewriter::readPast) room.resize(size + rowRewriter::readPast);
    return room.data();
  }
  void commit(char* past) {
    std::string_view row(room.data(), size_t(past - room.data()) - 1);  // without its line end
    out.commit(rewriter.rewrite(row, out.reserve(rewriter.bound(row.size()))));
    if (++uncounted == countEvery) countRows();
  }

  // Starts the rows that open with `piece` and a comma, when the rewriter splits rows: writes
  // the piece's new form once, for `commitAfter` to copy into each row. False, and nothing
  // started, when it does not split them or the piece is empty (no column, or one empty one).
  bool startRows(std::string_view piece) {
    if (!rewriter.splits() || piece.empty()) return false;
    char* at = reserve(piece.size() + 1);
    std::memcpy(at, piece.data(), piece.size());
    at[piece.size()] = '\n';
    pieceColumns = 0;
    pieceForm.resize(rewriter.bound(piece.size()));
    char* formStart = pieceForm.data();
    char* past = rewriter.rewriteValues({at, piece.size()}, pieceColumns, formStart);
    pieceForm.resize(size_t(past - formStart));
    return true;
  }
  // A row of the started piece, a comma and `keptLine`.
  void commitAfter(std::string_view keptLine) {
    char* line = reserve(keptLine.size() + 1);
    std::memcpy(line, keptLine.data(), keptLine.size());
    line[keptLine.size()] = '\n';
    size_t column = pieceColumns;
    char* at = out.reserve(pieceForm.size() + rewriter.bound(keptLine.size()) + 1);
    at = copyBytes(at, pieceForm.data(), pieceForm.size());
    at = rewriter.rewriteValues({line, keptLine.size()}, column, at);
    *at++ = '\n';
    out.commit(at);
    if (++uncounted == countEvery) countRows();
  }

 private:
  static constexpr size_t countEvery = 4096;

  void countRows() {
    rewriter.rows.fetch_add(uncounted, std::memory_order_relaxed);
    uncounted = 0;
  }

  Sink& out;
  const rowRewriter& rewriter;
  std::vector<char> room;
  size_t uncounted = 0;
  std::vector<char> pieceForm;  // the new form of the piece since `startRows`
  size_t pieceColumns = 0;      // the columns it holds
};
