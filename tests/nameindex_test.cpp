// The index of numbers by name that the catalog and column matching use: every name added is
// found again with its own number, other names are not, across the index's growth, and even
// under a seed that sends every short name to the same slot.
#include "base/nameindex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void expectFindsEveryName(const keySeed& seed) {
  std::vector<std::string> names;
  for (int number = 0; number < 3000; ++number)
    names.push_back(std::string("n").append(std::to_string(number)));
  names.push_back("");
  names.push_back("a long name that takes several pieces of the hash");
  nameIndex index(seed);
  auto nameOf = [&](uint32_t number) { return std::string_view(names[number]); };
  for (uint32_t number = 0; number < names.size(); ++number) {
    EXPECT_EQ(index.find(names[number], nameOf), nameIndex::absent) << names[number];
    index.add(names[number], number);
  }
  for (uint32_t number = 0; number < names.size(); ++number)
    EXPECT_EQ(index.find(names[number], nameOf), number) << names[number];
  for (const char* other : {"n3000", "N1", "n01", "a long name that takes several pieces"})
    EXPECT_EQ(index.find(other, nameOf), nameIndex::absent) << other;
}

TEST(NameIndex, FindsEveryNameAddedAndNoOther) { expectFindsEveryName(keySeed::fixed(7)); }

TEST(NameIndex, FindsEveryNameWhenShortNamesAllCollide) {
  // At the point 1 with the multiplier 1, a name of under four bytes hashes below 2^32, so its
  // tag, the product's high half, is 0: one home slot for all of them.
  keySeed degenerate;
  degenerate.point = 1;
  degenerate.multiplier = 1;
  expectFindsEveryName(degenerate);
}

TEST(NameIndex, ReservedRoomFindsTheSame) {
  nameIndex index;
  index.reserve(1000);
  std::vector<std::string> names{"k", "v", "K"};
  auto nameOf = [&](uint32_t number) { return std::string_view(names[number]); };
  for (uint32_t number = 0; number < names.size(); ++number) index.add(names[number], number);
  EXPECT_EQ(index.find("K", nameOf), 2u);
  EXPECT_EQ(index.find("k", nameOf), 0u);
  EXPECT_EQ(index.find("w", nameOf), nameIndex::absent);
}

}  // namespace
