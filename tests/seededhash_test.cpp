// The string hash against the polynomial it stands for, evaluated here the plain way: every
// size from 0 to 40 (whole chunks, a short tail read from the word before it, a text shorter
// than a word), at every offset of a buffer, so that no read takes a byte from outside the text.
#include "base/seededhash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

uint64_t plainMulMod(uint64_t a, uint64_t b) {
  return uint64_t((unsigned __int128)a * b % keySeed::prime);
}

// The polynomial of one text at `point`, from `hash` on: its 7-byte chunks, then its size.
uint64_t plainHash(uint64_t hash, uint64_t point, const std::string& text) {
  for (size_t at = 0; at < text.size(); at += 7) {
    uint64_t chunk = 0;
    for (size_t index = at; index < text.size() && index < at + 7; ++index)
      chunk |= uint64_t(uint8_t(text[index])) << (8 * (index - at));
    hash = (plainMulMod(hash, point) + chunk) % keySeed::prime;
  }
  return (plainMulMod(hash, point) + text.size()) % keySeed::prime;
}

TEST(SeededHash, IsThePolynomialOfTheTextsChunks) {
  std::mt19937_64 random(7);
  const keySeed seed = keySeed::fixed(11);
  std::string buffer(64, '\0');
  for (char& byte : buffer) byte = char(random());
  for (size_t size = 0; size <= 40; ++size) {
    for (size_t offset = 0; offset + size <= buffer.size(); ++offset) {
      std::string text = buffer.substr(offset, size);
      uint64_t hash = hashBytes(0, seed.point, buffer.data() + offset, size);
      ASSERT_EQ(hash % keySeed::prime, plainHash(0, seed.point, text))
          << "size " << size << " offset " << offset;
      // A second text continues the first one's polynomial.
      ASSERT_EQ(hashBytes(hash, seed.point, "abc", 3) % keySeed::prime,
                plainHash(plainHash(0, seed.point, text), seed.point, "abc"));
    }
  }
}

TEST(SeededHash, StaysBelowTheBoundAProductTakes) {
  // The largest values the lazy reduction can hand on, at the largest point.
  const uint64_t point = keySeed::prime - 1;
  uint64_t hash = (uint64_t(1) << 61) + 1 + ((uint64_t(1) << 56) - 1);
  for (int round = 0; round < 1000; ++round) {
    hash = mulModPrime(hash, point);
    ASSERT_LT(hash, (uint64_t(1) << 61) + 2);
    hash += (uint64_t(1) << 56) - 1;
  }
}

}  // namespace
