// An integer field of a printed row read from one look at its first sixty-four bytes
// (printedIntAt) gives the number printed there, and declines the rows it cannot read so.
#include "join/printedint.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

// The row, with a line end, between `lead` bytes of text before it and 64 after it.
struct placedRow {
  std::string bytes;
  size_t rowAt;
  placedRow(const std::string& row, size_t lead, size_t trail = 64)
      : bytes(std::string(lead, '7') + row + "\n" + std::string(trail, '9')), rowAt(lead) {}
  const char* first() const { return bytes.data(); }
  const char* at() const { return bytes.data() + rowAt; }
  const char* stop() const { return bytes.data() + bytes.size(); }
};

struct intCase {
  const char* row;
  uint32_t field;
  bool read;
  int32_t value;
};

TEST(PrintedInt, ReadsTheFieldOrDeclines) {
  const intCase cases[] = {
      {"7", 0, true, 7},
      {"0,5", 1, true, 5},
      {"12345678,1", 0, true, 12345678},
      {"123456789,1", 0, true, 123456789},
      {"2147483647,-2147483648", 0, true, INT_MAX},
      {"2147483647,-2147483648", 1, true, INT_MIN},
      {"-1,-10,-100000000", 2, true, -100000000},
      {"1,2,3,4,5,6", 5, true, 6},
      {"4,'text, with commas'", 0, true, 4},
      // The field ends past the first sixty-four bytes.
      {"1,22222222222222222222222222222222222222222222222222222222222222,3", 2, false, 0},
  };
  for (const intCase& c : cases) {
    placedRow row(c.row, 16);
    int32_t value = 0;
    const char* feed = nullptr;
    EXPECT_EQ(printedIntAt(row.first(), row.at(), row.stop(), c.field, value, feed), c.read)
        << c.row;
    if (c.read) {
      EXPECT_EQ(value, c.value) << c.row;
    }
    // The row's line end, where it lies within the sixty-four bytes looked at.
    size_t length = std::string(c.row).size();
    EXPECT_EQ(feed, length < 64 ? row.at() + length : nullptr) << c.row;
  }
}

TEST(PrintedInt, DeclinesReadsOutsideTheText) {
  int32_t value = 0;
  const char* feed = nullptr;
  // Fewer than sixty-four bytes from the row to the text's end.
  placedRow nearEnd("5,6", 16, 10);
  EXPECT_FALSE(printedIntAt(nearEnd.first(), nearEnd.at(), nearEnd.stop(), 1, value, feed));
  // The word that ends at a short field would begin before the text; two words at a long one.
  placedRow atStart("5,6", 0);
  EXPECT_FALSE(printedIntAt(atStart.first(), atStart.at(), atStart.stop(), 0, value, feed));
  placedRow longAtStart("1234567890", 5);
  EXPECT_FALSE(
      printedIntAt(longAtStart.first(), longAtStart.at(), longAtStart.stop(), 0, value, feed));
  placedRow longFurther("1234567890", 6);
  EXPECT_TRUE(
      printedIntAt(longFurther.first(), longFurther.at(), longFurther.stop(), 0, value, feed));
  EXPECT_EQ(value, 1234567890);
}

TEST(PrintedInt, GivesThePrintedNumbersOfRandomRows) {
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int64_t> any(INT_MIN, INT_MAX);
  std::uniform_int_distribution<int> digits(1, 10), fields(1, 5);
  for (int round = 0; round < 20000; ++round) {
    int count = fields(random);
    std::vector<int32_t> values;
    std::string row;
    for (int field = 0; field < count; ++field) {
      // Every length of number, not only the ten digits most of the range has.
      int64_t limit = 1;
      for (int digit = digits(random); digit > 1; --digit) limit *= 10;
      int32_t value = int32_t(any(random) % (limit * 10));
      values.push_back(value);
      if (field > 0) row += ',';
      row += std::to_string(value);
    }
    placedRow placed(row, 16);
    for (int field = 0; field < count; ++field) {
      int32_t value = 0;
      const char* feed = nullptr;
      ASSERT_TRUE(printedIntAt(placed.first(), placed.at(), placed.stop(), field, value, feed))
          << row;
      ASSERT_EQ(value, values[size_t(field)]) << row;
      ASSERT_EQ(feed, placed.at() + row.size()) << row;
    }
  }
}

}  // namespace
