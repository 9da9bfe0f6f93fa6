// natjoin-csv end to end, through the built executable: a table of joins whose result files are
// compared byte for byte, the round trip of a single random file, agreement with natjoin on
// random inputs that both can express, and a table of faults, each with its exit status, its
// one-line message and an untouched result file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "csv/reader.h"
#include "launcher.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// The pieces one after another (a text made with "+" from a literal trips a false warning of
// some compilers).
std::string cat(std::initializer_list<std::string_view> pieces) {
  // The views may point at temporaries in the caller's braces, which live until the end of the
  // full expression that makes the call. The bytes are therefore copied into a string of its own
  // before returning.
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

// The content of a file that a test names but does not write.
const std::string absent = "<absent>";

// Gives each test a scratch folder of its own and a way to run the program in it. File names
// passed to join are relative to that folder. Files stay there between calls within one test, so a
// test that loops must clear away what an earlier round left.
class csvCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeScratchFolder("natjoin-csv");
    // A fatal failure in SetUp keeps the test body from running. With an empty dir, the names
    // joined to it would be relative paths in the working directory.
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes the files (all but those whose content is `absent`, and those that exist already),
  // then runs natjoin-csv RESULT FILES... with `options` first.
  launchResult join(const std::string& result,
                    const std::vector<std::pair<std::string, std::string>>& files,
                    const std::vector<std::string>& options = {}) {
    // The command line is built in the order options, result, inputs. The order of `files` is the
    // order in which the tables are joined, so it decides the order of columns and rows in the
    // result.
    std::vector<std::string> arguments = options;
    arguments.push_back((dir / result).string());
    for (const auto& [name, bytes] : files) {
      // A file that is already there keeps its old bytes, even when the caller passes new ones. A
      // caller that reuses a name must remove the file first. The name goes on the command line in
      // either case, which is how a missing file, a directory or the same file twice can be given
      // as input.
      if (bytes != absent && !fs::exists(dir / name)) writeFile(dir / name, bytes);
      arguments.push_back((dir / name).string());
    }
    return runBinary(NATJOIN_CSV_BINARY, arguments);
  }

  fs::path dir;
};

// One row of the table of joins. The two members with defaults come last so that most rows can
// leave them off. Because initialization goes by position, a row that sets `options` must spell
// out `result` too, as the --tab row does.
struct joinCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;
  std::string expected;
  std::string result = "result.csv";
  std::vector<std::string> options = {};
};

TEST_F(csvCli, JoinsAsExpected) {
  // Column 0 is written here and the loop adds columns 1 to 2999, each with its comma in front, so
  // neither line starts or ends with a stray comma. A single input comes back as it is, so the
  // same text serves as input and as expected result.
  std::string wideHeader = "c0", wideRow = "0";
  for (int column = 1; column < 3000; ++column) {
    std::string number = std::to_string(column);
    wideHeader.append(",c").append(number);
    wideRow.append(",").append(number);
  }
  std::string wide = wideHeader + "\n" + wideRow + "\n";
  // The expected texts are exact bytes. They have plain line feeds and no byte order mark even
  // where the input has CRLF or a mark, so a change in how results are written shows up here and
  // not just a change in the join.
  const joinCase cases[] = {
      {"quotes, commas and line feeds pass through",
       {{"emp.csv", "id,name,dno\n1,ann,10\n2,\"bo\"\"b, jr\",20\n3,\"x\ny\",10\n"},
        {"dept.csv", "dno,dname\n10,sales\n30,hr\n20,it's\n"}},
       "id,name,dno,dname\n1,ann,10,sales\n2,\"bo\"\"b, jr\",20,it's\n3,\"x\ny\",10,sales\n"},
      {"crlf, a byte order mark and a missing final line feed",
       {{"a.csv", "\xEF\xBB\xBFk,v\r\n1,x\r\n2,y"}, {"b.csv", "k,w\n2,z"}},
       "k,v,w\n2,y,z\n"},
      {"a single quote in a key matches",
       {{"a.csv", "country,code\nC\xC3\xB4te d'Ivoire,CI\nx,y\n"},
        {"b.csv", "country,capital\nC\xC3\xB4te d'Ivoire,Yamoussoukro\n"}},
       "country,code,capital\nC\xC3\xB4te d'Ivoire,CI,Yamoussoukro\n"},
      {"empty fields are empty text and join each other",
       {{"a.csv", "k,v\n,1\nx,2\n"}, {"b.csv", "k,w\n,z\n"}},
       "k,v,w\n,1,z\n"},
      {"007 is text, so it does not equal 7",
       {{"a.csv", "k\n7\n8\n"}, {"b.csv", "k,w\n007,a\n7,b\n"}},
       "k,w\n7,b\n"},
      {"an integer column in one file and text in the other is text in both",
       {{"a.csv", "k\n7\n"}, {"b.csv", "k\n7\nseven\n"}},
       "k\n7\n"},
      {"integers at the ends of the range",
       {{"a.csv", "n\n-2147483648\n2147483647\n0\n"}, {"b.csv", "n,m\n2147483647,top\n0,zero\n"}},
       "n,m\n2147483647,top\n0,zero\n"},
      {"names with the header line's delimiters, and an empty name",
       {{"a.csv", "a b,(c),\"d,e\",\n1,2,3,4\n"}, {"b.csv", "\"d,e\",,f\n3,4,5\n"}},
       "a b,(c),\"d,e\",,f\n1,2,3,4,5\n"},
      {"the escape byte itself stays apart from what it escapes",
       {{"a.csv", "k,v\n\x01q,one\n',two\n\x01,three\n"}, {"b.csv", "k\n'\n\x01\n"}},
       "k,v\n',two\n\x01,three\n"},
      {"no shared column: a cross product in nested-loop order",
       {{"a.csv", "x\n1\n2\n"}, {"b.csv", "y\na\nb\n"}},
       "x,y\n1,a\n1,b\n2,a\n2,b\n"},
      {"rows in left order, partners in right order, duplicates kept",
       {{"a.csv", "k,l\n2,p\n1,q\n2,r\n"}, {"b.csv", "k,m\n2,s\n1,t\n2,u\n"}},
       "k,l,m\n2,p,s\n2,p,u\n1,q,t\n2,r,s\n2,r,u\n"},
      {"three files, left to right",
       {{"a.csv", "a,b\n1,x\n"}, {"b.csv", "b,c\nx,2\n"}, {"c.csv", "c,a,d\n2,1,end\n2,9,no\n"}},
       "a,b,c,d\n1,x,2,end\n"},
      {"the same file twice joins it with itself",
       {{"a.csv", "k\n1\n1\n"}, {"a.csv", absent}},
       "k\n1\n1\n1\n1\n"},
      {"a header without rows", {{"a.csv", "k,v\n"}, {"b.csv", "k\n1\n"}}, "k,v\n"},
      {"a lone empty field is quoted, so no line is empty",
       {{"a.csv", "k\n\"\"\nx\n"}},
       "k\n\"\"\nx\n"},
      {".tsv files are tab-separated, the result too",
       {{"a.tsv", "k\tv\n1\ta,b\n"}, {"b.tsv", "k\tw\n1\t\"t\tab\"\n"}},
       "k\tv\tw\n1\ta,b\t\"t\tab\"\n",
       "result.tsv"},
      {"--tab makes every file tab-separated",
       {{"a.csv", "k\tv\n1\tx\n"}},
       "k\tv\n1\tx\n",
       "result.csv",
       {"--tab"}},
      {"a wide row", {{"a.csv", wide}}, wide},
  };
  for (const joinCase& test : cases) {
    // The cases share one folder and reuse names such as a.csv, and join does not rewrite a file
    // that exists. Without this a case would read the previous case's input. Removing a name that
    // is listed twice, or not there yet, does no harm.
    for (const auto& file : test.files) fs::remove(dir / file.first);
    launchResult result = join(test.result, test.files, test.options);
    // These checks do not stop the loop, so one run reports every failing case. The label is what
    // tells them apart.
    EXPECT_EQ(result.status, 0) << test.label << ": " << result.err;
    EXPECT_EQ(result.err, "") << test.label;
    EXPECT_EQ(result.out, "") << test.label;
    EXPECT_EQ(readFile(dir / test.result), test.expected) << test.label;
  }
}

using records = std::vector<std::vector<std::string>>;

// Reads CSV text back into plain values with the project's own reader, header included as the
// first record. Comparing such records ignores differences in quoting, line ends and the byte
// order mark.
records readCsv(const std::string& text, char delimiter = ',') {
  csvReader reader(withoutByteOrderMark(text), delimiter, "csv");
  std::vector<csvField> fields;
  records all;
  while (reader.next(fields)) {
    // Each value is stored as a string of the record's own, because `fields` is filled again by
    // the next call of the reader.
    std::vector<std::string>& record = all.emplace_back();
    for (const csvField& field : fields) record.push_back(fieldValue(field));
  }
  return all;
}

// A field as a CSV writer might write it: quoted when it must be, sometimes when it need not.
std::string csvField(const std::string& value, char delimiter, std::mt19937& random) {
  // Only the delimiter in use forces quotes: "a,b" must be quoted in a comma-separated file but
  // may stand bare in a tab-separated one.
  bool must = value.find_first_of(std::string{delimiter, '"', '\n', '\r'}) != std::string::npos;
  // A value that needs no quotes gets them about one time in four. An empty one is always returned
  // bare; toCsv adds the quotes when it is the only field of its line.
  if (!must && (random() % 4 != 0 || value.empty())) return value;
  std::string quoted = "\"";
  // A quote inside the field is doubled, so a"b is written as "a""b".
  for (char byte : value) quoted += byte == '"' ? std::string("\"\"") : std::string(1, byte);
  return quoted + "\"";
}

// Strings together zero to three pieces, so the result may be empty and pieces may combine: "-"
// and "42" give an integer, "\r" and "\n" a line end. The pieces are picked to touch what a CSV
// reader or an integer parser treats specially; 2147483648, for one, is just past the largest
// 32-bit signed integer.
std::string randomValue(std::mt19937& random) {
  static const std::vector<std::string> pieces = {
      "a",  "Z",  "0",    "7",  "-", "42", "007",  " ",     ",",        "\t",         "'",
      "\"", "\n", "\r\n", "\r", "(", ")",  "\x01", "\x01q", "\xC3\xA9", "2147483648", ""};
  std::string value;
  for (size_t count = random() % 4; count > 0; --count) value += pieces[random() % pieces.size()];
  return value;
}

// A random table: a header of distinct names, then rows of random values; as records and as
// the CSV text of one of the many ways to write it.
records randomTable(std::mt19937& random, size_t width, size_t rows) {
  // The table starts with one empty record, the header, so even a table of zero rows has its
  // names.
  records table(1);
  // A header may not repeat a name, so each name carries its column number. Columns 0 and 3 get
  // random text that ends in "#0" or "#3", the others are "c1", "c2" and so on. No random piece
  // contains "#", so the two kinds cannot collide.
  for (size_t column = 0; column < width; ++column)
    table[0].push_back(column % 3 == 0 ? cat({randomValue(random), "#", std::to_string(column)})
                                       : cat({"c", std::to_string(column)}));
  for (size_t row = 0; row < rows; ++row) {
    std::vector<std::string>& record = table.emplace_back();
    // Column 1 holds integers from -1000 to 999, the others random text. The cast to int comes
    // before the subtraction because the generator's numbers are unsigned: a draw of 5 must give
    // -995, not wrap around to a huge number.
    for (size_t column = 0; column < width; ++column)
      record.push_back(column == 1 ? std::to_string(int(random() % 2000) - 1000)
                                   : randomValue(random));
  }
  return table;
}

std::string toCsv(const records& table, char delimiter, std::mt19937& random) {
  // About one text in three starts with a UTF-8 byte order mark. The kind of line end is drawn
  // once and used for the whole text.
  std::string text = random() % 3 == 0 ? "\xEF\xBB\xBF" : "";
  bool crlf = random() % 2;
  for (size_t row = 0; row < table.size(); ++row) {
    for (size_t column = 0; column < table[row].size(); ++column) {
      if (column > 0) text += delimiter;
      std::string field = csvField(table[row][column], delimiter, random);
      // A lone empty field must be quoted, or the line would read as no row at all.
      text += table[row].size() == 1 && field.empty() ? "\"\"" : field;
    }
    // Each row but the last must end its line. After the last row the line end is optional, and is
    // left out about half the time.
    if (row + 1 < table.size() || random() % 2) text += crlf ? "\r\n" : "\n";
  }
  return text;
}

TEST_F(csvCli, ASingleFileComesBackWithTheSameContent) {
  // The fixed seed lets the same build repeat a failing round.
  std::mt19937 random(1304);
  for (int round = 0; round < 40; ++round) {
    // Rounds 3, 7, 11 and so on use tabs, ten of the forty. The file names must change along with
    // the delimiter, since the program tells the format from the extension.
    char delimiter = round % 4 == 3 ? '\t' : ',';
    std::string name = delimiter == '\t' ? "in.tsv" : "in.csv";
    records table = randomTable(random, 1 + random() % 5, random() % 30);
    fs::remove(dir / name);
    launchResult result =
        join(delimiter == '\t' ? "out.tsv" : "out.csv", {{name, toCsv(table, delimiter, random)}});
    // Stops the test at once, since the output of an earlier round may still be there and would be
    // compared with the wrong table.
    ASSERT_EQ(result.status, 0) << result.err;
    // The comparison is by records and not by bytes, because the input may hold needless quotes,
    // CRLF or a byte order mark that the output need not repeat. The header is record 0 of both
    // sides, so the names are checked as well.
    EXPECT_EQ(readCsv(readFile(dir / (delimiter == '\t' ? "out.tsv" : "out.csv")), delimiter),
              table)
        << "round " << round;
  }
}

// natjoin's result rows, from its output file, as records: integers bare, strings unquoted.
records natjoinResult(const std::string& output, size_t width) {
  // The line feed in the pattern ties the match to the start of a line. The next search starts one
  // past it, or it would find that same line feed again; the rows begin after the header line
  // ends.
  size_t header = output.find("\nresult(");
  records rows;
  std::istringstream lines(output.substr(output.find('\n', header + 1) + 1));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string>& row = rows.emplace_back();
    size_t at = 0;
    for (size_t column = 0; column < width; ++column) {
      if (column > 0) ++at;  // the comma
      if (line[at] == '\'') {
        size_t close = line.find('\'', at + 1);
        row.push_back(line.substr(at + 1, close - at - 1));
        at = close + 1;
      } else {
        // The last column has no comma after it; find then gives npos, and the minimum turns that
        // into the end of the line.
        size_t comma = std::min(line.find(',', at), line.size());
        row.push_back(line.substr(at, comma - at));
        at = comma;
      }
    }
  }
  return rows;
}

TEST_F(csvCli, AgreesWithNatjoinWhereBothCanSayIt) {
  std::mt19937 random(77);
  const std::vector<std::string> names = {"k", "n", "s", "t"};
  size_t rowsSeen = 0;  // the rounds together must have joined something
  for (int round = 0; round < 30; ++round) {
    std::string query = "q(";
    std::vector<std::pair<std::string, std::string>> files;
    std::string declarations;
    size_t tableCount = 2 + random() % 2;
    for (size_t index = 0; index < tableCount; ++index) {
      std::string tableName = cat({"t", std::to_string(index)});
      query += index ? ", " : "";
      query += tableName;
      // Columns "k" and "n" hold integers, "s" and "t" text; each table has a few of them.
      std::vector<std::string> columns;
      // Every table takes its columns from the same list, and a name's type is fixed, so columns
      // with the same name can always be joined. Tables that share no name are possible and give a
      // cross product.
      for (const std::string& name : names)
        if (random() % 2) columns.push_back(name);
      if (columns.empty()) columns.push_back("k");
      std::string header = tableName + "(", csv;
      for (size_t column = 0; column < columns.size(); ++column) {
        bool isInt = columns[column] == "k" || columns[column] == "n";
        header += column ? ", " : "";
        header += columns[column] + (isInt ? " int" : " char(8)");
        csv += column ? "," : "";
        csv += columns[column];
      }
      declarations += "\n" + header + ")\n";
      csv += "\n";
      // Each row is written twice from the same value, once in natjoin's notation with single
      // quotes and once as CSV with double quotes. There may be no rows at all.
      for (size_t row = random() % 8; row > 0; --row) {
        std::string line;
        for (size_t column = 0; column < columns.size(); ++column) {
          bool isInt = columns[column] == "k" || columns[column] == "n";
          // Just four integers, -1 to 2, and four texts, "x", "y", "x, z" and "y, z", so that
          // matches and duplicates are frequent. The comma in the text checks that both formats
          // keep it within a quoted value.
          std::string value =
              isInt ? std::to_string(int(random() % 4) - 1)
                    : std::string(1, "xy"[random() % 2]) + (random() % 2 ? ", z" : "");
          line += column ? "," : "";
          line += isInt ? value : "'" + value + "'";
          csv += column ? "," : "";
          csv += isInt ? value : "\"" + value + "\"";
        }
        declarations += line + "\n";
        csv += "\n";
      }
      files.push_back({tableName + ".csv", csv});
    }
    writeFile(dir / "input.txt", query + ")\n" + declarations);
    launchResult natjoin =
        runBinary(NATJOIN_BINARY, {(dir / "input.txt").string(), (dir / "natjoin.txt").string()});
    ASSERT_EQ(natjoin.status, 0);
    // The table names repeat from round to round, so the old inputs must go before join can write
    // the new ones.
    for (const auto& file : files) fs::remove(dir / file.first);
    launchResult ours = join("result.csv", files);
    ASSERT_EQ(ours.status, 0) << ours.err;
    records result = readCsv(readFile(dir / "result.csv"));
    // The lines below read the header at result[0] and skip it, which needs at least one record.
    ASSERT_FALSE(result.empty());
    rowsSeen += result.size() - 1;
    // Vectors compare element by element, so both programs must give the same rows in the same
    // order, duplicates included. The column names are not compared.
    EXPECT_EQ(natjoinResult(readFile(dir / "natjoin.txt"), result[0].size()),
              records(result.begin() + 1, result.end()))
        << "round " << round << "\n"
        << query;
  }
  EXPECT_GT(rowsSeen, 100u);
}

// Files of several megabytes are cut into chunks read side by side: the rows, their order and
// the line numbers of faults must be what one reader gives, also where quoted fields hold line
// feeds (cut by quote parity) and where a quote stands inside an unquoted field (read whole).
TEST_F(csvCli, LargeFilesReadInChunksGiveWhatOneReaderGives) {
  enum { plain, quoted, bareQuote };
  for (int variant : {plain, quoted, bareQuote}) {
    std::string left = "id,name,group\r\n", right = "group,label\n",
                expected = "id,name,group,label\n";
    // The right table has groups 0 to 49, while the left one uses 0 to 59. Rows with groups 50 to
    // 59 find no partner and must be missing from the result.
    for (int group = 0; group < 50; ++group)
      right += cat({std::to_string(group), ",g", std::to_string(group), " it's\n"});
    for (int id = 0; id < 200000; ++id) {
      // The product stays within int: the largest is 199999 * 7919 = 1583792081. Whoever raises
      // the number of rows must check it again. Every fifth name also gets a tab and single
      // quotes, which need no CSV quotes.
      std::string name = cat({"n", std::to_string(id * 7919 % 100003), id % 5 ? "" : "\t'x'"}),
                  written = name, out = name;
      // Every third name becomes a quoted field with a line feed and doubled quotes inside. It is
      // already in the form the program writes, so it is expected back unchanged.
      if (variant == quoted && id % 3 == 0) written = "\"" + name + "\n\"\"a\"\"\"", out = written;
      // A single quote character at the end of one unquoted field. The result has to quote that
      // field and double the character, so input and expected text differ here. Id 150000 has
      // group 0, which has a partner, so the row does reach the result.
      if (variant == bareQuote && id == 150000) written = name + "\"", out = "\"" + name + "\"\"\"";
      std::string group = std::to_string(id % 60);
      left += cat({std::to_string(id), ",", written, ",", group, "\r\n"});
      if (id % 60 < 50)
        expected += cat({std::to_string(id), ",", out, ",", group, ",g", group, " it's\n"});
    }
    ASSERT_GT(left.size(), size_t(3) << 20);
    // Only left.csv differs between the variants. The right table is the same each time, so the
    // copy written in the first round is kept.
    fs::remove(dir / "left.csv");
    launchResult result = join("result.csv", {{"left.csv", left}, {"right.csv", right}});
    ASSERT_EQ(result.status, 0) << result.err;
    // Compares with == inside EXPECT_TRUE so that a failure does not print two texts of several
    // megabytes.
    EXPECT_TRUE(readFile(dir / "result.csv") == expected) << "variant " << variant;

    std::string broken = left.substr(0, left.size() / 2);
    // Cuts back to the last whole row. Rows end in CRLF while a line feed inside a quoted field
    // stands alone, so the search for the pair cannot land within a field.
    broken.resize(broken.rfind("\r\n") + 2);
    // Line numbers count each line feed, including those in quoted fields, so this is the line on
    // which the short row added next will stand.
    size_t line = size_t(std::count(broken.begin(), broken.end(), '\n')) + 1;
    // The rest of the table is taken from the old size of `broken`, before anything is appended,
    // so it goes on exactly where the cut was made.
    broken += "1,2\n" + left.substr(broken.size());
    fs::remove(dir / "broken.csv");
    result = join("result.csv", {{"broken.csv", broken}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "natjoin-csv: " + (dir / "broken.csv").string() + ":" +
                              std::to_string(line) + ": 2 fields where the header has 3\n")
        << "variant " << variant;
  }
}

// One row of the table of faults. Here `options` comes before `result`, the other way round from
// joinCase, so a row with a result path of its own has to give an empty option list first.
struct faultCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;
  std::string message;  // "{dir}" stands for the test's directory
  std::vector<std::string> options = {};
  std::string result = "result.csv";
};

TEST_F(csvCli, ReportsFaultsOnOneLineAndLeavesTheResultAlone) {
  fs::create_directory(dir / "folder.csv");
  const faultCase cases[] = {
      {"a missing file",
       {{"a.csv", "k\n1\n"}, {"missing.csv", absent}},
       "{dir}/missing.csv: cannot read: No such file or directory"},
      {"a directory", {{"folder.csv", absent}}, "{dir}/folder.csv: cannot read: Is a directory"},
      {"a row with too few fields",
       {{"a.csv", "k,v\n1,2\n3\n"}},
       "{dir}/a.csv:3: 1 field where the header has 2"},
      {"a row with too many fields, past a quoted line feed",
       {{"a.csv", "k,v\n\"1\n\",2\n3,4,5\n"}},
       "{dir}/a.csv:4: 3 fields where the header has 2"},
      {"a blank line among two columns",
       {{"a.csv", "k,v\n1,2\n\n3,4\n"}},
       "{dir}/a.csv:3: 1 field where the header has 2"},
      {"a header that repeats a name",
       {{"a.csv", "k\n1\n"}, {"b.csv", "k,v,k\n"}},
       "{dir}/b.csv:1: the header names column \"k\" twice"},
      {"an empty file", {{"a.csv", ""}}, "{dir}/a.csv: the file is empty; a header row is needed"},
      {"a quote left open",
       {{"a.csv", "k\n\"open\n1\n"}},
       "{dir}/a.csv:2: a quoted field is never closed"},
      {"text after a closing quote",
       {{"a.csv", "k\n\"a\"b\n"}},
       "{dir}/a.csv:2: text after the closing quote of a field"},
      {"a result in a missing folder",
       {{"a.csv", "k\n1\n"}},
       "{dir}/no/result.csv: cannot write: No such file or directory",
       {},
       "no/result.csv"},
  };
  for (const faultCase& test : cases) {
    // Entries marked `absent` are left alone: fs::remove would also delete the empty directory
    // folder.csv, which is made once before the loop.
    for (const auto& file : test.files)
      if (file.second != absent) fs::remove(dir / file.first);
    // A known content put in place before each run shows whether a failing run touched the result
    // file.
    writeFile(dir / "result.csv", "keep\n");
    launchResult result = join(test.result, test.files, test.options);
    // Each message must contain the placeholder; the 5 below is its length.
    size_t placeholder = test.message.find("{dir}");
    std::string message =
        test.message.substr(0, placeholder) + dir.string() + test.message.substr(placeholder + 5);
    EXPECT_EQ(result.status, 1) << test.label;
    EXPECT_EQ(result.err, "natjoin-csv: " + message + "\n") << test.label;
    EXPECT_EQ(readFile(dir / "result.csv"), "keep\n") << test.label;
  }
}

TEST_F(csvCli, RefusesToOverwriteAnInput) {
  writeFile(dir / "a.csv", "k\n1\n");
  launchResult result =
      runBinary(NATJOIN_CSV_BINARY, {(dir / "a.csv").string(), (dir / "a.csv").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "natjoin-csv: " + (dir / "a.csv").string() +
                            ": is also an input; it would be overwritten\n");
  // The refusal has to come before the output is opened for writing, or the input would already be
  // cut to nothing.
  EXPECT_EQ(readFile(dir / "a.csv"), "k\n1\n");
}

// Help and version exit with 0 and mistakes in the command line with 2, which keeps the latter
// apart from the 1 of a fault in the files.
TEST_F(csvCli, AnswersTheCommandLineLikeAConventionalTool) {
  launchResult help = runBinary(NATJOIN_CSV_BINARY, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: natjoin-csv"), std::string::npos);
  EXPECT_NE(help.out.find("An empty field is empty text"), std::string::npos);
  EXPECT_EQ(runBinary(NATJOIN_CSV_BINARY, {"-h"}).out, help.out);
  launchResult version = runBinary(NATJOIN_CSV_BINARY, {"--version"});
  EXPECT_EQ(version.status, 0);
  // A search backwards from position 0 can match only at the start, so this tests the prefix. The
  // version itself is left open.
  EXPECT_EQ(version.out.rfind("natjoin-csv ", 0), 0u);

  launchResult none = runBinary(NATJOIN_CSV_BINARY, {});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(
      none.err,
      "natjoin-csv: a result file and at least one input are needed (see natjoin-csv --help)\n");
  // A lone name is taken as the result file, which leaves no input to join.
  EXPECT_EQ(runBinary(NATJOIN_CSV_BINARY, {"only.csv"}).status, 2);
  launchResult unknown = runBinary(NATJOIN_CSV_BINARY, {"--frobnicate", "r.csv", "a.csv"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "natjoin-csv: unknown option --frobnicate (see natjoin-csv --help)\n");
  // After "--" a name that starts with "-" is a file.
  writeFile(dir / "-a.csv", "k\n1\n");
  launchResult dashed =
      runBinary(NATJOIN_CSV_BINARY, {"--", (dir / "r.csv").string(), (dir / "-a.csv").string()});
  EXPECT_EQ(dashed.status, 0) << dashed.err;
}

}  // namespace
