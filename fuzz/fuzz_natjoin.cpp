// Coverage-guided fuzz target for the whole tool. The first bytes of an input choose how the run
// shares its work (settings.h: the CPUs it may use, the least work worth sharing for the copy,
// the reading and the join, the reading chunk, a budget of 0 bytes, and now and then a table of
// more than a megabyte after the input, whose copy starts the output's writer thread); the rest
// is written as an input file and run through the tool's own run on files (query/filerun.h), so
// that reading, copying, declaring, joining and printing, on several threads into a real file,
// all see arbitrary bytes. The output file is then checked against properties that hold for
// every input:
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
#include "query/filerun.h"
#include "runtime/environment.h"
#include "scratch.h"
#include "settings.h"
#include "text/scanner.h"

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

// A table after the input, of at least `bytes` (settings.h): the copy of the input then starts
// the output's writer thread, and the result's blocks pass through its queue. Its rows have no
// values, so that the model reads it fast.
std::string leadIn(size_t bytes) {
  std::string table = "\n\nleadIn\n";
  std::string line(1000, '#');
  line += '\n';
  table.reserve(bytes + line.size());
  while (table.size() < bytes) table += line;
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string inPath = scratch::path("natjoin.in");
  static const std::string outPath = scratch::path("natjoin.out");
  if (size < fuzzSettings::fileRunBytes) return -1;
  const fuzzSettings::fileRun chosen = fuzzSettings::fileRunOf(data);
  std::string text(reinterpret_cast<const char*>(data) + fuzzSettings::fileRunBytes,
                   size - fuzzSettings::fileRunBytes);
  if (chosen.leadInBytes > 0) text += leadIn(chosen.leadInBytes);
  modelResult expected = model(text);
  // A legitimate but enormous result (a cross product of a table with itself, repeated) is
  // not run at all; keep such inputs out of the corpus.
  if (expected.tooBig) return fuzzSettings::skip("fuzz_natjoin");

  scratch::writeFile(inPath, text);
  static const runEnvironment process = runEnvironment::ofProcess();
  runEnvironment environment = process;
  environment.cpus = chosen.cpus;
  environment.memorySetting.reset();
  if (chosen.noBudget) environment.memorySetting = "0";
  int status = runOnFiles(inPath.c_str(), outPath.c_str(), environment, chosen.sharing);
  if (status != 0) fail("exit status is not 0", std::to_string(status));

  static std::string got;  // kept from run to run
  scratch::readFile(outPath, got);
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
