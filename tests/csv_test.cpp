// natjoin-csv's pieces one by one: the CSV reader on a table of edge cases and its faults, the
// value encoding (a round-trip property over random bytes), canonical integers, the survey and
// the encoder together (a chunk's encoded size is exact), the cutting into chunks, and the
// decoder on natjoin's printed rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "csv/chunks.h"
#include "csv/decoder.h"
#include "csv/encoder.h"
#include "csv/encoding.h"
#include "csv/failure.h"
#include "csv/inference.h"
#include "csv/reader.h"
#include "csv/writer.h"

namespace {

using records = std::vector<std::vector<std::string>>;

records readAll(std::string_view text, char delimiter = ',') {
  csvReader reader(withoutByteOrderMark(text), delimiter, "t.csv");
  std::vector<csvField> fields;
  records all;
  while (reader.next(fields)) {
    std::vector<std::string>& record = all.emplace_back();
    for (const csvField& field : fields) record.push_back(fieldValue(field));
  }
  return all;
}

// The message of the csvError that `action` throws, or "" when it throws none.
template <class Action>
std::string faultOf(const Action& action) {
  try {
    action();
  } catch (const csvError& fault) {
    return fault.message;
  }
  return "";
}

struct readerCase {
  const char* label;
  std::string text;
  records expected;
  char delimiter = ',';
};

TEST(CsvReader, ReadsEdgeCases) {
  std::string wide;
  records wideExpected(1);
  for (int field = 0; field < 2000; ++field) {
    if (field > 0) wide += ',';
    wide += std::to_string(field);
    wideExpected[0].push_back(std::to_string(field));
  }
  const readerCase cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"missing final line feed", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"crlf without final line end", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"lone carriage return is data", "a\rb,c\n", {{"a\rb", "c"}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"trailing delimiter at the end", "a,", {{"a", ""}}},
      {"empty line is one empty field", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"quoted delimiter", "\"a,b\",c\n", {{"a,b", "c"}}},
      {"quoted line feed", "\"a\nb\",c\n", {{"a\nb", "c"}}},
      {"quoted crlf kept", "\"a\r\nb\"\r\n", {{"a\r\nb"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
      {"quoted empty", "\"\",\"\"\n", {{"", ""}}},
      {"only a doubled quote", "\"\"\"\"\n", {{"\""}}},
      {"bare quote inside an unquoted field", "a\"b,c\n", {{"a\"b", "c"}}},
      {"single quotes are data", "'x',it's\n", {{"'x'", "it's"}}},
      {"byte order mark", "\xEF\xBB\xBFid,name\n", {{"id", "name"}}},
      {"utf-8 and nul bytes",
       std::string("\xC3\xA9,a\0b\n", 7),
       {{"\xC3\xA9", std::string("a\0b", 3)}}},
      {"tab delimiter", "a\tb,c\n\"x\ty\"\tz\n", {{"a", "b,c"}, {"x\ty", "z"}}, '\t'},
      {"wide row", wide + "\n", wideExpected},
      {"empty text", "", {}},
  };
  for (const readerCase& test : cases)
    EXPECT_EQ(readAll(test.text, test.delimiter), test.expected) << test.label;
}

TEST(CsvReader, CountsLinesInsideQuotedFields) {
  csvReader reader("a\n\"x\ny\nz\"\nb\n", ',', "t.csv");
  std::vector<csvField> fields;
  std::vector<size_t> lines;
  while (reader.next(fields)) lines.push_back(reader.line());
  EXPECT_EQ(lines, (std::vector<size_t>{1, 2, 5}));
}

TEST(CsvReader, RefusesBrokenQuotingNamingTheLine) {
  EXPECT_EQ(faultOf([] { readAll("a\nb\n\"open\nstill open"); }),
            "t.csv:3: a quoted field is never closed");
  EXPECT_EQ(faultOf([] { readAll("a\n\"x\"y,z\n"); }),
            "t.csv:2: text after the closing quote of a field");
}

TEST(CanonicalInt, AcceptsExactlyWhatNatjoinPrints) {
  for (const char* text : {"0", "7", "-7", "10", "2147483647", "-2147483648", "1000000000"})
    EXPECT_TRUE(isCanonicalInt(text)) << text;
  for (const char* text : {"", "-", "-0", "+1", "007", "00", " 1", "1 ", "1.0", "1e3", "0x1",
                           "2147483648", "-2147483649", "9999999999", "12345678901", "1a"})
    EXPECT_FALSE(isCanonicalInt(text)) << text;
}

// Random text over the bytes the encoding cares about, and a few ordinary ones.
std::string randomText(std::mt19937& random, size_t maxSize) {
  static const std::string alphabet = std::string("\x01\x00'\n\r(,) \"ae\t", 13) + "\xC3\xA9";
  std::string text(random() % (maxSize + 1), ' ');
  for (char& byte : text) byte = alphabet[random() % alphabet.size()];
  return text;
}

TEST(Encoding, ValuesAndNamesComeBackAndHoldNoDelimiter) {
  std::mt19937 random(13);
  for (int round = 0; round < 5000; ++round) {
    std::string value = randomText(random, 12);
    std::string encoded = encoding::encodeValue(value);
    EXPECT_EQ(encoded.find_first_of(std::string("'\n\r")), std::string::npos);
    EXPECT_EQ(encoded.size(), value.size() + encoding::escapesIn(value));
    std::string written(2 * value.size(), '?');
    written.resize(size_t(encoding::writeValue(written.data(), value) - written.data()));
    EXPECT_EQ(written, encoded);
    std::string decoded;
    encoding::appendDecoded(decoded, encoded);
    EXPECT_EQ(decoded, value);

    std::string name = encoding::encodeName(value);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_of(std::string("'\n\r(,) ")), std::string::npos);
    decoded.clear();
    encoding::appendDecoded(decoded, name);
    EXPECT_EQ(decoded, value);
  }
}

TEST(Encoding, KeepsDifferentValuesDifferent) {
  // Values that an escape could confuse: the escape byte itself next to code letters.
  std::vector<std::string> values = {"",
                                     "'",
                                     "\x01q",
                                     "\x01",
                                     "\x01\x01",
                                     "q",
                                     "\x01"
                                     "e",
                                     "e",
                                     "\n",
                                     "\x01n",
                                     "\r\n",
                                     "''"};
  for (size_t first = 0; first < values.size(); ++first)
    for (size_t second = first + 1; second < values.size(); ++second)
      EXPECT_NE(encoding::encodeValue(values[first]), encoding::encodeValue(values[second]));
  EXPECT_NE(encoding::encodeName(""), encoding::encodeName("\x01z"));
}

TEST(Survey, ReadsTheHeaderAndRefusesRepeatsAndEmptyFiles) {
  fileHeader header = readHeader("\"a b\",\"c\"\"d\"\nrest", ',', "t.csv");
  EXPECT_EQ(header.names, (std::vector<std::string>{"a b", "c\"d"}));
  EXPECT_EQ(header.bytes, 13u);
  EXPECT_EQ(header.nextLine, 2u);
  EXPECT_EQ(faultOf([] { readHeader("x,y,x\n", ',', "t.csv"); }),
            "t.csv:1: the header names column \"x\" twice");
  EXPECT_EQ(faultOf([] { readHeader("", ',', "t.csv"); }),
            "t.csv: the file is empty; a header row is needed");
}

TEST(Survey, FindsIntegerColumnsAndWrongFieldCounts) {
  chunkSurvey survey = surveyChunk({"1,007,x\n-5,3,\n", 2}, ',', "t.csv", 3, false);
  EXPECT_EQ(survey.rows, 2u);
  EXPECT_EQ(survey.allInt, (std::vector<char>{1, 0, 0}));
  // A quoted integer is the same integer.
  EXPECT_EQ(surveyChunk({"\"12\"\n", 2}, ',', "t.csv", 1, false).allInt, (std::vector<char>{1}));
  EXPECT_EQ(faultOf([] {
              surveyChunk({"1,2\n3\n", 7}, ',', "t.csv", 2, false);
            }),
            "t.csv:8: 1 field where the header has 2");
  // Padding fills a short row with empty text, which no integer column holds; a long row is
  // still refused.
  EXPECT_EQ(surveyChunk({"1,2\n3\n", 7}, ',', "t.csv", 2, true).allInt, (std::vector<char>{1, 0}));
  for (bool pad : {false, true}) {
    EXPECT_EQ(faultOf([pad] {
                surveyChunk({"1,2,3\n", 2}, ',', "t.csv", 2, pad);
              }),
              "t.csv:2: 3 fields where the header has 2");
  }
}

// Over random chunks, some rows short (padded), and a random choice of kept fields in a random
// order, as renaming and dropping leave them.
TEST(Survey, GivesTheExactEncodedSize) {
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    size_t width = 1 + random() % 4, rows = random() % 6;
    std::string text;
    for (size_t row = 0; row < rows; ++row) {
      size_t fieldCount = random() % 3 == 0 ? 1 + random() % width : width;
      for (size_t column = 0; column < fieldCount; ++column) {
        std::string value =
            column == 0 ? std::to_string(int(random() % 200) - 100) : randomText(random, 6);
        std::string quoted = "\"";
        for (char byte : value) quoted += byte == '"' ? std::string("\"\"") : std::string(1, byte);
        if (column > 0) text += ',';
        text += quoted + "\"";
      }
      text += random() % 2 ? "\r\n" : "\n";
    }
    chunkSurvey survey = surveyChunk({text, 2}, ',', "t.csv", width, true);
    std::vector<uint32_t> fields;
    for (uint32_t field = 0; field < width; ++field)
      if (random() % 3) fields.push_back(field);
    if (fields.empty()) fields.push_back(0);
    std::shuffle(fields.begin(), fields.end(), random);
    std::vector<char> isInt;
    for (uint32_t field : fields) isInt.push_back(field == 0 && survey.allInt[0]);
    std::string lines(encodedSize(survey, fields, isInt) + 16, '?');
    char* end = encodeChunk({text, 2}, ',', fields, isInt, lines.data());
    EXPECT_EQ(size_t(end - lines.data()), encodedSize(survey, fields, isInt)) << text;
  }
}

TEST(Encoder, WritesNatjoinDataLines) {
  std::string text = "7,it's,\"a,\"\"b\"\"\"\n-1,,\"x\ny\"\n";
  std::vector<char> isInt = {1, 0, 0};
  chunkSurvey survey = surveyChunk({text, 2}, ',', "t.csv", 3, false);
  std::string lines(encodedSize(survey, {0, 1, 2}, isInt), '?');
  encodeChunk({text, 2}, ',', {0, 1, 2}, isInt, lines.data());
  EXPECT_EQ(lines, "7,'it\x01qs','a,\"b\"'\n-1,'','x\x01ny'\n");
  // Kept fields in another order; the short second record is padded.
  text = "1,x,y\n2\n";
  survey = surveyChunk({text, 2}, ',', "t.csv", 3, true);
  lines.assign(encodedSize(survey, {2, 0}, {0, 1}), '?');
  encodeChunk({text, 2}, ',', {2, 0}, {0, 1}, lines.data());
  EXPECT_EQ(lines, "'y',1\n'',2\n");
}

// The records of each chunk, read on its own with its first line, in order, as one reader of
// the whole text gives them, each with the line it starts on.
std::vector<std::pair<size_t, std::vector<std::string>>> recordsByChunk(
    const std::vector<textChunk>& chunks) {
  std::vector<std::pair<size_t, std::vector<std::string>>> all;
  for (const textChunk& chunk : chunks) {
    csvReader reader(chunk.text, ',', "t.csv", chunk.firstLine);
    std::vector<csvField> fields;
    while (reader.next(fields)) {
      std::vector<std::string> record;
      for (const csvField& field : fields) record.push_back(fieldValue(field));
      all.push_back({reader.line(), record});
    }
  }
  return all;
}

// Seeded random texts of quoted fields with line feeds, commas and doubled quotes, cut into
// pieces of every small size: every cut lies between records, and the chunks' records and line
// numbers are one reader's.
TEST(Chunks, CutBetweenRecordsByQuoteParity) {
  std::mt19937 random(23);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (size_t row = random() % 30; row > 0; --row) {
      for (size_t column = 0; column < 3; ++column) {
        std::string value = randomText(random, 8);
        bool quote = random() % 2 || value.find_first_of(",\"\r\n") != std::string::npos;
        if (column > 0) text += ',';
        if (!quote) {
          text += value;
          continue;
        }
        text += '"';
        for (char byte : value) text += byte == '"' ? std::string("\"\"") : std::string(1, byte);
        text += '"';
      }
      text += random() % 2 ? "\r\n" : "\n";
    }
    std::vector<std::pair<size_t, std::vector<std::string>>> whole = recordsByChunk({{text, 2}});
    for (size_t size : {1, 2, 3, 7, 16, 64}) {
      std::vector<textChunk> chunks = cutIntoChunks(text, 2, size);
      std::string joined;
      for (const textChunk& chunk : chunks) joined += chunk.text;
      ASSERT_EQ(joined, text);
      EXPECT_EQ(recordsByChunk(chunks), whole) << "round " << round << ", size " << size;
    }
  }
  EXPECT_TRUE(cutIntoChunks("", 2, 1000).empty());
}

// A quote inside an unquoted field breaks the parity: the survey of a chunk cut by parity
// reports it, so that the file is read again as one chunk.
TEST(Chunks, ABareQuoteIsReported) {
  std::string text = "a,5\" tall\nb,\"x\ny\"\nc,d\n";
  std::vector<textChunk> chunks = cutIntoChunks(text, 2, 4);
  ASSERT_GT(chunks.size(), 1u);
  bool reported = false;
  for (const textChunk& chunk : chunks) {
    try {
      reported = reported || surveyChunk(chunk, ',', "t.csv", 2, false).bareQuote;
    } catch (const csvError&) {
      reported = true;  // a cut inside a record may make a chunk unreadable: also a doubt
    }
  }
  EXPECT_TRUE(reported);
  EXPECT_FALSE(surveyChunk({text, 2}, ',', "t.csv", 2, false).bareQuote);  // not cut: no doubt
}

// The CSV records that a decoder of columns of the kinds `isInt`, writing `written`, makes of
// the printed rows `printed` (each ended by a line feed).
std::string decodePrinted(const std::string& printed, std::vector<char> isInt,
                          std::vector<uint32_t> written = {}, char delimiter = ',') {
  if (written.empty())
    for (uint32_t column = 0; column < isInt.size(); ++column) written.push_back(column);
  csvDecoder decoder(std::move(isInt), std::move(written), delimiter);
  std::string csv;
  for (size_t at = 0; at < printed.size();) {
    size_t feed = printed.find('\n', at);
    // The row, its line feed, and bytes that the decoder may read past it.
    std::string row = printed.substr(at, feed + 1 - at) + std::string(rowRewriter::readPast, '\'');
    size_t start = csv.size();
    csv.resize(start + decoder.bound(feed - at));
    csv.resize(size_t(decoder.rewrite(std::string_view(row.data(), feed - at), csv.data() + start) -
                      csv.data()));
    at = feed + 1;
  }
  return csv;
}

TEST(Decoder, TurnsPrintedRowsIntoCsv) {
  std::string printed =
      "1,'plain'\n"
      "-20,'it\x01qs, \"quoted\"'\n"
      "3,'line\x01nfeed\x01r'\n"
      "4,''\n"
      ",''\n";  // an integer column's field of a row without partners
  EXPECT_EQ(decodePrinted(printed, {1, 0}),
            "1,plain\n-20,\"it's, \"\"quoted\"\"\"\n3,\"line\nfeed\r\"\n4,\n,\n");
  EXPECT_EQ(decodePrinted("''\n'a\tb'\n", {0}, {}, '\t'), "\"\"\n\"a\tb\"\n");
  // Values quoted for a delimiter or a double quote before or after an escape, past the
  // decoder's first block of sixteen bytes or at a value's first byte.
  EXPECT_EQ(decodePrinted("'twenty bytes before, then \"q\" \x01n\x01q'\n'\"at first'\n"
                          "'esc\x01qape first, a comma'\n',x'\n",
                          {0}),
            "\"twenty bytes before, then \"\"q\"\" \n'\"\n\"\"\"at first\"\n"
            "\"esc'ape first, a comma\"\n\",x\"\n");
  // Chosen columns, in another order and repeated; a lone empty field is still quoted.
  EXPECT_EQ(decodePrinted("7,'a\x01qb','',8\n", {1, 0, 0, 1}, {3, 1, 3}), "8,a'b,8\n");
  EXPECT_EQ(decodePrinted("7,'',8\n", {1, 0, 1}, {1}), "\"\"\n");
  EXPECT_EQ(csvHeaderRow({"a b", "c,d", "e\"f"}, ','), "a b,\"c,d\",\"e\"\"f\"\n");
  EXPECT_EQ(csvHeaderRow({""}, ','), "\"\"\n");
}

// A row rewritten from two parts, cut at each comma between its values, is the row rewritten
// whole: what a base row's many partners are written from.
TEST(Decoder, WritesARowFromItsParts) {
  std::string row = "7,'a, \"b\"','',,'c\x01nd',-3";
  std::vector<char> isInt = {1, 0, 0, 1, 0, 1};
  csvDecoder decoder(isInt, {0, 1, 2, 3, 4, 5}, ',');
  ASSERT_TRUE(decoder.splits());
  std::string whole = decodePrinted(row + "\n", isInt);
  for (size_t cut : {1, 10, 13, 14, 21}) {
    ASSERT_EQ(row[cut], ',');
    std::string first = row.substr(0, cut) + "\n" + std::string(rowRewriter::readPast, '\'');
    std::string rest = row.substr(cut + 1) + "\n" + std::string(rowRewriter::readPast, '\'');
    std::string csv(decoder.bound(row.size()), '\0');
    size_t column = 0;
    char* at = decoder.rewriteValues({first.data(), cut}, column, csv.data());
    size_t firstColumns = column;
    at = decoder.rewriteValues({rest.data(), row.size() - cut - 1}, column, at);
    *at++ = '\n';
    EXPECT_EQ(std::string(csv.data(), at), whole) << "cut at " << cut;
    EXPECT_EQ(column, isInt.size());
    EXPECT_GT(firstColumns, 0u);
  }
  EXPECT_FALSE(csvDecoder({1, 1}, {1, 0}, ',').splits());  // columns reordered: rewritten whole
}

TEST(Decoder, RefusesRowsItDidNotExpect) {
  EXPECT_NE(faultOf([] { decodePrinted("1,2\n", {1}); }), "");
  EXPECT_NE(faultOf([] { decodePrinted("'open\n", {0}); }), "");
  EXPECT_NE(faultOf([] { decodePrinted("'open, after an escape\x01\n", {0}); }), "");
  EXPECT_NE(faultOf([] { decodePrinted("1\n", {1, 1}); }), "");
  EXPECT_NE(faultOf([] { decodePrinted("1\n", {1, 1}, {1}); }), "");
}

}  // namespace
