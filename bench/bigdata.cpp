// Generator of the benchmark's big workloads, hundreds of megabytes each, which a row-by-row
// Python loop would take minutes to write. It writes the same three files as generate.py: W.txt
// (natjoin's input: the query line, then per table an empty line, a header line and its data
// lines), W_TABLE.csv per table (a header row of column names, then the rows without quotes) and
// W.json (tables, column types, the SQL query, the expected number of result rows).
//
//   bigbuild      q(l, r): r 24,000,000 rows r(k int, rv int, rs char(10)) on keys scattered over
//                 [0, 2^31), about one row in sixteen repeating an earlier row's key (about
//                 800 MB); l 3,000,000 rows l(lid int, k int, lq int), seven in eight of them on a
//                 key of r.
//   bigbuild-str  the same with the key a string, 'k' and its ten decimal digits: k char(11).
//   bigprobe      q(l, r): l 20,000,000 rows l(lid int, k int) over a right table of 10 rows
//                 r(k int, kname char(8)): every left row has one partner (about 210 MB).
//
// Keys are a bijection of [0, 2^31) applied to key numbers, so distinct numbers give distinct,
// scattered keys. The same workload, scale and seed give the same bytes.
//
// Usage: bigdata WORKLOAD SCALE SEED OUTDIR   (SCALE multiplies every table's row count)
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: a small, fast, seedable generator; quality enough for benchmark data.
struct random64 {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t bound) { return next() % bound; }
};

// A bijection of [0, 2^31), so that keys stay within the tool's signed 32-bit integers: odd
// multiplications and right xorshifts, each invertible there.
uint64_t scatter31(uint64_t number) {
  const uint64_t mask = (uint64_t(1) << 31) - 1;
  uint64_t x = (number * 0x9E3779B1ULL) & mask;
  x ^= x >> 13;
  x = (x * 0x85EBCA77ULL) & mask;
  return x ^ (x >> 16);
}

// One output file written through a large buffer.
class sink {
 public:
  explicit sink(const std::string& path) : file(std::fopen(path.c_str(), "wb")) {
    if (!file) fail("cannot write " + path);
    buffer.reserve(capacity + 256);
  }
  ~sink() {
    flush();
    std::fclose(file);
  }
  void text(std::string_view piece) {
    buffer.append(piece);
    if (buffer.size() >= capacity) flush();
  }
  void integer(uint64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text(std::string_view(digits, size_t(end - digits)));
  }
  uint64_t bytes() const { return written + buffer.size(); }
  static void fail(const std::string& why) {
    std::fprintf(stderr, "bigdata: %s\n", why.c_str());
    std::exit(2);
  }

 private:
  void flush() {
    if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) fail("write failed");
    written += buffer.size();
    buffer.clear();
  }
  static constexpr size_t capacity = size_t(1) << 22;
  std::FILE* file;
  std::string buffer;
  uint64_t written = 0;
};

struct column {
  std::string name, type;
};

// One table being written to the input file and to its own CSV file at once.
class tableWriter {
 public:
  tableWriter(sink& input, const std::string& csvPath, std::string name, std::vector<column> cols)
      : input(input), csv(csvPath), name(std::move(name)), cols(std::move(cols)) {
    input.text("\n" + this->name + "(");
    for (size_t at = 0; at < this->cols.size(); ++at) {
      input.text((at ? ", " : "") + this->cols[at].name + " " + this->cols[at].type);
      csv.text((at ? "," : "") + this->cols[at].name);
    }
    input.text(")\n");
    csv.text("\n");
  }
  void integer(uint64_t value) {
    separate();
    input.integer(value);
    csv.integer(value);
  }
  void string(std::string_view value) {
    separate();
    input.text("'");
    input.text(value);
    input.text("'");
    csv.text(value);
  }
  void endRow() {
    input.text("\n");
    csv.text("\n");
    fields = 0;
    ++rows;
  }
  uint64_t rows = 0;

 private:
  void separate() {
    if (fields++ == 0) return;
    input.text(",");
    csv.text(",");
  }
  sink& input;
  sink csv;
  size_t fields = 0;

 public:
  const std::string name;
  const std::vector<column> cols;
};

// `count` lower-case letters drawn from the generator.
std::string_view letters(random64& rng, char (&room)[16], size_t count) {
  uint64_t bits = rng.next();
  for (size_t at = 0; at < count; ++at, bits >>= 5) room[at] = char('a' + bits % 26);
  return std::string_view(room, count);
}

// The string key of key number `number`: 'k' and the ten decimal digits of its integer key.
std::string_view stringKey(uint64_t number, char (&room)[16]) {
  uint64_t value = scatter31(number);
  room[0] = 'k';
  for (int at = 10; at >= 1; --at, value /= 10) room[at] = char('0' + value % 10);
  return std::string_view(room, 11);
}

// The JSON record of a written table, for W.json.
std::string tableJson(const tableWriter& t, const std::string& workload) {
  std::string json = "{\"name\": \"" + t.name + "\", \"csv\": \"" + workload + "_" + t.name +
                     ".csv\", \"rows\": " + std::to_string(t.rows) + ", \"columns\": [";
  for (size_t at = 0; at < t.cols.size(); ++at) {
    json += (at ? ", " : "") + std::string("{\"name\": \"") + t.cols[at].name + "\", \"type\": \"" +
            t.cols[at].type + "\"}";
  }
  return json + "]}";
}

// What a workload writer hands back: the tables' JSON records and the expected result rows.
struct written {
  std::vector<std::string> tables;
  uint64_t expected = 0;
};

// The right table's key numbers in row order: new numbers counted up, about one row in sixteen
// repeating an earlier number. Replaying the same seed gives the same sequence.
struct keyNumbers {
  random64 rng;
  uint64_t issued = 0;
  uint64_t next() {
    bool repeat = issued > 0 && (rng.next() & 15) == 0;
    return repeat ? rng.below(issued) : issued++;
  }
};

// The big build, with integer or string keys; see the opening comment.
written writeBigBuild(sink& input, const std::string& dir, const std::string& workload,
                      double scale, uint64_t seed, bool stringKeys) {
  uint64_t rightRows = std::max<uint64_t>(1, std::llround(24e6 * scale));
  uint64_t leftRows = std::max<uint64_t>(1, std::llround(3e6 * scale));
  std::string keyType = stringKeys ? "char(11)" : "int";
  random64 rng{seed * 0x100000001B3ULL + (stringKeys ? 2 : 1)};
  const uint64_t keySeed = rng.next();
  char room[16];
  auto key = [&](tableWriter& t, uint64_t number) {
    if (stringKeys) {
      t.string(stringKey(number, room));
    } else {
      t.integer(scatter31(number));
    }
  };
  // Count the right rows of each key number first, so that the left rows can pick keys of the
  // right table and the expected count is known; the right table is written afterwards.
  std::vector<uint16_t> rightPerKey(rightRows, 0);
  keyNumbers counting{{keySeed}};
  for (uint64_t row = 0; row < rightRows; ++row) {
    uint16_t& count = rightPerKey[counting.next()];
    if (count < UINT16_MAX) ++count;
  }
  written out;
  {
    tableWriter l(input, dir + "/" + workload + "_l.csv", "l",
                  {{"lid", "int"}, {"k", keyType}, {"lq", "int"}});
    for (uint64_t row = 0; row < leftRows; ++row) {
      bool hit = (rng.next() & 7) != 0;  // seven in eight left rows have partners
      uint64_t number = hit ? rng.below(counting.issued) : rightRows + rng.below(rightRows);
      if (hit) out.expected += rightPerKey[number];
      l.integer(row);
      key(l, number);
      l.integer(rng.below(1000));
      l.endRow();
    }
    out.tables.push_back(tableJson(l, workload));
  }
  tableWriter r(input, dir + "/" + workload + "_r.csv", "r",
                {{"k", keyType}, {"rv", "int"}, {"rs", "char(10)"}});
  keyNumbers replay{{keySeed}};
  for (uint64_t row = 0; row < rightRows; ++row) {
    key(r, replay.next());
    r.integer(rng.below(100'000'000));
    r.string(letters(rng, room, 10));
    r.endRow();
  }
  out.tables.push_back(tableJson(r, workload));
  return out;
}

// The big probe: see the opening comment.
written writeBigProbe(sink& input, const std::string& dir, const std::string& workload,
                      double scale, uint64_t seed) {
  uint64_t leftRows = std::max<uint64_t>(1, std::llround(20e6 * scale));
  const uint64_t rightRows = 10;
  random64 rng{seed * 0x100000001B3ULL + 3};
  written out;
  {
    tableWriter l(input, dir + "/" + workload + "_l.csv", "l", {{"lid", "int"}, {"k", "int"}});
    for (uint64_t row = 0; row < leftRows; ++row) {
      l.integer(row);
      l.integer(rng.below(rightRows));
      l.endRow();
    }
    out.tables.push_back(tableJson(l, workload));
  }
  tableWriter r(input, dir + "/" + workload + "_r.csv", "r", {{"k", "int"}, {"kname", "char(8)"}});
  const char* names[rightRows] = {"amber", "birch", "cedar", "dune",  "ember",
                                  "fjord", "grove", "heath", "inlet", "juniper"};
  for (uint64_t k : {7, 2, 9, 0, 4, 1, 8, 5, 3, 6}) {
    r.integer(k);
    r.string(names[k]);
    r.endRow();
  }
  out.tables.push_back(tableJson(r, workload));
  out.expected = leftRows;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) sink::fail("usage: bigdata WORKLOAD SCALE SEED OUTDIR");
  std::string workload = argv[1], dir = argv[4];
  double scale = std::atof(argv[2]);
  uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  if (!(scale > 0)) sink::fail("SCALE must be positive");
  written out;
  uint64_t inputBytes = 0, inputLines = 0;
  {
    sink input(dir + "/" + workload + ".txt");
    input.text("q(l, r)\n");
    if (workload == "bigbuild" || workload == "bigbuild-str") {
      out = writeBigBuild(input, dir, workload, scale, seed, workload == "bigbuild-str");
    } else if (workload == "bigprobe") {
      out = writeBigProbe(input, dir, workload, scale, seed);
    } else {
      sink::fail("unknown workload " + workload + " (bigbuild, bigbuild-str, bigprobe)");
    }
    inputBytes = input.bytes();
  }
  std::string tables;
  for (const std::string& t : out.tables) tables += (tables.empty() ? "" : ",\n  ") + t;
  // The query line, then per table an empty line, a header line and its rows.
  inputLines = 1;
  for (const std::string& t : out.tables) {
    size_t at = t.find("\"rows\": ") + 8;
    inputLines += 2 + std::strtoull(t.c_str() + at, nullptr, 10);
  }
  std::FILE* json = std::fopen((dir + "/" + workload + ".json").c_str(), "wb");
  if (!json) sink::fail("cannot write the JSON record");
  std::fprintf(json,
               "{\"workload\": \"%s\", \"scale\": %g, \"seed\": %llu, \"input\": \"%s.txt\",\n"
               " \"input_bytes\": %llu, \"input_lines\": %llu, \"query\": [\"l\", \"r\"],\n"
               " \"sql\": \"SELECT * FROM l NATURAL JOIN r\",\n"
               " \"tables\": [%s],\n \"expected_rows\": %llu}\n",
               workload.c_str(), scale, (unsigned long long)seed, workload.c_str(),
               (unsigned long long)inputBytes, (unsigned long long)inputLines, tables.c_str(),
               (unsigned long long)out.expected);
  std::fclose(json);
  return 0;
}
