// Coverage-guided fuzz target for the whole tool. Each input is written as an input file and run
// through the real driver (src/main.cpp, compiled with its entry function renamed natjoinMain),
// so reading, copying, declaring, joining and printing all see arbitrary bytes. The output file
// is then checked against properties that hold for every input:
//   - the run ends with status 0;
//   - the output starts with the input's lines copied exactly ("\n" ends a line, a "\r" directly
//     before it belongs to the line end, a last line without "\n" counts, a lone "\r" at the very
//     end stays), followed by one empty line and a header line beginning with "result(";
//   - the header line and the row lines equal what an independent model computes: its own line
//     splitter, header reader, data-line scanner and a plain nested-loop join (skipped, except for
//     the header, when that model would cost too much);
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

#include "output.h"
#include "row.h"

int natjoinMain(int argc, char** argv);

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "natjoin fuzz property failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", int(detail.size()), detail.data());
  std::abort();
}

// ---- The independent model -------------------------------------------------------------------

struct value {
  bool isInt;
  int32_t number;
  std::string text;
};

struct column {
  std::string name;
  std::string type;
  bool isInt() const { return !type.empty() && type[0] == 'i'; }
};

struct relation {
  std::vector<column> cols;
  std::vector<std::vector<value>> rows;
};

// The input's lines, by the line-end rules.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, feed - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = feed + 1;
  }
  return lines;
}

std::vector<std::string> tokensOf(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  for (char byte : line) {
    if (byte == '(' || byte == ',' || byte == ')' || byte == ' ') {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current += byte;
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

int32_t numberOf(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::strchr(" \t\n\v\f\r", text[at]) && text[at] != '\0') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > (int64_t(1) << 32)) magnitude = int64_t(1) << 32;  // far enough to clamp
  }
  int64_t number = negative ? -magnitude : magnitude;
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return int32_t(number);
}

// The data-line scanner, character by character.
std::vector<value> scanLine(const std::vector<column>& cols, std::string_view line) {
  std::vector<value> values;
  size_t scan = 0;
  for (const column& c : cols) {
    std::string field;
    if (c.isInt()) {
      for (size_t at = scan; at < line.size(); ++at) {
        if (line[at] == ',') {
          scan = at + 1;
          break;
        }
        field += line[at];
      }
      values.push_back(value{true, numberOf(field), ""});
    } else {
      bool quoteSeen = false;
      for (size_t at = scan; at < line.size(); ++at) {
        if (line[at] == '\'') {
          if (quoteSeen) {
            scan = at + 1;
            break;
          }
          quoteSeen = true;
        } else {
          field += line[at];
        }
      }
      values.push_back(value{false, 0, field});
    }
    if (scan < line.size() && line[scan] == ',') ++scan;
  }
  return values;
}

bool agree(const value& left, const value& right) {
  if (left.isInt) return right.isInt && left.number == right.number;
  return left.text == (right.isInt ? std::string() : right.text);
}

// Limits of the work the model and the tool are given per input.
// Larger results are legitimate (a self-join squares the rows of a cross product, and doubles
// the columns of a table that repeats a column name) but too slow to judge.
constexpr double maxRows = 5'000;
constexpr double maxColumns = 4'096;
constexpr double maxCells = 200'000;  // rows times columns
constexpr double maxPairs = 500'000;

// The nested-loop join; the rows are left out unless `withRows`. Stops past maxRows rows.
relation joinModel(const relation& left, const relation& right, bool withRows) {
  relation result;
  std::vector<std::pair<size_t, size_t>> match;
  std::vector<bool> matched(right.cols.size(), false);
  for (size_t l = 0; l < left.cols.size(); ++l) {
    for (size_t r = 0; r < right.cols.size(); ++r) {
      if (left.cols[l].name == right.cols[r].name) {
        match.emplace_back(l, r);
        matched[r] = true;
        break;
      }
    }
  }
  result.cols = left.cols;
  for (size_t r = 0; r < right.cols.size(); ++r)
    if (!matched[r]) result.cols.push_back(right.cols[r]);
  if (!withRows) return result;
  for (const auto& leftRow : left.rows) {
    for (const auto& rightRow : right.rows) {
      bool all = true;
      for (auto [l, r] : match) {
        if (!agree(leftRow[l], rightRow[r])) {
          all = false;
          break;
        }
      }
      if (!all) continue;
      std::vector<value> joined = leftRow;
      for (size_t r = 0; r < rightRow.size(); ++r)
        if (!matched[r]) joined.push_back(rightRow[r]);
      result.rows.push_back(std::move(joined));
      if (double(result.rows.size()) > maxRows) return result;  // too many: not run at all
    }
  }
  return result;
}

struct modelResult {
  std::string copy;    // the copy of the input, with its line ends
  std::string header;  // the result's header line, with its line end
  std::vector<column> cols;
  bool rowsKnown = true;  // false when the model would cost too much
  std::string rows;       // the row lines, when known
  size_t rowCount = 0;
  double rowBound = 0;  // an upper bound on the rows of every step's result
  bool tooBig = false;  // some step's result is beyond the limits: not run
};

std::string printRow(const std::vector<value>& values) {
  std::string text;
  for (size_t at = 0; at < values.size(); ++at) {
    if (at > 0) text += ',';
    if (values[at].isInt)
      text += std::to_string(values[at].number);
    else
      text += "'" + values[at].text + "'";
  }
  return text + "\n";
}

modelResult model(std::string_view input) {
  modelResult out;
  std::vector<std::string_view> lines = splitLines(input);
  for (std::string_view line : lines) (out.copy += line) += '\n';
  if (lines.empty()) out.copy = "\n";

  std::vector<std::string> joinList = tokensOf(lines.empty() ? std::string_view() : lines[0]);
  if (!joinList.empty()) joinList.erase(joinList.begin());

  // Table 0 is the fallback table of undeclared names; catalog entries follow it.
  std::vector<std::string> names{""};
  std::vector<relation> tables(1);
  auto find = [&](const std::string& name) -> size_t {
    for (size_t at = 1; at < names.size(); ++at)
      if (names[at] == name) return at;
    return 0;
  };
  size_t current = 0;
  bool headerExpected = false;
  for (size_t at = 1; at < lines.size(); ++at) {
    std::string_view line = lines[at];
    if (line.empty()) {
      headerExpected = true;
    } else if (headerExpected) {
      headerExpected = false;
      std::vector<std::string> tokens = tokensOf(line);
      if (tokens.empty()) {
        current = 0;
        continue;
      }
      relation declared;
      for (size_t next = 1; next < tokens.size();) {
        column c{tokens[next++], ""};
        if (next < tokens.size()) {
          c.type = tokens[next++];
          if (c.type[0] == 'c' && next < tokens.size()) c.type += "(" + tokens[next++] + ")";
        }
        declared.cols.push_back(c);
      }
      names.push_back(tokens[0]);
      tables.push_back(declared);
      current = find(tokens[0]);
    } else {
      tables[current].rows.push_back(scanLine(tables[current].cols, line));
    }
  }

  size_t accumulator = joinList.empty() ? 0 : find(joinList[0]);
  // Rows are modelled while the nested loops stay within maxPairs; after that only a bound on
  // the rows of each step's result is kept. Tables other than the accumulator keep their rows
  // while the list is evaluated.
  double rows = double(tables[accumulator].rows.size()), pairsLeft = maxPairs;
  out.rowBound = rows;
  for (size_t at = 1; at < joinList.size(); ++at) {
    size_t next = find(joinList[at]);
    double right = next == accumulator ? rows : double(tables[next].rows.size());
    pairsLeft -= rows * right;
    if (pairsLeft < 0) out.rowsKnown = false;
    // The right table may be the accumulator itself; the result is built apart from both.
    tables[accumulator] = joinModel(tables[accumulator], tables[next], out.rowsKnown);
    rows = out.rowsKnown ? double(tables[accumulator].rows.size()) : rows * right;
    out.rowBound = std::max(out.rowBound, rows);
    double columns = double(tables[accumulator].cols.size());
    out.tooBig = out.rowBound > maxRows || columns > maxColumns || rows * columns > maxCells;
    if (out.tooBig) break;  // the input is not run at all
  }
  const relation& result = tables[accumulator];
  out.cols = result.cols;
  out.header = "result(";
  for (size_t at = 0; at < result.cols.size(); ++at) {
    if (at > 0) out.header += ", ";
    out.header += result.cols[at].name + " " + result.cols[at].type;
  }
  out.header += ")\n";
  if (out.rowsKnown) {
    for (const auto& values : result.rows) out.rows += printRow(values);
    out.rowCount = result.rows.size();
  }
  return out;
}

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
    row(cols, rest.substr(at, feed - at)).print(again);
    at = feed + 1;
  }
  if (again.str() != rest) fail("the row lines do not read back to themselves");
  return 0;
}
