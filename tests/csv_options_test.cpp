// natjoin-csv's options end to end, through the built executable: a table of runs that shape
// the columns (--rename, --drop, --columns), pad short rows and keep unmatched left rows, with
// standard input and output among them; left joins large enough for the engine's shared and
// in-place paths against a loop that says what they must give; the plan that --explain and -v
// describe; compressed inputs; and the options' faults, each with its status and message.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "launcher.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using fileList = std::vector<std::pair<std::string, std::string>>;

class csvOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeScratchFolder("natjoin-csv");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes `files` into the test's folder and runs natjoin-csv with `arguments`, in which a
  // name of one of the files stands for its path; `input` is standard input.
  launchResult run(const fileList& files, std::vector<std::string> arguments,
                   const std::string& input = "") {
    for (const auto& [name, bytes] : files) writeFile(dir / name, bytes);
    for (std::string& argument : arguments) {
      bool isFile = argument == "result.csv";
      for (const auto& file : files) isFile = isFile || argument == file.first;
      if (isFile) argument = (dir / argument).string();
    }
    launchSettings settings;
    settings.input = input;
    return runBinary(NATJOIN_CSV_BINARY, arguments, settings);
  }

  fs::path dir;
};

const std::string emp = "id,name,dno\n1,ann,10\n2,\"bo, jr\",20\n3,cy,30\n";
const std::string dept = "dno,dname\n10,sales\n20,r&d\n";

struct shapeCase {
  const char* label;
  fileList files;
  std::vector<std::string> arguments;
  std::string expected;    // in result.csv, or on standard output
  std::string input = "";  // standard input
  bool toStandardOutput = false;
};

TEST_F(csvOptions, ShapesPadsAndKeepsRowsAsAsked) {
  const shapeCase cases[] = {
      {"a copy renamed joins a file with itself on the other columns",
       {{"oui.csv", "org,prefix\nacme,01\nacme,02\nbeta,03\n"}},
       {"--rename", "2:prefix=other", "result.csv", "oui.csv", "oui.csv"},
       "org,prefix,other\nacme,01,01\nacme,01,02\nacme,02,01\nacme,02,02\nbeta,03,03\n"},
      {"renames by file name, all at once, so two columns may trade names",
       {{"a.csv", "x,y\n1,2\n"}, {"b.csv", "x,y\n2,1\n"}},
       {"--rename=b.csv:x=y", "--rename", "b.csv:y=x", "result.csv", "a.csv", "b.csv"},
       "x,y\n1,2\n"},
      {"a dropped column is not joined on",
       {{"emp.csv", emp}, {"d.csv", "dno,name\n10,other\n"}},
       {"--drop", "2:name", "result.csv", "emp.csv", "d.csv"},
       "id,name,dno\n1,ann,10\n"},
      {"--columns picks, orders and repeats, names quoted as CSV",
       {{"emp.csv", emp}, {"dept.csv", dept}},
       {"-c", "dname,\"name\",id,id", "result.csv", "emp.csv", "dept.csv"},
       "dname,name,id,id\nsales,ann,1,1\nr&d,\"bo, jr\",2,2\n"},
      {"short rows padded; the padded column is text and still joins",
       {{"a.csv", "k,v,w\n7,x\n8\n"}, {"b.csv", "k,v\n7,x\n"}},
       {"--pad", "result.csv", "a.csv", "b.csv"},
       "k,v,w\n7,x,\n"},
      {"left join: rows without partners stay in place, with empty fields",
       {{"emp.csv", emp}, {"dept.csv", dept}},
       {"--left", "result.csv", "emp.csv", "dept.csv"},
       "id,name,dno,dname\n1,ann,10,sales\n2,\"bo, jr\",20,r&d\n3,cy,30,\n"},
      {"left join down a chain: an empty field from no partner joins an empty field later",
       {{"emp.csv", emp}, {"dept.csv", dept}, {"boss.csv", "dname,boss\nsales,sam\n,none\n"}},
       {"--left", "result.csv", "emp.csv", "dept.csv", "boss.csv"},
       "id,name,dno,dname,boss\n1,ann,10,sales,sam\n2,\"bo, jr\",20,r&d,\n3,cy,30,,none\n"},
      {"left join with a file of no rows, a cross product, keeps every left row",
       {{"x.csv", "x\n1\n2\n"}, {"none.csv", "n,m\n"}},
       {"--left", "result.csv", "x.csv", "none.csv"},
       "x,n,m\n1,,\n2,,\n"},
      {"standard input in, standard output out, left and chosen columns",
       {{"dept.csv", dept}},
       {"--left", "--columns", "dname,id", "-", "-", "dept.csv"},
       "dname,id\nsales,1\nr&d,2\n,3\n",
       emp,
       true},
  };
  for (const shapeCase& test : cases) {
    fs::remove(dir / "result.csv");
    launchResult result = run(test.files, test.arguments, test.input);
    EXPECT_EQ(result.status, 0) << test.label << ": " << result.err;
    EXPECT_EQ(result.err, "") << test.label;
    EXPECT_EQ(test.toStandardOutput ? result.out : readFile(dir / "result.csv"), test.expected)
        << test.label;
  }
}

// Large enough that the join shares its printing among threads, and builds its index on the
// right rows where they lie (unique keys) or in records regrouped by key (repeated keys).
TEST_F(csvOptions, LeftJoinOfLargeTablesKeepsEveryLeftRowInOrder) {
  for (int repeats : {1, 3}) {
    std::string left = "k,l\n", right = "k,r\n", expected = "k,l,r\n";
    for (int key = 0; key < 120000; ++key)
      if (key % 3 != 0)
        for (int copy = 0; copy < repeats; ++copy)
          right += std::to_string(key) + ",r" + std::to_string(copy) + "\n";
    for (int row = 0; row < 200000; ++row) {
      int key = row * 7 % 150000;
      std::string text = std::to_string(key) + ",l" + std::to_string(row);
      left += text + "\n";
      if (key % 3 == 0 || key >= 120000) {
        expected += text + ",\n";
        continue;
      }
      for (int copy = 0; copy < repeats; ++copy)
        expected += text + ",r" + std::to_string(copy) + "\n";
    }
    launchResult result =
        run({{"l.csv", left}, {"r.csv", right}}, {"--left", "result.csv", "l.csv", "r.csv"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(readFile(dir / "result.csv") == expected) << "repeats " << repeats;
  }
}

TEST_F(csvOptions, ExplainsThePlanAndVerboseRunsWriteTheSame) {
  fileList files = {{"emp.csv", emp}, {"dept.csv", dept}, {"floor.csv", "Dname,floor\nsales,1\n"}};
  const std::string plan =
      "input 1: {dir}/emp.csv, 3 rows, columns id, name, dno\n"
      "input 2: {dir}/dept.csv, 2 rows, columns dno, dname\n"
      "input 3: {dir}/floor.csv, 1 row, columns Dname, floor\n"
      "join 1: {dir}/emp.csv with {dir}/dept.csv on dno (integer)\n"
      "join 2: the result so far with {dir}/floor.csv: no shared column: cross product\n"
      "  note: Dname of {dir}/floor.csv and dname of the left side differ only in letter case, "
      "so they do not join\n"
      "result: columns id, name, dno, dname, Dname, floor\n";
  std::string expectedPlan;
  for (size_t at = 0, next; at < plan.size(); at = next + 5) {
    next = plan.find("{dir}", at);
    expectedPlan += plan.substr(at, next - at);
    if (next == std::string::npos) break;
    expectedPlan += dir.string();
  }
  launchResult explained =
      run(files, {"--explain", "result.csv", "emp.csv", "dept.csv", "floor.csv"});
  EXPECT_EQ(explained.status, 0) << explained.err;
  EXPECT_EQ(explained.out, expectedPlan);
  EXPECT_FALSE(fs::exists(dir / "result.csv"));

  launchResult quiet = run(files, {"result.csv", "emp.csv", "dept.csv", "floor.csv"});
  std::string written = readFile(dir / "result.csv");
  launchResult verbose = run(files, {"-v", "result.csv", "emp.csv", "dept.csv", "floor.csv"});
  EXPECT_EQ(verbose.status, quiet.status);
  EXPECT_EQ(verbose.err, expectedPlan + "rows written: 2\n");
  EXPECT_EQ(readFile(dir / "result.csv"), written);
}

std::string gzipped(const std::string& text) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::string packed(libdeflate_gzip_compress_bound(compressor, text.size()), '\0');
  packed.resize(
      libdeflate_gzip_compress(compressor, text.data(), text.size(), packed.data(), packed.size()));
  libdeflate_free_compressor(compressor);
  return packed;
}

std::string zstdFrame(const std::string& text) {
  std::string packed(ZSTD_compressBound(text.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 3));
  return packed;
}

// gzip members and zstd frames, one or several one after another, by name or on standard input
// by their magic numbers; a large text, whose size a gzip trailer states and a zstd frame need
// not; and broken data, refused with the file's name.
TEST_F(csvOptions, ReadsCompressedInputsAsTheirText) {
  std::string large = "k,v\n", largeJoined = "k,v,w\n";
  for (int row = 0; row < 300000; ++row) {
    std::string value = "\"v, " + std::to_string(row % 97) + "\"";
    large += std::to_string(row) + "," + value + "\n";
    largeJoined += std::to_string(row) + "," + value + "," + value + "\n";
  }
  std::string half = emp.substr(0, emp.find("2,"));
  std::string rest = emp.substr(half.size());
  const shapeCase cases[] = {
      {"gzip and zstd by name",
       {{"emp.csv.gz", gzipped(emp)}, {"dept.csv.zst", zstdFrame(dept)}},
       {"result.csv", "emp.csv.gz", "dept.csv.zst"},
       "id,name,dno,dname\n1,ann,10,sales\n2,\"bo, jr\",20,r&d\n"},
      {"members and frames one after another, a .tsv inside",
       {{"a.tsv.gz", gzipped("k\tv\n1\tx\n") + gzipped("2\ty\n")},
        {"b.csv.zst", zstdFrame(half) + zstdFrame(rest)}},
       {"-c", "id,v", "result.csv", "b.csv.zst", "a.tsv.gz"},
       "id,v\n1,x\n1,y\n2,x\n2,y\n3,x\n3,y\n"},
      {"standard input, compressed",
       {{"dept.csv", dept}},
       {"-", "-", "dept.csv"},
       "id,name,dno,dname\n1,ann,10,sales\n2,\"bo, jr\",20,r&d\n",
       zstdFrame(emp),
       true},
      {"a large text",
       {{"l.csv.gz", gzipped(large)}, {"l.csv.zst", zstdFrame(large)}},
       {"--rename", "2:v=w", "result.csv", "l.csv.gz", "l.csv.zst"},
       largeJoined},
  };
  for (const shapeCase& test : cases) {
    launchResult result = run(test.files, test.arguments, test.input);
    EXPECT_EQ(result.status, 0) << test.label << ": " << result.err;
    std::string written = test.toStandardOutput ? result.out : readFile(dir / "result.csv");
    EXPECT_TRUE(written == test.expected) << test.label << ": " << written.substr(0, 200);
  }
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"bad.csv.gz", "not gzip"}, {"cut.csv.zst", zstdFrame(emp).substr(0, 12)}}) {
    launchResult result = run({{name, bytes}}, {"result.csv", name});
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_NE(result.err.find((dir / name).string() + ": not valid "), std::string::npos)
        << result.err;
  }
}

// A budget too small for any index: the chain is joined through temporary files into a result
// table, which is then written as the join in memory writes it; a left join is refused there.
TEST_F(csvOptions, AJoinBeyondTheMemoryBudgetWritesTheSameRows) {
  fileList files = {{"emp.csv", emp}, {"dept.csv", dept}};
  launchResult inMemory = run(files, {"-", "emp.csv", "dept.csv"});
  launchSettings tight;
  tight.environment = {"NATJOIN_MEMORY=100"};
  std::vector<std::string> arguments = {"-", (dir / "emp.csv").string(),
                                        (dir / "dept.csv").string()};
  launchResult spilled = runBinary(NATJOIN_CSV_BINARY, arguments, tight);
  EXPECT_EQ(spilled.status, 0) << spilled.err;
  EXPECT_EQ(spilled.out, inMemory.out);
  arguments.insert(arguments.begin(), "--left");
  launchResult left = runBinary(NATJOIN_CSV_BINARY, arguments, tight);
  EXPECT_EQ(left.status, 1);
  EXPECT_EQ(left.err,
            "natjoin-csv: --left: the join does not fit in memory, and a left join is done only "
            "there\n");
}

// A right file larger than the data limit allows on the heap, under a budget far below its
// size: its encoded lines go into a temporary file, and so does its text where it is not a
// file that can be mapped (piped in, or decompressed); the bytes are those of a run without
// limits. Without a directory for temporary files, the run says so in one line naming it.
TEST_F(csvOptions, AFileLargerThanTheDataLimitJoinsThroughATemporaryFile) {
#ifdef NATJOIN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes cannot start under a low data limit";
#endif
  std::string right = "k,v\n";
  for (int row = 0; row < 1500000; ++row)
    right += std::to_string(row * 7 % 1000003) + ",v" + std::to_string(row) + "-pad\n";
  std::string left = "id,k\n";
  for (int row = 0; row < 20000; ++row)
    left += std::to_string(row) + "," + std::to_string(row * 13) + "\n";
  ASSERT_GT(right.size(), size_t(24) << 20);
  launchResult unlimited =
      run({{"l.csv", left}, {"r.csv", right}}, {"result.csv", "l.csv", "r.csv"});
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  std::string expected = readFile(dir / "result.csv");
  fs::create_directory(dir / "tmp");
  std::vector<std::string> arguments = {(dir / "limited.csv").string(), (dir / "l.csv").string(),
                                        (dir / "r.csv").string()};
  writeFile(dir / "r.csv.gz", gzipped(right));
  writeFile(dir / "r.csv.zst", zstdFrame(right));
  const std::pair<const char*, std::vector<std::string>> runs[] = {
      {NATJOIN_CSV_BINARY, arguments},
      {NATJOIN_CSV_BINARY, {arguments[0], arguments[1], arguments[2] + ".gz"}},
      {NATJOIN_CSV_BINARY, {arguments[0], arguments[1], arguments[2] + ".zst"}},
      {"/bin/sh",
       {"-c", "cat " + arguments[2] + " | exec " + NATJOIN_CSV_BINARY + " " + arguments[0] + " " +
                  arguments[1] + " -"}}};
  for (const auto& [binary, given] : runs) {
    for (const char* memory : {"NATJOIN_MEMORY", "NATJOIN_MEMORY=256K"}) {
      SCOPED_TRACE(given.back() + " " + memory);
      launchSettings limited{.environment = {"TMPDIR=" + (dir / "tmp").string(), memory},
                             .limits = {{RLIMIT_DATA, rlim_t(24) << 20}}};
      launchResult result = runBinary(binary, given, limited);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(readFile(dir / "limited.csv") == expected);
      EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
  }
  // Without a directory for the temporary files, under a budget that sends the large file's
  // lines there, and under one that holds the small files' lines but not their join's index.
  writeFile(dir / "emp.csv", emp);
  writeFile(dir / "dept.csv", dept);
  const std::pair<const char*, std::vector<std::string>> nowhere[] = {
      {"NATJOIN_MEMORY=256K", arguments},
      {"NATJOIN_MEMORY=4K",
       {(dir / "limited.csv").string(), (dir / "emp.csv").string(), (dir / "dept.csv").string()}}};
  for (const auto& [memory, files] : nowhere) {
    SCOPED_TRACE(memory);
    fs::remove(dir / "limited.csv");
    launchSettings missing{.environment = {"TMPDIR=" + (dir / "missing").string(), memory}};
    launchResult failed = runBinary(NATJOIN_CSV_BINARY, files, missing);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "natjoin-csv: " + (dir / "missing").string() +
                              ": cannot write a temporary file: No such file or directory\n");
    EXPECT_FALSE(fs::exists(dir / "limited.csv"));
  }
}

struct optionFault {
  const char* label;
  std::vector<std::string> arguments;
  int status;
  std::string message;  // after "natjoin-csv: "; "{dir}" stands for the test's folder
};

TEST_F(csvOptions, RefusesOptionsThatDoNotFit) {
  fileList files = {{"emp.csv", emp}, {"dept.csv", dept}};
  const std::string usage = " (see natjoin-csv --help)";
  const optionFault cases[] = {
      {"an input past the last",
       {"--rename", "3:a=b", "r.csv", "emp.csv", "dept.csv"},
       2,
       "--rename: there is no input 3" + usage},
      {"an input by a name not given",
       {"--drop", "x.csv:id", "r.csv", "emp.csv"},
       2,
       "--drop: no input is named x.csv" + usage},
      {"a rename without =",
       {"--rename", "1:id", "r.csv", "emp.csv"},
       2,
       "--rename 1:id: INPUT:OLD=NEW expected" + usage},
      {"an option without its value",
       {"r.csv", "emp.csv", "--columns"},
       2,
       "option --columns needs a value" + usage},
      {"standard input twice",
       {"r.csv", "-", "-"},
       2,
       "standard input (-) can be read only once" + usage},
      {"a column the header lacks",
       {"--drop", "2:id", "result.csv", "emp.csv", "dept.csv"},
       1,
       "{dir}/dept.csv: --drop: the header has no column \"id\""},
      {"two columns of one name",
       {"--rename", "1:id=name", "result.csv", "emp.csv"},
       1,
       "{dir}/emp.csv: after --rename two columns are named \"name\""},
      {"no column left",
       {"--drop", "2:dno", "--drop", "2:dname", "result.csv", "emp.csv", "dept.csv"},
       1,
       "{dir}/dept.csv: --drop leaves no column"},
      {"a chosen column the result lacks",
       {"-c", "id,nope", "result.csv", "emp.csv"},
       1,
       "--columns: the result has no column \"nope\""},
  };
  for (const optionFault& test : cases) {
    launchResult result = run(files, test.arguments);
    std::string message = test.message;
    if (size_t at = message.find("{dir}"); at != std::string::npos)
      message.replace(at, 5, dir.string());
    EXPECT_EQ(result.status, test.status) << test.label;
    EXPECT_EQ(result.err, "natjoin-csv: " + message + "\n") << test.label;
    EXPECT_FALSE(fs::exists(dir / "result.csv")) << test.label;
  }
}

}  // namespace
