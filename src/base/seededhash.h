#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>

// The seeded hashing of join keys and of names.
//
// Keys chosen against a fixed hash would share fingerprints or buckets and make the join
// quadratic, so both depend on a seed drawn from the system for each join chain, one that an
// input cannot know. The output never depends on it: the order of rows comes from the records.
//
// Strings are hashed as a polynomial over the prime field of p = 2^61 - 1 evaluated at the
// seed's point r: the key's texts, in turn, as 7-byte chunks (values below 2^56) each followed
// by its size in bytes. That sequence of coefficients is one-to-one with the tuple of texts (read
// from its end, each size says how many chunks come before it), so two different keys give two
// different polynomials whose difference, of degree at most n for n coefficients, vanishes at
// no more than n of the p - 1 points r may take: keys of a few hundred bytes collide with
// probability below 2^-52 whatever their bytes. Exact keys need no hash: their fingerprint is the
// key. A bucket is then chosen from the fingerprint by the high half of a product with the
// seed's random odd multiplier (multiply-shift), under which two different fingerprints share a
// bucket with probability about 2 / buckets.

// The secrets of one chain's hashing: a point of the field and an odd multiplier.
struct keySeed {
  uint64_t point = 2;       // r, in [1, p - 1]
  uint64_t multiplier = 1;  // odd
  static constexpr uint64_t prime = (uint64_t(1) << 61) - 1;

  // A seed made from `value` alone, always the same for the same value: for tests only.
  static keySeed fixed(uint64_t value) {
    keySeed seed;
    seed.point = splitMix(value) % (prime - 1) + 1;
    seed.multiplier = splitMix(value) | 1;
    return seed;
  }
  // A seed drawn from the system's random source (the clock where there is none); what every
  // join chain of a run uses. One system call: a std::random_device costs several (opening and
  // probing its source) each time one is made.
  static keySeed ofSystem() {
    uint64_t value = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t drawn = 0;
    // No source: the clock's nanoseconds still differ from run to run.
    if (getentropy(&drawn, sizeof drawn) == 0) value ^= drawn;
    return fixed(value);
  }

 private:
  // The next output of the splitmix64 sequence whose state is `state`.
  static uint64_t splitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// A value below 2^61 + 2 that is congruent to a * b mod p, for a below 2^62 and b below 2^61: p =
// 2^61 - 1 folds the high bits onto the low ones. The last reduction is left out, as the hash
// only asks that equal keys give equal values and that values congruent mod p be rare; a chunk
// added to it stays below 2^62.
inline uint64_t mulModPrime(uint64_t a, uint64_t b) {
  unsigned __int128 product = (unsigned __int128)a * b;
  uint64_t folded = (uint64_t(product) & keySeed::prime) + uint64_t(product >> 61);
  return (folded & keySeed::prime) + (folded >> 61);
}

// The `left` (1 to 7) bytes at `bytes` as a little-endian number; `wholeWordBefore` says that
// the eight bytes ending where they end may be read (they belong to the same text). Overlapping
// loads of a word, of two half words or of single bytes, instead of a copy byte by byte into a
// word, whose load then waits for the copy's stores.
inline uint64_t tailChunk(const char* bytes, size_t left, bool wholeWordBefore) {
  uint64_t word = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (wholeWordBefore) {
    std::memcpy(&word, bytes + left - 8, 8);
    return word >> (8 * (8 - left));
  }
  if (left >= 4) {
    uint32_t low, high;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + left - 4, 4);
    return uint64_t(low) | uint64_t(high) << (8 * (left - 4));
  }
  auto byteAt = [bytes](size_t index) { return uint64_t(uint8_t(bytes[index])); };
  return byteAt(0) | byteAt(left / 2) << (8 * (left / 2)) | byteAt(left - 1) << (8 * (left - 1));
#else
  (void)wholeWordBefore;
  for (size_t index = 0; index < left; ++index)
    word |= uint64_t(uint8_t(bytes[index])) << (8 * index);
  return word;
#endif
}

// Continues the polynomial `hash` with the chunks of `size` bytes at `bytes`, then the size.
inline uint64_t hashBytes(uint64_t hash, uint64_t point, const char* bytes, size_t size) {
  constexpr uint64_t chunkMask = (uint64_t(1) << 56) - 1;
  size_t left = size;
  while (left >= 8) {  // a full 8-byte read of which the low 7 bytes are the chunk
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    hash = mulModPrime(hash, point) + (word & chunkMask);
    bytes += 7;
    left -= 7;
  }
  if (left > 0) hash = mulModPrime(hash, point) + tailChunk(bytes, left, size >= 8);
  return mulModPrime(hash, point) + uint64_t(size & 0xFFFFFFFF);
}

// The bucket among `buckets` (which need not be a power of two) of the fingerprint `fingerprint`:
// the high half of its seeded product, scaled to the count.
inline size_t homeBucket(uint64_t fingerprint, const keySeed& seed, size_t buckets) {
  uint64_t spread = fingerprint * seed.multiplier;
  return size_t(((spread >> 32) * buckets) >> 32);
}
