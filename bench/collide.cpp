// collide SHAPE ROWS SEED: writes to standard output a join input q(l, r) whose right table's
// keys are chosen against an unseeded hash: integer keys whose spread (multiply by the golden
// ratio constant) has a tiny high half, so that they all fall into the first few buckets of a
// table sized by its rows; string keys of 16 bytes whose word-by-word hash ends in one fixed
// value, so that they share one fingerprint. "random-SHAPE" writes keys of the same shape and
// sizes drawn at random, the baseline they are compared with. The left table has as many rows
// as the right, each probing a right key, so the result has one row per left row (every key
// occurs once).
//
// Shapes: int1 (one integer key), int2 (two integer keys), str (one string key), mixed (a string
// key and an integer key).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;

uint64_t mix(uint64_t value) {
  value *= golden;
  return value ^ (value >> 29);
}

// The inverse of `golden` modulo 2^64, by Newton's iteration.
uint64_t inverse(uint64_t odd) {
  uint64_t x = odd;
  for (int step = 0; step < 6; ++step) x *= 2 - odd * x;
  return x;
}

// Integers whose spread has a high half below `limit`, found by trying every 32-bit value.
std::vector<uint32_t> collidingInts(size_t wanted) {
  uint64_t limit = wanted + 1;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::vector<uint32_t>> found(threads);
  std::vector<std::thread> team;
  for (unsigned t = 0; t < threads; ++t) {
    team.emplace_back([&, t] {
      uint64_t from = (uint64_t(1) << 32) * t / threads,
               to = (uint64_t(1) << 32) * (t + 1) / threads;
      for (uint64_t x = from; x < to; ++x) {
        if ((((x ^ (x >> 31)) * golden) >> 32) < limit) found[t].push_back(uint32_t(x));
      }
    });
  }
  for (auto& thread : team) thread.join();
  std::vector<uint32_t> all;
  for (auto& part : found) all.insert(all.end(), part.begin(), part.end());
  if (all.size() > wanted) all.resize(wanted);
  return all;
}

// Pairs (a, b) whose packed key a << 32 | b spreads to a high half below `limit`: the spread is
// chosen, and the key found by undoing the multiply and the shift.
std::vector<uint64_t> collidingPairs(size_t wanted, std::mt19937_64& random) {
  uint64_t undo = inverse(golden);
  std::vector<uint64_t> keys;
  for (size_t index = 0; index < wanted; ++index) {
    uint64_t spread = (uint64_t(index % (wanted / 64 + 1)) << 32) | (random() & 0xFFFFFFFFull);
    uint64_t shifted = spread * undo;  // = key ^ (key >> 31)
    keys.push_back(shifted ^ (shifted >> 31) ^ (shifted >> 62));
  }
  return keys;
}

bool printable(uint64_t word) {
  for (int index = 0; index < 8; ++index) {
    char byte = char(word >> (8 * index));
    if (byte < 0x20 || byte > 0x7E || byte == '\'' || byte == ',' || byte == '"' || byte == '\\')
      return false;
  }
  return true;
}

// 16-byte strings with one hash: a printable first word, and a second word that brings the
// running hash to one fixed value; tried until that second word is printable too.
std::vector<std::string> collidingStrings(size_t wanted, uint64_t seed) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::vector<std::string>> found(threads);
  std::vector<std::thread> team;
  const uint64_t start = 0x243F6A8885A308D3ull ^ 16, target = 0x4142434445464748ull;
  for (unsigned t = 0; t < threads; ++t) {
    team.emplace_back([&, t] {
      std::mt19937_64 random(seed * 1000 + t);
      while (found[t].size() < wanted / threads + 1) {
        uint64_t first = 0;
        for (int index = 0; index < 8; ++index)
          first |= uint64_t('a' + random() % 26) << (8 * index);
        uint64_t second = mix(start ^ first) ^ target;
        if (!printable(second)) continue;
        std::string text(16, ' ');
        std::memcpy(text.data(), &first, 8);
        std::memcpy(text.data() + 8, &second, 8);
        found[t].push_back(text);
      }
    });
  }
  for (auto& thread : team) thread.join();
  std::vector<std::string> all;
  for (auto& part : found) all.insert(all.end(), part.begin(), part.end());
  all.resize(wanted);
  return all;
}

std::string randomString(std::mt19937_64& random) {
  std::string text(16, ' ');
  for (char& byte : text) byte = char('a' + random() % 26);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: collide [random-](int1|int2|str|mixed) ROWS SEED\n");
    return 2;
  }
  std::string shape = argv[1];
  bool random = shape.rfind("random-", 0) == 0;
  if (random) shape = shape.substr(7);
  size_t rows = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 generator(std::strtoull(argv[3], nullptr, 10));

  std::vector<std::string> keys;  // each key's printed fields, comma-separated
  std::string keyCols;
  if (shape == "int1") {
    keyCols = "k int";
    if (random) {
      for (size_t index = 0; index < rows; ++index)
        keys.push_back(std::to_string(int32_t(generator())));
    } else {
      for (uint32_t value : collidingInts(rows)) keys.push_back(std::to_string(int32_t(value)));
    }
  } else if (shape == "int2") {
    keyCols = "a int, b int";
    std::vector<uint64_t> packed;
    if (random) {
      for (size_t index = 0; index < rows; ++index) packed.push_back(generator());
    } else {
      packed = collidingPairs(rows, generator);
    }
    for (uint64_t key : packed)
      keys.push_back(std::to_string(int32_t(key >> 32)) + "," +
                     std::to_string(int32_t(uint32_t(key))));
  } else if (shape == "str" || shape == "mixed") {
    keyCols = shape == "str" ? "s char(16)" : "s char(16), k int";
    std::vector<std::string> texts;
    if (random) {
      for (size_t index = 0; index < rows; ++index) texts.push_back(randomString(generator));
    } else {
      texts = collidingStrings(rows, generator());
    }
    for (const std::string& text : texts)
      keys.push_back("'" + text + "'" + (shape == "mixed" ? ",7" : ""));
  } else {
    std::fprintf(stderr, "collide: unknown shape %s\n", argv[1]);
    return 2;
  }
  if (keys.size() < rows) {
    std::fprintf(stderr, "collide: found only %zu keys\n", keys.size());
    return 1;
  }

  std::string out = "q(l, r)\n\nl(" + keyCols + ", w int)\n";
  for (size_t index = 0; index < rows; ++index) {
    out += keys[generator() % rows];
    out += "," + std::to_string(index) + "\n";
  }
  out += "\nr(" + keyCols + ", v int)\n";
  for (size_t index = 0; index < rows; ++index)
    out += keys[index] + "," + std::to_string(index) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
