// The copy of the input that opens the output: every "\r\n" becomes "\n", any other byte stays,
// and a last line without a line feed gets one; a large input is searched a piece per thread,
// so a line end that straddles two pieces must come out as one found on a single thread.
#include "io/input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/parallel.h"

namespace {

std::string copied(const std::string& text, const sharing& among) {
  auto input = std::make_shared<const inputText>(text);
  output out;
  copyLines(input, out, among);
  return out.str();
}

TEST(CopyLines, CarriageReturnsBeforeLineFeedsGoWhereverThePiecesEnd) {
  constexpr size_t piece = size_t(4) << 20;  // the pieces the threads search
  std::string text(5 * piece + 123, 'x');
  std::string expected;
  // Line ends at, just before and just after each piece's end, and a lone carriage return.
  for (size_t boundary = piece; boundary < text.size(); boundary += piece) {
    text[boundary - 1] = '\r';
    text[boundary] = '\n';
    text[boundary + 7] = '\r';
    text[boundary + 8] = '\n';
    text[boundary - 9] = '\r';
  }
  text[text.size() - 1] = '\r';  // a carriage return that ends the text, without a line feed
  for (size_t at = 0; at < text.size(); ++at)
    if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) expected += text[at];
  expected += '\n';
  EXPECT_TRUE(copied(text, sharing{}) == expected);
  EXPECT_TRUE(copied(text, sharing{4, 0}) == expected);
  EXPECT_EQ(copied("", sharing{4, 0}), "\n");
  EXPECT_EQ(copied("q\r\n\r\n", sharing{4, 0}), "q\n\n");
}

}  // namespace
