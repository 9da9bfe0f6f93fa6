// The large join for measuring joins through temporary files (not part of the build or the
// tests): a(k int, w int) of 3,000,000 rows probing b(k int, name char(16), v int) of
// 24,000,000 rows, about 0.9 GB of input in all, with sparse integer keys, one row of b in
// sixteen repeating the key of the row before it. Every left key is a key of b.
//
//   g++ -O2 -std=c++20 -o gen bench/spill_measure.cpp && ./gen > big.txt
//   /usr/bin/time -f '%e s %M KB' build/natjoin big.txt out.txt
//   /usr/bin/time -f '%e s %M KB' prlimit --data=268435456 build/natjoin big.txt out.txt
//
// Optional arguments: the rows of b, then the rows of a.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace {

// Row `row`'s key: distinct and scattered over the positive 31-bit numbers (an odd multiplier
// is a bijection modulo 2^31), except that row 16n + 15 repeats row 16n + 14's.
uint32_t keyOf(uint64_t row) {
  uint64_t base = row - (row % 16 == 15 ? 1 : 0);
  return uint32_t((base * 2654435761ull) & 0x7fffffff);
}

void flushIfFull(std::string& out, bool force = false) {
  if (!force && out.size() < (size_t(1) << 20)) return;
  fwrite(out.data(), 1, out.size(), stdout);
  out.clear();
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t rightRows = argc > 1 ? std::stoull(argv[1]) : 24000000;
  uint64_t leftRows = argc > 2 ? std::stoull(argv[2]) : 3000000;
  std::mt19937_64 random(7);
  std::string out = "q(a, b)\n\na(k int, w int)\n";
  char line[96];
  for (uint64_t row = 0; row < leftRows; ++row) {
    int size = snprintf(line, sizeof line, "%u,%llu\n", keyOf(random() % rightRows),
                        static_cast<unsigned long long>(row));
    out.append(line, size_t(size));
    flushIfFull(out);
  }
  out += "\nb(k int, name char(16), v int)\n";
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (uint64_t row = 0; row < rightRows; ++row) {
    uint64_t bits = random();
    char name[17];
    for (int letter = 0; letter < 16; ++letter) {
      name[letter] = letters[bits % 62];
      bits /= 62;
      if (letter == 9) bits = random();
    }
    name[16] = 0;
    int size = snprintf(line, sizeof line, "%u,'%s',%llu\n", keyOf(row), name,
                        static_cast<unsigned long long>(row % 1000000));
    out.append(line, size_t(size));
    flushIfFull(out);
  }
  flushIfFull(out, true);
}
