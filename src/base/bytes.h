#pragma once
#include <cstddef>
#include <cstdint>

#include "base/simd.h"

// Sanitizer builds read exactly the bytes asked for; the fast path reads a little further.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NATJOIN_EXACT_READS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define NATJOIN_EXACT_READS 1
#endif
#endif

// The first `byte` in [at, stop), or nullptr. Lines and fields are short, so an inline
// 16-bytes-at-a-time search beats a library call, whose set-up costs more than the scan. The
// last few bytes are searched with one 16-byte load as well, masked to the range, whenever that
// load stays within the page of its first byte and so cannot fault (pages are 4096 bytes or a
// multiple of that on every system the tool builds for).
inline const char* findByte(const char* at, const char* stop, char byte) {
  for (; stop - at >= 16; at += 16)
    if (unsigned hits = bitsOf(equalTo(loadBlock(at), byte))) return at + __builtin_ctz(hits);
#ifndef NATJOIN_EXACT_READS
  if (at < stop && (reinterpret_cast<uintptr_t>(at) & 4095) <= 4096 - 16) {
    unsigned hits = bitsOf(equalTo(loadBlock(at), byte)) & ((1u << (stop - at)) - 1);
    return hits != 0 ? at + __builtin_ctz(hits) : nullptr;
  }
#endif
  for (; at < stop; ++at)
    if (*at == byte) return at;
  return nullptr;
}

// The first `first` or `second` in [at, stop), or nullptr; searched like findByte.
inline const char* findEither(const char* at, const char* stop, char first, char second) {
  auto hitsIn = [&](const char* from) {
    byteBlock block = loadBlock(from);
    return bitsOf(equalTo(block, first) | equalTo(block, second));
  };
  for (; stop - at >= 16; at += 16)
    if (unsigned hits = hitsIn(at)) return at + __builtin_ctz(hits);
#ifndef NATJOIN_EXACT_READS
  if (at < stop && (reinterpret_cast<uintptr_t>(at) & 4095) <= 4096 - 16) {
    unsigned hits = hitsIn(at) & ((1u << (stop - at)) - 1);
    return hits != 0 ? at + __builtin_ctz(hits) : nullptr;
  }
#endif
  for (; at < stop; ++at)
    if (*at == first || *at == second) return at;
  return nullptr;
}

// The end of the run of decimal digits that starts at `at` (at most `stop`); searched like
// findByte, 16 bytes at a time.
inline const char* digitsEnd(const char* at, const char* stop) {
  auto nonDigits = [](const char* from) { return ~bitsOf(digitsIn(loadBlock(from))) & 0xFFFFu; };
  for (; stop - at >= 16; at += 16)
    if (unsigned other = nonDigits(at)) return at + __builtin_ctz(other);
#ifndef NATJOIN_EXACT_READS
  if (at < stop && (reinterpret_cast<uintptr_t>(at) & 4095) <= 4096 - 16) {
    unsigned other = nonDigits(at) | ~((1u << (stop - at)) - 1);
    return at + __builtin_ctz(other);
  }
#endif
  while (at < stop && unsigned(*at - '0') < 10) ++at;
  return at;
}
