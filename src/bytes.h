#pragma once
#include <emmintrin.h>

#include <cstddef>

// The first `byte` in [at, stop), or nullptr. Lines and fields are short, so an inline
// 16-bytes-at-a-time search beats a library call, whose set-up costs more than the scan.
inline const char* findByte(const char* at, const char* stop, char byte) {
  const __m128i wanted = _mm_set1_epi8(byte);
  for (; stop - at >= 16; at += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted));
    if (hits != 0) return at + __builtin_ctz(unsigned(hits));
  }
  for (; at < stop; ++at)
    if (*at == byte) return at;
  return nullptr;
}
