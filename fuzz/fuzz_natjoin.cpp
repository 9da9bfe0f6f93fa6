// Coverage-guided fuzz target for the whole tool. Each input is written as an input file and run
// through the real driver (src/app/main.cpp, compiled with its entry function renamed natjoinMain),
// so reading, copying, declaring, joining and printing all see arbitrary bytes. The output file
// is then checked against properties that hold for every input:
//   - the run ends with status 0;
//   - the output starts with the input's lines copied exactly ("\n" ends a line, a "\r" directly
//     before it belongs to the line end, a last line without "\n" counts, a lone "\r" at the very
//     end stays), followed by one empty line and a header line beginning with "result(";
//   - the header line and the row lines equal what an independent model computes: its own line
//     splitter, header reader and data-line scanner, and the tests' nested-loop reference join
//     (input_model.h; skipped, except for the header, when that model would cost too much);
//   - every row line, read again with the tool's scanner against the result's columns and printed
//     again, gives the same line: the printed form is a fixed point.
// A failed property aborts, so libFuzzer keeps the input as a crash.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_model.h"
#include "io/output.h"
#include "model/row.h"
#include "scratch.h"
#include "settings.h"
#include "text/scanner.h"

int natjoinMain(int argc, char** argv);

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "natjoin fuzz property failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", int(detail.size()), detail.data());
  std::abort();
}

// The independent model of the output (input_model.h).
using inputModel::model;
using inputModel::modelResult;
using reference::column;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string inPath = scratch::path("natjoin.in");
  static const std::string outPath = scratch::path("natjoin.out");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  modelResult expected = model(input);
  // A legitimate but enormous result (a cross product of a table with itself, repeated) is
  // not run at all; keep such inputs out of the corpus.
  if (expected.tooBig) return fuzzSettings::skip("fuzz_natjoin");

  scratch::writeFile(inPath, input);
  char program[] = "natjoin";
  std::string inArgument = inPath, outArgument = outPath;
  char* argv[] = {program, inArgument.data(), outArgument.data(), nullptr};
  int status = natjoinMain(3, argv);
  if (status != 0) fail("exit status is not 0", std::to_string(status));

  std::string got = scratch::readFile(outPath);
  unlink(inPath.c_str());
  unlink(outPath.c_str());
  std::string_view rest(got);
  if (rest.substr(0, expected.copy.size()) != expected.copy) fail("the copy of the input differs");
  rest.remove_prefix(expected.copy.size());
  if (rest.substr(0, 1) != "\n") fail("no empty line after the copy");
  rest.remove_prefix(1);
  if (rest.substr(0, 7) != "result(") fail("no result header line", rest.substr(0, 80));
  size_t headerEnd = rest.find('\n');
  if (headerEnd == std::string_view::npos) fail("the header line has no line end");
  if (rest.substr(0, headerEnd + 1) != expected.header)
    fail("the header line differs", rest.substr(0, headerEnd));
  rest.remove_prefix(headerEnd + 1);
  if (!rest.empty() && rest.back() != '\n') fail("the last row line has no line end");

  if (expected.rowsKnown) {
    size_t rowLines = 0;
    for (char byte : rest) rowLines += byte == '\n';
    if (rowLines != expected.rowCount)
      fail("wrong number of row lines",
           std::to_string(rowLines) + " instead of " + std::to_string(expected.rowCount));
    if (rest != expected.rows) fail("the row lines differ from the nested-loop model");
  }

  // Printed form is a fixed point under the tool's own scanner and printer: all row lines, read
  // again against the result's columns and printed again, give the same bytes.
  std::vector<col> cols;
  for (const column& c : expected.cols) cols.emplace_back(c.name, c.type);
  output again;
  for (size_t at = 0; at < rest.size();) {
    size_t feed = rest.find('\n', at);
    scanRow(cols, rest.substr(at, feed - at)).print(again);
    at = feed + 1;
  }
  if (again.str() != rest) fail("the row lines do not read back to themselves");
  return 0;
}
