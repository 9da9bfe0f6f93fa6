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
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// ---- Running the tool ------------------------------------------------------------------------

// The input and output files of one run, named by the process id (each forked fuzzing process
// has its own) and removed after every run. They go into $NATJOIN_FUZZ_SCRATCH when it is set
// (run.sh removes that directory, with what killed processes left there), else into /dev/shm.
struct scratch {
  std::string input, output;
  scratch() {
    struct stat info;
    const char* chosen = std::getenv("NATJOIN_FUZZ_SCRATCH");
    std::string base = chosen                                                  ? chosen
                       : stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm"
                                                                               : "/tmp";
    base += "/natjoin-fuzz-" + std::to_string(getpid());
    input = base + ".in";
    output = base + ".out";
  }
  void clear() const {
    unlink(input.c_str());
    unlink(output.c_str());
  }
};

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) fail("cannot write the input file");
  for (size_t done = 0; done < size;) {
    ssize_t wrote = write(fd, data + done, size - done);
    if (wrote <= 0) fail("cannot write the input file");
    done += size_t(wrote);
  }
  close(fd);
}

std::string readFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("the output file is missing");
  char block[65536];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) text.append(block, size_t(got));
  close(fd);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static scratch files;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  modelResult expected = model(input);
  // A legitimate but enormous result (a cross product of a table with itself, repeated) is
  // not run at all; keep such inputs out of the corpus.
  if (expected.tooBig) return -1;

  writeFile(files.input, data, size);
  char program[] = "natjoin";
  std::vector<char> inPath(files.input.begin(), files.input.end()),
      outPath(files.output.begin(), files.output.end());
  inPath.push_back('\0');
  outPath.push_back('\0');
  char* argv[] = {program, inPath.data(), outPath.data(), nullptr};
  int status = natjoinMain(3, argv);
  if (status != 0) fail("exit status is not 0", std::to_string(status));

  std::string got = readFile(files.output);
  files.clear();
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
