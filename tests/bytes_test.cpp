// The byte searches that every reader rests on, checked against a plain loop: at every start
// and end within a text, so that each search meets its whole blocks, its masked last block and
// its byte-by-byte end, and with the text's last byte at the end of a readable page, where a
// block read past the end would fault. The same tests run on whichever vector code the build
// takes (SSE2, NEON, or the plain 64-bit words with NATJOIN_SIMD=OFF).
#include "base/bytes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <string_view>

namespace {

const char* plainFind(const char* at, const char* stop, char first, char second) {
  for (; at < stop; ++at)
    if (*at == first || *at == second) return at;
  return nullptr;
}

const char* plainDigitsEnd(const char* at, const char* stop) {
  while (at < stop && *at >= '0' && *at <= '9') ++at;
  return at;
}

// Every search over [begin + from, begin + to) for all from <= to <= size agrees with the loop.
void expectSearchesAgree(const char* begin, size_t size) {
  for (size_t from = 0; from <= size; ++from) {
    for (size_t to = from; to <= size; ++to) {
      const char *at = begin + from, *stop = begin + to;
      if (findByte(at, stop, '\n') == plainFind(at, stop, '\n', '\n') &&
          findEither(at, stop, '\'', '\n') == plainFind(at, stop, '\'', '\n') &&
          digitsEnd(at, stop) == plainDigitsEnd(at, stop))
        continue;
      EXPECT_EQ(findByte(at, stop, '\n'), plainFind(at, stop, '\n', '\n'));
      EXPECT_EQ(findEither(at, stop, '\'', '\n'), plainFind(at, stop, '\'', '\n'));
      EXPECT_EQ(digitsEnd(at, stop), plainDigitsEnd(at, stop));
      FAIL() << "text \"" << std::string_view(begin, size) << "\" from " << from << " to " << to;
    }
  }
}

// Bytes that each search looks for, their neighbours in value ('/' and ':' border the digits),
// and bytes whose top bit is set, which a signed comparison or a carry could take for others.
std::string randomText(std::mt19937& random, size_t size) {
  const char bytes[] = {
      '\n', '\'', '0',  '5',        '9',        '/',        ':',        'a',
      ',',  '\r', '\0', char(0x80), char(0xB0), char(0xFF), char(0x8A), char(0x39 + 0x80)};
  std::string text;
  for (size_t at = 0; at < size; ++at)
    text += random() % 3 == 0 ? bytes[random() % std::size(bytes)] : "0123456789"[random() % 10];
  return text;
}

TEST(ByteSearch, AgreesWithPlainLoopEverywhereInText) {
  std::mt19937 random(1220);
  for (int round = 0; round < 300; ++round) {
    std::string text = randomText(random, random() % 60);
    expectSearchesAgree(text.data(), text.size());
  }
  // Every byte value, each alone in a run of digits, so that no value is mistaken for another.
  for (int value = 0; value < 256; ++value) {
    std::string text = std::string(20, '7') + char(value) + std::string(20, '7');
    expectSearchesAgree(text.data(), text.size());
  }
}

TEST(ByteSearch, TextEndingAtUnreadablePageIsSearchedSafely) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* pages = static_cast<char*>(mapped);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  std::mt19937 random(4096);
  for (int round = 0; round < 40; ++round) {
    std::string text = randomText(random, 1 + random() % 40);
    char* begin = pages + page - text.size();
    text.copy(begin, text.size());
    expectSearchesAgree(begin, text.size());
  }
  munmap(mapped, 2 * page);
}

}  // namespace
