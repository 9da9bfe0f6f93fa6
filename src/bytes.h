#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

// Sanitizer builds read exactly the bytes asked for; the fast path reads a little further.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NATJOIN_EXACT_READS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define NATJOIN_EXACT_READS 1
#endif
#endif

// The first `byte` in [at, stop), or nullptr. Lines and fields are short, so an inline
// 16-bytes-at-a-time search beats a library call, whose set-up costs more than the scan. The
// last few bytes are searched with one 16-byte load as well, masked to the range, whenever that
// load stays within the page of its first byte and so cannot fault.
inline const char* findByte(const char* at, const char* stop, char byte) {
  const __m128i wanted = _mm_set1_epi8(byte);
  for (; stop - at >= 16; at += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
    if (hits != 0) return at + __builtin_ctz(hits);
  }
#ifndef NATJOIN_EXACT_READS
  if (at < stop && (reinterpret_cast<uintptr_t>(at) & 4095) <= 4096 - 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
    hits &= (1u << (stop - at)) - 1;
    return hits != 0 ? at + __builtin_ctz(hits) : nullptr;
  }
#endif
  for (; at < stop; ++at)
    if (*at == byte) return at;
  return nullptr;
}

// The first `first` or `second` in [at, stop), or nullptr; searched like findByte.
inline const char* findEither(const char* at, const char* stop, char first, char second) {
  const __m128i one = _mm_set1_epi8(first), other = _mm_set1_epi8(second);
  auto hitsIn = [&](const char* from) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    return unsigned(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, one), _mm_cmpeq_epi8(chunk, other))));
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
  // A byte is a digit when byte - '0', as an unsigned number, is below 10; flipping the top bit
  // turns that into the signed comparison SSE2 has.
  const __m128i zero = _mm_set1_epi8('0'), flip = _mm_set1_epi8(char(0x80));
  const __m128i limit = _mm_set1_epi8(char(10 - 128));
  auto nonDigits = [&](const char* from) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i shifted = _mm_xor_si128(_mm_sub_epi8(chunk, zero), flip);
    return ~unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, limit))) & 0xFFFFu;
  };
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
