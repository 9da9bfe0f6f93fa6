// Reading a table's data lines. A line already in printed form (text/scanner.h says which) is
// kept where it lies in the input, and a run of such lines with one kind of line end is taken
// as one piece; any other line is scanned and its values written out once in printed form. A
// long section is split at line starts into chunks that several threads read at once, and the
// chunks are appended in order, so the rows are those one thread would read.
#include "text/datalines.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "text/scanner.h"

namespace {

// Writes each scanned value of a data line straight into `text`, a row being built, in printed
// form. `text` is the row list's arena or a reading thread's buffer.
template <class Text>
struct printedForm {
  Text& text;
  bool first = true;
  void separate() {
    if (!first) text.add(',');
    first = false;
  }
  void onInt(int32_t number) {
    separate();
    char digits[12];
    text.add(
        std::string_view(digits, size_t(std::to_chars(digits, digits + 12, number).ptr - digits)));
  }
  void onString(std::string_view before, std::string_view after) {
    separate();
    text.add('\'');
    text.add(before);
    text.add(after);
    text.add('\'');
  }
};

}  // namespace

void appendScannedLine(const std::vector<col>& cols, rowList& rows, std::string_view line) {
  rows.beginRow();
  printedForm<rowList> writer{rows};
  scanDataLine(cols.data(), cols.size(), line, writer);
  rows.endRow();
}

namespace {

// readLines (below) for a table of integer columns only (`allInt`) or for another: chosen once
// for the table, so that the other tables' loop holds no test of a window.
template <bool allInt, class Sink>
const char* readLinesOf(const std::vector<col>& cols, const char* at, const char* until,
                        const char* stop, Sink& sink, bool& atEmptyLine) {
  const char* runStart = at;
  const char* runEnd = at;
  size_t runRows = 0;
  bool runCrlf = false, lastCrlf = false;
  auto endRun = [&] {
    if (runRows > 0)
      sink.printedLines(std::string_view(runStart, size_t(runEnd - runStart)), runRows, runCrlf);
    runRows = 0;
  };
  // Takes the printed row from `at` to `rowEnd` into the run.
  auto takeRow = [&](const char* rowEnd) {
    // A run holds one kind of line end between its rows; the first two rows set it.
    if (runRows == 0) {
      runStart = at;
      runCrlf = false;
    } else if (runRows == 1) {
      runCrlf = lastCrlf;
    } else if (lastCrlf != runCrlf) {
      endRun();
      runStart = at;
      runCrlf = false;
    }
    ++runRows;
    runEnd = rowEnd;
    lastCrlf = rowEnd < stop && *rowEnd == '\r';
    at = rowEnd == stop ? stop : rowEnd + (lastCrlf ? 2 : 1);
  };
  atEmptyLine = false;
  while (at < until) {
    if (*at == '\n' || (*at == '\r' && at + 1 < stop && at[1] == '\n')) {
      atEmptyLine = true;
      break;
    }
    // Lines of integers are confirmed a window of them at a time where they can be.
    if constexpr (allInt) {
      const char* ends[maxRowsInWindow];
      if (size_t confirmed = printedIntRowEnds(cols.size(), at, stop, ends)) {
        for (size_t row = 0; row < confirmed && at < until; ++row) takeRow(ends[row]);
        continue;
      }
    }
    const char* rowEnd = printedRowEnd(cols.data(), cols.size(), at, stop);
    if (rowEnd) {
      takeRow(rowEnd);
      continue;
    }
    endRun();
    const char* feed = findByte(at, stop, '\n');
    const char* lineEnd = !feed ? stop : (feed > at && feed[-1] == '\r') ? feed - 1 : feed;
    sink.otherLine(std::string_view(at, size_t(lineEnd - at)));
    at = feed ? feed + 1 : stop;
  }
  endRun();
  return at;
}

// Reads the data lines that start in [at, until) of a text ending at `stop`, stopping early at
// an empty line. Consecutive printed lines whose line ends are all alike go to
// sink.printedLines(lines, count, crlf) together; every other line goes to sink.otherLine(line),
// without its line end. Gives where it stopped: a line start at or after `until`, the empty
// line's start (and sets `atEmptyLine`), or `stop`.
template <class Sink>
const char* readLines(const std::vector<col>& cols, const char* at, const char* until,
                      const char* stop, Sink& sink, bool& atEmptyLine) {
  bool allInt = true;
  for (const col& column : cols) allInt = allInt && column.isInt();
  return allInt ? readLinesOf<true>(cols, at, until, stop, sink, atEmptyLine)
                : readLinesOf<false>(cols, at, until, stop, sink, atEmptyLine);
}

// Appends each row to a table's row list as soon as it is read.
struct rowsSink {
  rowList& rows;
  const std::vector<col>& cols;
  void printedLines(std::string_view lines, size_t count, bool crlf) {
    rows.appendPrintedLines(lines, count, crlf);
  }
  void otherLine(std::string_view line) { appendScannedLine(cols, rows, line); }
};

// The rows of one chunk of lines, in line order, kept until the chunks before it are appended:
// runs of printed lines as places in the text, other lines' printed forms in a buffer of the
// chunk's own, each followed by a line feed.
struct chunkRows {
  struct piece {
    size_t count;
    bool scanned;  // rows at `offset` in `scanned`, else printed lines at `lines`
    bool crlf;     // between printed lines
    const char* lines;
    size_t offset;
    size_t bytes;
  };
  size_t index = 0;
  std::vector<piece> pieces;
  std::string scanned;
  const char* stoppedAt = nullptr;
  bool atEmptyLine = false;

  void add(std::string_view bytes) { scanned.append(bytes); }
  void add(char byte) { scanned.push_back(byte); }
};

// Keeps a chunk's rows until it is the chunk's turn to be appended.
struct chunkSink {
  chunkRows& chunk;
  const std::vector<col>& cols;
  void printedLines(std::string_view lines, size_t count, bool crlf) {
    chunk.pieces.push_back({count, false, crlf, lines.data(), 0, lines.size()});
  }
  void otherLine(std::string_view line) {
    size_t offset = chunk.scanned.size();
    printedForm<chunkRows> writer{chunk};
    scanDataLine(cols.data(), cols.size(), line, writer);
    chunk.scanned.push_back('\n');
    if (!chunk.pieces.empty() && chunk.pieces.back().scanned) {
      ++chunk.pieces.back().count;
      chunk.pieces.back().bytes = chunk.scanned.size() - chunk.pieces.back().offset;
    } else {
      chunk.pieces.push_back({1, true, false, nullptr, offset, chunk.scanned.size() - offset});
    }
  }
};

// Appends a chunk's rows, then lets go of its buffer, so that scanned rows are not held twice
// for longer than one chunk.
void appendChunk(rowList& rows, chunkRows& chunk) {
  for (const chunkRows::piece& piece : chunk.pieces) {
    if (!piece.scanned) {
      rows.appendPrintedLines(std::string_view(piece.lines, piece.bytes), piece.count, piece.crlf);
      continue;
    }
    rows.appendRows(std::string_view(chunk.scanned.data() + piece.offset, piece.bytes),
                    piece.count);
  }
  std::string().swap(chunk.scanned);
}

// Reads the lines of a long section on several threads. Chunk k is the lines that start in
// bytes [k * chunkBytes, (k + 1) * chunkBytes) of the text; threads take chunks in order, and
// none is taken past a chunk that met an empty line, since the section ends there. The chunks
// are appended in order once every thread is done: row order, and the runs that span chunk
// borders, come out as one thread reading them all would make them.
size_t readInParallel(const std::vector<col>& cols, rowList& rows, std::string_view text,
                      const readPlan& plan) {
  const char* const begin = text.data();
  const char* const stop = begin + text.size();
  const size_t chunkBytes = plan.chunkBytes > 0 ? plan.chunkBytes : 1;
  const size_t threads = plan.among.threads > 0 ? plan.among.threads : 1;
  sharing among = plan.among;
  among.threads = threads;
  const size_t chunkCount = text.size() / chunkBytes + (text.size() % chunkBytes != 0);
  std::atomic<size_t> nextChunk{0};
  // The first chunk known to meet an empty line; no later one is worth reading.
  std::atomic<size_t> endingChunk{SIZE_MAX};
  // Each worker's chunks, in the order it read them, which is the order of the text.
  std::vector<std::vector<chunkRows>> done(threads);

  shareWork(among, [&](size_t worker) {
    for (;;) {
      size_t index = nextChunk.fetch_add(1);
      if (index >= chunkCount || index > endingChunk.load()) return;
      const char* from = begin + index * chunkBytes;
      const char* until = from + std::min(chunkBytes, size_t(stop - from));
      if (index > 0) {
        // The chunk's first line starts after the first line feed from the byte before it.
        const char* feed = findByte(from - 1, until - 1, '\n');
        from = feed ? feed + 1 : until;
      }
      chunkRows& chunk = done[worker].emplace_back();
      chunk.index = index;
      chunkSink sink{chunk, cols};
      chunk.stoppedAt =
          from < until ? readLines(cols, from, until, stop, sink, chunk.atEmptyLine) : until;
      if (chunk.atEmptyLine) {
        size_t known = endingChunk.load();
        while (index < known && !endingChunk.compare_exchange_weak(known, index)) {
        }
      }
    }
  });

  size_t copies = 0;
  for (const std::vector<chunkRows>& chunks : done)
    for (const chunkRows& chunk : chunks)
      copies += chunk.index <= endingChunk.load() ? chunk.scanned.size() : 0;
  rows.reserveCopies(copies);
  std::vector<size_t> next(threads, 0);
  const char* end = stop;
  for (size_t index = 0;; ++index) {
    chunkRows* chunk = nullptr;
    for (size_t worker = 0; worker < threads && !chunk; ++worker)
      if (next[worker] < done[worker].size() && done[worker][next[worker]].index == index)
        chunk = &done[worker][next[worker]++];
    if (!chunk) break;  // past the text's last chunk
    appendChunk(rows, *chunk);
    if (chunk->atEmptyLine) {
      end = chunk->stoppedAt;
      break;
    }
  }
  return size_t(end - begin);
}

}  // namespace

size_t addDataLines(table& into, std::string_view text, const readPlan& plan) {
  const std::vector<col>& cols = into.getCols();
  rowList& rows = into.rowStorage();
  const char* const begin = text.data();
  const char* const stop = begin + text.size();
  // Finding where the lines end is much cheaper than reading them, so only a section known to
  // be long enough to repay the threads is shared.
  bool shared =
      text.size() >= plan.among.minWork && !findEmptyLine(begin, begin + plan.among.minWork, stop);
  if (shared && text.size() >= readPlan::worthWidening) {
    readPlan wide = plan;  // a long section keeps every thread of the team busy
    wide.among = plan.among.widened();
    return readInParallel(cols, rows, text, wide);
  }
  if (shared) return readInParallel(cols, rows, text, plan);
  rowsSink sink{rows, cols};
  bool atEmptyLine;
  return size_t(readLines(cols, begin, stop, stop, sink, atEmptyLine) - begin);
}
