#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "model/col.h"
#include "model/row.h"

// The data-line scanner: reads one data line into one value per column, guided by the columns'
// kinds alone. It accepts every line; scanner.cpp explains how the fields are found.
//
// For each column it calls either sink.onInt(number) or sink.onString(before, after), where the
// string's text is `before` followed by `after` (an opening quote splits a field in two and is
// not part of either piece).
template <class Sink>
void scanDataLine(const col* cols, size_t count, std::string_view line, Sink& sink);

// The row of values that the scanner reads from `line` against `cols`: one value per column.
// The tool keeps rows printed and never needs their values; tests and the fuzzer read them back.
row scanRow(const std::vector<col>& cols, std::string_view line);

// The decimal conversion of an integer field's text: skips leading white space, takes one
// optional sign and the digits after it; no digit gives 0, and numbers beyond the 32-bit range
// saturate to its nearest end.
int32_t parseNumber(std::string_view text);

// True when `line` is already the printed form of the row it scans to: every integer written as
// the printer writes it, every string quoted, one comma between fields and nothing after the
// last. Such a line can be kept as the row's text unchanged.
bool isPrinted(const col* cols, size_t count, std::string_view line);

// The same test on the line that starts at `at`, whose end is not known yet: the end of the
// row when the bytes from `at` are a printed row (of at least one column) followed by "\n",
// "\r\n" or `stop`, else nullptr. Reading a data line this way costs one pass.
const char* printedRowEnd(const col* cols, size_t count, const char* at, const char* stop);

// The most lines that printedIntRowEnds confirms at once: a printed row and its line feed take
// at least two bytes.
inline constexpr size_t maxRowsInWindow = 32;

// Confirms, from one look at the sixty-four bytes from `at`, the printed rows of `count` integer
// columns among the lines that start at `at` and end within those bytes: writes the end of each
// (as printedRowEnd gives it) to `ends`, in line order, up to the first line it cannot confirm,
// and returns how many. A line it leaves unconfirmed may still be printed (its line feed lies
// further on): printedRowEnd decides it.
size_t printedIntRowEnds(size_t count, const char* at, const char* stop,
                         const char* (&ends)[maxRowsInWindow]);

// The start of the first empty line (nothing, or "\r", before its "\n") that starts in
// [at, limit), where `at` is the start of a line and the text ends at `stop`; nullptr when there
// is none. A table's data lines end at such a line, so this finds where they end without
// reading them, sixteen bytes at a time.
const char* findEmptyLine(const char* at, const char* limit, const char* stop);

template <class Sink>
void scanDataLine(const col* cols, size_t count, std::string_view line, Sink& sink) {
  const char* const begin = line.data();
  const char* const stop = begin + line.size();
  const char* scan = begin;
  for (size_t column = 0; column < count; ++column) {
    if (cols[column].isInt()) {
      // An integer field runs to the next comma, which it consumes; without one, to the end of
      // the line, and the scan position stays put.
      const char* comma = static_cast<const char*>(std::memchr(scan, ',', size_t(stop - scan)));
      const char* fieldEnd = comma ? comma : stop;
      sink.onInt(parseNumber(std::string_view(scan, size_t(fieldEnd - scan))));
      if (comma) scan = comma + 1;
    } else {
      // A string field runs to its second quote; neither quote is part of the text. Without a
      // closing quote it runs to the end of the line, and the scan position stays put.
      size_t rest = size_t(stop - scan);
      const char* open = static_cast<const char*>(std::memchr(scan, '\'', rest));
      if (!open) {
        sink.onString(std::string_view(scan, rest), std::string_view());
      } else {
        std::string_view before(scan, size_t(open - scan));
        const char* close =
            static_cast<const char*>(std::memchr(open + 1, '\'', size_t(stop - open - 1)));
        const char* textEnd = close ? close : stop;
        sink.onString(before, std::string_view(open + 1, size_t(textEnd - open - 1)));
        if (close) scan = close + 1;
      }
    }
    // One separating comma directly at the scan position is passed over.
    if (scan < stop && *scan == ',') ++scan;
  }
}
