// sectionEndsOf against a plain reading of the text: for every count of ranks from 1 to 9, the
// ranks' lists laid end to end in rank order are the starts of the empty lines (nothing, or
// "\r", before a "\n") that follow a line that is not empty. The texts are seeded random runs
// of 'a', "\n" and "\r", so the shares' bounds fall inside lines, between the two bytes of a
// "\r\n", and on either side of an empty line. Prints each mismatch; exits 1 on any.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mpi/rankinput.h"

namespace {

bool emptyLineAt(std::string_view text, size_t at) {
  return text.substr(at, 1) == "\n" || text.substr(at, 2) == "\r\n";
}

// The empty lines after a line that is not empty, line by line.
std::vector<uint64_t> plainly(std::string_view text) {
  std::vector<uint64_t> ends;
  bool lastEmpty = false;
  for (size_t at = 0; at < text.size();) {
    size_t feed = text.find('\n', at);
    bool empty = emptyLineAt(text, at);
    if (empty && !lastEmpty) ends.push_back(at);
    lastEmpty = empty;
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  return ends;
}

std::string randomText(std::mt19937& random) {
  static const char bytes[] = {'a', 'a', 'a', '\n', '\n', '\r'};
  std::string text(random() % 80, ' ');
  for (char& byte : text) byte = bytes[random() % sizeof bytes];
  return text;
}

}  // namespace

int main() {
  std::mt19937 random(7);
  int failures = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string text = randomText(random);
    const std::vector<uint64_t> expected = plainly(text);
    for (int count = 1; count <= 9; ++count) {
      std::vector<uint64_t> found;
      for (int rank = 0; rank < count; ++rank) {
        std::vector<uint64_t> mine = sectionEndsOf(text, rank, count);
        found.insert(found.end(), mine.begin(), mine.end());
      }
      if (found != expected && failures++ < 10) {
        std::printf("round %d, %d ranks: %zu ends, expected %zu\n", round, count, found.size(),
                    expected.size());
      }
    }
  }
  return failures ? 1 : 0;
}
