// End-to-end cases: every tests/cases/NAME.in is given to the built tool as its input file, and
// the output file it writes must equal tests/cases/NAME.out byte for byte. Each case must end with
// exit status 0 and print nothing on standard output or standard error. The cases are found when
// the tests start, so a new case is a new pair of files and nothing else; each test bears its
// case's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/output.h"
#include "join/join.h"
#include "launcher.h"
#include "model/table.h"
#include "query/filerun.h"
#include "runtime/environment.h"
#include "table_rows.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// The names of all cases, sorted: every NAME with a NAME.in in the case directory.
std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& file : fs::directory_iterator(NATJOIN_CASES)) {
    if (file.path().extension() == ".in") names.push_back(file.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A text with every byte made visible: line feeds as "\n" followed by a real line break, other
// control bytes and bytes above 0x7e as escapes, so two outputs can be read side by side.
std::string visible(const std::string& bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    if (byte == '\n') {
      shown += "\\n\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte > 0x7e) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else {
      shown += char(byte);
    }
  }
  return shown;
}

// Where two texts first differ, and both in visible form.
std::string describeDifference(const std::string& expected, const std::string& actual) {
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  size_t line = 1 + std::count(expected.begin(), expected.begin() + at, '\n');
  std::ostringstream text;
  text << "first difference at byte " << at << " (line " << line << ")\n--- expected ("
       << expected.size() << " bytes)\n"
       << visible(expected) << "\n--- actual (" << actual.size() << " bytes)\n"
       << visible(actual) << "\n";
  return text.str();
}

class caseFiles : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir = makeScratchFolder("natjoin-cli");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
};

TEST_P(caseFiles, OutputMatchesExactly) {
  fs::path cases = NATJOIN_CASES;
  fs::path input = cases / (GetParam() + ".in");
  fs::path expectedPath = cases / (GetParam() + ".out");
  ASSERT_TRUE(fs::exists(expectedPath)) << "no " << expectedPath << " for " << input;

  launchResult run = runBinary(NATJOIN_BINARY, {input.string(), (dir / "out").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(fs::exists(dir / "out")) << "no output file written";
  std::string expected = readFile(expectedPath), actual = readFile(dir / "out");
  EXPECT_TRUE(expected == actual) << describeDifference(expected, actual);
}

// The same case run with every part shared at any size, on four threads, reading in chunks of
// a byte: the copy searched by several threads, the tables read in pieces, every index built
// and every result printed in slices. The output is that of the tool's own thresholds.
TEST_P(caseFiles, SharedAtAnySizeMatchesExactly) {
  fs::path cases = NATJOIN_CASES;
  fs::path input = cases / (GetParam() + ".in");
  runEnvironment environment = runEnvironment::ofProcess();
  environment.cpus = 4;
  fileRunSettings everywhere{0, 0, 1, 0};
  ASSERT_EQ(runOnFiles(input.c_str(), (dir / "out").c_str(), environment, everywhere), 0);
  std::string expected = readFile(cases / (GetParam() + ".out")), actual = readFile(dir / "out");
  EXPECT_TRUE(expected == actual) << describeDifference(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Cases, caseFiles, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<std::string>& test) {
                           return test.param;
                         });

// A run large enough that its reading, index builds and printing are all shared among threads
// writes what one thread gives through the library: the tables are built row by row with the
// data-line scanner and joined and printed by a single-threaded chain. Lines out of printed
// form, "\r\n" line ends, repeated keys and string keys are all in it.
TEST_F(caseFiles, LargeRunWritesWhatOneThreadGives) {
  std::mt19937 random(2024);
  std::string input = "q(a, b, c)\n";
  std::string copy = input;  // the input as the output repeats it: "\r\n" becomes "\n"
  auto declare = [&](const char* header, size_t rows, bool crlf, auto line) {
    input += std::string("\n") + header + "\n";
    copy += std::string("\n") + header + "\n";
    std::vector<std::string> lines;
    for (size_t row = 0; row < rows; ++row) {
      lines.push_back(line(row));
      input += lines.back() + (crlf ? "\r\n" : "\n");
      copy += lines.back() + "\n";
    }
    return lines;
  };
  std::vector<std::string> aLines =
      declare("a(k int, s char(6), v int)", 100000, false, [&](size_t row) {
        std::string line = std::to_string(random() % 30000) + ",'s" +
                           std::to_string(random() % 40000) + "'," + std::to_string(row);
        return row % 50 == 7 ? " " + line : line;  // read by the scanner, not kept as it stands
      });
  std::vector<std::string> bLines = declare("b(k int, w char(4))", 60000, true, [&](size_t) {
    return std::to_string(random() % 30000) + ",'w" + std::to_string(random() % 100) + "'";
  });
  std::vector<std::string> cLines = declare("c(s char(6), z int)", 40000, false, [&](size_t row) {
    return "'s" + std::to_string(random() % 40000) + "'," +
           std::to_string(row % 7 == 0 ? -int(row) : int(row));
  });
  std::ofstream(dir / "in", std::ios::binary) << input;

  auto makeTable = [](const char* name, std::vector<col> cols,
                      const std::vector<std::string>& lines) {
    table t(name);
    for (const col& column : cols) t.addcol(column);
    for (const std::string& line : lines) addrow(t, line);
    return t;
  };
  table a = makeTable("a", {col("k", "int"), col("s", "char(6)"), col("v", "int")}, aLines);
  table b = makeTable("b", {col("k", "int"), col("w", "char(4)")}, bLines);
  table c = makeTable("c", {col("s", "char(6)"), col("z", "int")}, cLines);
  output expected;
  expected.write(copy);
  expected.put('\n');
  sharing alone{1, 0};
  joinChain(a, {&b, &c}, alone).print(expected, "result", alone);

  launchResult run = runBinary(NATJOIN_BINARY, {(dir / "in").string(), (dir / "out").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::string actual = readFile(dir / "out");
  EXPECT_GT(actual.size(), input.size() + 1000000);
  std::string wanted = expected.str();
  if (actual == wanted) return;
  size_t at =
      size_t(std::mismatch(wanted.begin(), wanted.begin() + std::min(wanted.size(), actual.size()),
                           actual.begin())
                 .first -
             wanted.begin());
  ADD_FAILURE() << "first difference at byte " << at << " of " << wanted.size() << " and "
                << actual.size() << ": " << visible(actual.substr(at, 200));
}

}  // namespace
