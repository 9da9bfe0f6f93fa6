#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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

  // The bytes after a row's line feed that `rewrite` may read.
  static constexpr size_t readPast = 16;

  // The rows rewritten so far, brought up to date every few thousand rows and at the end.
  mutable std::atomic<uint64_t> rows{0};
};

// A sink of result rows (see resultrows.h) that rewrites each row into the sink `out`.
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
};
