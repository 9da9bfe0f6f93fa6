// Differential test of the join against SQLite, an independent SQL engine. From a fixed seed it
// generates many well-formed inputs: 2 to 4 tables with distinct column names inside each table,
// integer and char(N) columns, every shared name of one kind, overlaps from none to all, values
// drawn from small domains so that keys repeat on both sides, integers up to the 32-bit limits
// and strings with spaces and commas. Each input is run through the built tool; the same tables
// are loaded into an in-memory SQLite database and joined with
// SELECT * FROM t1 NATURAL JOIN t2 NATURAL JOIN ... The result columns must be the same names in
// the same order, and the rows the same multiset. SQLite promises no row order, so the order is
// checked against a small nested-loop model instead: for each left row in order, its partners in
// right-row order, one join at a time from left to right.
//
// The generator keeps to inputs on which both engines mean the same thing: table names are
// distinct, a later mention of a table is never the first table (that mention would find the
// running result itself, where SQL would read the table afresh), and a name has one kind in every
// table, so values of different kinds never meet.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "launcher.h"
#include "reference_join.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using reference::column;
using reference::relation;
using reference::value;

struct query {
  std::vector<relation> tables;
  std::vector<size_t> joinList;  // indices into tables
};

// The printed form of a row, as the tool writes it.
std::string printed(const std::vector<value>& values) { return reference::printedRow(values); }

// ---- Generator ---------------------------------------------------------------------------------

class generator {
 public:
  explicit generator(uint32_t seed) : random(seed) {}

  query next() {
    query q;
    // A small pool of names, each with one type for the whole input; a small pool makes shared
    // columns likely, and sometimes no two tables share any.
    size_t poolSize = pick(2, 7);
    std::vector<column> pool;
    for (size_t at = 0; at < poolSize; ++at) {
      std::string type = chance(50) ? "int" : "char(" + std::to_string(pick(1, 20)) + ")";
      std::string name = "c";
      name += std::to_string(at);
      pool.push_back(column{name, type});
    }
    // Each name draws its values from a small domain, so keys repeat within and across tables.
    std::vector<std::vector<value>> domains;
    for (const column& c : pool) domains.push_back(domain(c.isInt()));

    size_t tableCount = pick(2, 4);
    for (size_t t = 0; t < tableCount; ++t) {
      relation r;
      r.name = 't';
      r.name += std::to_string(t + 1);
      std::vector<size_t> order(pool.size());
      for (size_t at = 0; at < order.size(); ++at) order[at] = at;
      std::shuffle(order.begin(), order.end(), random);
      size_t width = pick(1, std::min<size_t>(4, pool.size()));
      std::vector<size_t> chosen(order.begin(), order.begin() + width);
      for (size_t index : chosen) r.cols.push_back(pool[index]);
      size_t rowCount = pick(0, 8);
      for (size_t n = 0; n < rowCount; ++n) {
        std::vector<value> values;
        for (size_t index : chosen)
          values.push_back(domains[index][pick(0, domains[index].size() - 1)]);
        r.rows.push_back(values);
      }
      q.tables.push_back(r);
    }
    for (size_t t = 0; t < tableCount; ++t) q.joinList.push_back(t);
    // Now and then a later mention of a table already joined (never of the first table).
    if (tableCount > 2 && chance(20)) q.joinList.push_back(pick(1, tableCount - 1));
    return q;
  }

 private:
  size_t pick(size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(random);
  }
  bool chance(int percent) { return int(pick(0, 99)) < percent; }

  std::vector<value> domain(bool isInt) {
    static const int64_t notable[] = {
        0, 1, -1, 7, 42, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, -100000};
    static const char* const texts[] = {"",    "a",   "a b", " lead", "trail ",   "x,y", "1, 2, 3",
                                        "ann", "Ann", ",",   "  ",    "Oslo, NO", "12",  "sp  ace"};
    std::vector<value> values;
    size_t size = pick(1, 5);
    for (size_t at = 0; at < size; ++at) {
      if (isInt) {
        int64_t number =
            chance(60)
                ? notable[pick(0, std::size(notable) - 1)]
                : int64_t(std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(random));
        values.push_back(value{true, number, ""});
      } else {
        values.push_back(value{false, 0, texts[pick(0, std::size(texts) - 1)]});
      }
    }
    return values;
  }

  std::mt19937 random;
};

// The input file of a query. Some integers are written in other forms that read as the same
// number ("+7", "007"), which the tool prints canonically.
std::string inputText(const query& q, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text = "q(";
  for (size_t at = 0; at < q.joinList.size(); ++at)
    text += (at ? ", " : "") + q.tables[q.joinList[at]].name;
  text += ")\n";
  for (const relation& r : q.tables) {
    text += "\n" + r.name + "(";
    for (size_t at = 0; at < r.cols.size(); ++at)
      text += (at ? ", " : "") + r.cols[at].name + " " + r.cols[at].type;
    text += ")\n";
    for (const auto& values : r.rows) {
      std::string line;
      for (size_t at = 0; at < values.size(); ++at) {
        if (at > 0) line += ',';
        const value& v = values[at];
        if (!v.isInt) {
          line += "'" + v.text + "'";
        } else if (v.number >= 0 && random() % 8 == 0) {
          line += (random() % 2 ? "+" : "00") + std::to_string(v.number);
        } else {
          line += std::to_string(v.number);
        }
      }
      text += line + "\n";
    }
  }
  return text;
}

// ---- The nested-loop model (tests/support/reference_join) ------------------------------------

relation evaluate(const query& q) {
  relation accumulator = q.tables[q.joinList[0]];
  for (size_t at = 1; at < q.joinList.size(); ++at)
    accumulator = reference::join(accumulator, q.tables[q.joinList[at]]);
  return accumulator;
}

// ---- SQLite ------------------------------------------------------------------------------------

struct sqlResult {
  std::vector<std::string> names;
  std::vector<std::string> rows;  // in the tool's printed form
};

sqlResult runSqlite(const query& q) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  auto exec = [&](const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  };
  for (const relation& r : q.tables) {
    std::string create = "CREATE TABLE " + r.name + "(",
                insert = "INSERT INTO " + r.name + " VALUES(";
    for (size_t at = 0; at < r.cols.size(); ++at) {
      create += (at ? ", " : "") + r.cols[at].name + (r.cols[at].isInt() ? " INTEGER" : " TEXT");
      insert += at ? ", ?" : "?";
    }
    exec(create + ")");
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr), SQLITE_OK);
    for (const auto& values : r.rows) {
      for (size_t at = 0; at < values.size(); ++at) {
        if (values[at].isInt)
          sqlite3_bind_int64(statement, int(at + 1), values[at].number);
        else
          sqlite3_bind_text(statement, int(at + 1), values[at].text.data(),
                            int(values[at].text.size()), SQLITE_TRANSIENT);
      }
      EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  }

  // A table mentioned again gets an alias of its own, as SQL needs.
  std::string select = "SELECT * FROM ";
  for (size_t at = 0; at < q.joinList.size(); ++at)
    select +=
        (at ? " NATURAL JOIN " : "") + q.tables[q.joinList[at]].name + " AS m" + std::to_string(at);
  sqlResult result;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << select << ": " << sqlite3_errmsg(db);
  int count = sqlite3_column_count(statement);
  for (int at = 0; at < count; ++at) result.names.push_back(sqlite3_column_name(statement, at));
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<value> values;
    for (int at = 0; at < count; ++at) {
      if (sqlite3_column_type(statement, at) == SQLITE_INTEGER) {
        values.push_back(value{true, sqlite3_column_int64(statement, at), ""});
      } else {
        const unsigned char* text = sqlite3_column_text(statement, at);
        int size = sqlite3_column_bytes(statement, at);
        values.push_back(value{false, 0, std::string(reinterpret_cast<const char*>(text), size)});
      }
    }
    result.rows.push_back(printed(values));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

// ---- The tool ----------------------------------------------------------------------------------

struct toolRun {
  int status;
  std::string output;
};

toolRun runTool(const fs::path& dir, const std::string& input) {
  fs::path in = dir / "in.txt", out = dir / "out.txt";
  std::ofstream(in, std::ios::binary) << input;
  int status = runBinary(NATJOIN_BINARY, {in.string(), out.string()}).status;
  return {status, readFile(out)};
}

// The column names of a printed header line "result(a int, b char(5))"; the generated names and
// types hold no delimiters, so the columns are the ", "-separated parts.
std::vector<std::string> headerNames(const std::string& header) {
  std::vector<std::string> names;
  std::string inside = header.substr(7, header.size() - 8);
  std::stringstream parts(inside);
  for (std::string part; std::getline(parts, part, ',');) {
    part.erase(0, part.find_first_not_of(' '));
    names.push_back(part.substr(0, part.find(' ')));
  }
  return names;
}

TEST(SqliteDifferential, RandomJoinChainsAgreeWithSqliteAndNestedLoopOrder) {
  char pattern[] = "/tmp/natjoin-sqlite-diff-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path dir = pattern;
  struct removeOnExit {
    fs::path dir;
    ~removeOnExit() { fs::remove_all(dir); }
  } cleanup{dir};
  const uint32_t seed = 20240611;
  const int cases = 400;
  generator make(seed);
  int compared = 0, nonEmpty = 0, crossProducts = 0;
  for (int n = 0; n < cases; ++n) {
    query q = make.next();
    std::string input = inputText(q, seed + uint32_t(n));
    SCOPED_TRACE("case " + std::to_string(n) + ", input:\n" + input);

    toolRun run = runTool(dir, input);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.output.substr(0, input.size() + 1), input + "\n");
    std::vector<std::string> lines;
    std::stringstream rest(run.output.substr(input.size() + 1));
    for (std::string line; std::getline(rest, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0].rfind("result(", 0), 0u) << lines[0];
    std::vector<std::string> rows(lines.begin() + 1, lines.end());

    sqlResult sql = runSqlite(q);
    ASSERT_EQ(headerNames(lines[0]), sql.names);
    std::vector<std::string> sortedTool = rows, sortedSql = sql.rows;
    std::sort(sortedTool.begin(), sortedTool.end());
    std::sort(sortedSql.begin(), sortedSql.end());
    ASSERT_EQ(sortedTool, sortedSql);

    relation expected = evaluate(q);
    std::string header = "result(";
    for (size_t at = 0; at < expected.cols.size(); ++at)
      header += (at ? ", " : "") + expected.cols[at].name + " " + expected.cols[at].type;
    ASSERT_EQ(lines[0], header + ")");
    std::vector<std::string> ordered;
    for (const auto& values : expected.rows) ordered.push_back(printed(values));
    ASSERT_EQ(rows, ordered) << "rows out of nested-loop order";

    ++compared;
    nonEmpty += !rows.empty();
    size_t allColumns = 0;  // the width of the result when no two tables share a name
    for (size_t index : q.joinList) allColumns += q.tables[index].cols.size();
    crossProducts += sql.names.size() == allColumns;
  }
  // The generator must reach the cases that matter, or the agreement says little.
  EXPECT_GT(nonEmpty, cases / 4);
  EXPECT_GT(crossProducts, 0);
  RecordProperty("comparisons", compared);
  std::cout << "SQLite comparisons run and passed: " << compared << " (" << nonEmpty
            << " with rows)\n";
}

}  // namespace
