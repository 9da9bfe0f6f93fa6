// The merge of a join's tagged result stretches by tag: shared among threads, each range of
// tags merged on its own, it must give the bytes of one merge of the whole stretches, lines of
// one tag in stretch order, whatever falls on a range's boundary.
#include "spill/tagmerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Seeded stretches of a few megabytes (enough for several ranges): sparse tags, a tag with
// thousands of lines in one stretch, tags that every stretch shares (among them the ranges'
// first tags), lines with no row after their tag, and a stretch with no lines at all.
struct taggedResults {
  explicit taggedResults(const std::string& directory) : file(directory) {
    std::mt19937_64 random(22);
    const size_t stretchCount = 6;
    for (size_t stretch = 0; stretch < stretchCount; ++stretch) {
      uint64_t begin = file.size();
      file.append("(x int)\n");
      size_t lines = stretch == 3 ? 0 : 15000 + random() % 15000;
      std::vector<uint64_t> stretchTags;
      for (size_t line = 0; line < lines; ++line) stretchTags.push_back(random() % tags);
      if (stretch == 1) stretchTags.insert(stretchTags.end(), 20000, tags / 2);
      for (uint64_t shared = 0; shared < tags; shared += 1000) stretchTags.push_back(shared);
      stretchTags.push_back(tags - 1);
      std::sort(stretchTags.begin(), stretchTags.end());
      for (uint64_t tag : stretchTags) {
        std::string row =
            random() % 50 == 0 ? "" : std::string(10 + random() % 60, char('a' + stretch));
        file.append(std::to_string(tag));
        if (!row.empty()) file.append("," + row);
        file.put('\n');
        expected.push_back({tag, stretch, row});
      }
      stretches.push_back({begin, file.size()});
    }
    file.flush();
    std::stable_sort(expected.begin(), expected.end(), [](const auto& one, const auto& other) {
      return std::tie(std::get<0>(one), std::get<1>(one)) <
             std::tie(std::get<0>(other), std::get<1>(other));
    });
  }
  std::string expectedBytes() const {
    std::string bytes;
    for (const auto& [tag, stretch, row] : expected) bytes.append(row).push_back('\n');
    return bytes;
  }

  static constexpr uint64_t tags = 100000;
  tempFile file;
  std::vector<tagStretch> stretches;
  std::vector<std::tuple<uint64_t, size_t, std::string>> expected;
};

TEST(tagMerge, RangesMergedSideBySideGiveTheBytesOfOneMerge) {
  fs::path dir = makeScratchFolder("natjoin-tagmerge");
  ASSERT_FALSE(dir.empty());
  {
    taggedResults results(dir.string());
    std::string expected = results.expectedBytes();
    ASSERT_GT(expected.size(), size_t(4) << 20);  // several ranges of a megabyte
    // No room for more than one thread's buffers, room for eight threads' smallest, and room
    // for the largest buffers a stream takes.
    for (size_t threads : {1, 3, 8})
      for (uint64_t bufferBytes : {uint64_t(0), uint64_t(8 * 6 * 4096), uint64_t(1) << 30}) {
        output out;
        mergeStretches(results.file, results.stretches, results.tags, out,
                       sharing{threads, 0, nullptr}, bufferBytes);
        EXPECT_TRUE(out.str() == expected) << threads << " threads, buffers " << bufferBytes;
      }
  }
  fs::remove_all(dir);
}

}  // namespace
