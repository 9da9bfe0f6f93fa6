#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Sixteen bytes of text at a time, and the per-byte tests the scanners ask of them, on whatever
// vector unit the build targets: SSE2 on x86-64, NEON on aarch64, and otherwise two 64-bit words
// handled with carry-free arithmetic. Building with NATJOIN_NO_SIMD defined (the NATJOIN_SIMD=OFF
// option) takes the word version everywhere, so that it can be tested on any machine.
//
// A test gives a `byteBlock` of flags, one per byte (what a set flag holds differs by version);
// flags combine with `&` and `|`, and `bitsOf` turns them into a 16-bit mask whose bit i is byte
// i's flag, so that the first hit is the mask's lowest set bit on every version.
#if !defined(NATJOIN_NO_SIMD) && defined(__SSE2__)
#define NATJOIN_SIMD_SSE2 1
#include <emmintrin.h>
#elif !defined(NATJOIN_NO_SIMD) && defined(__aarch64__) && defined(__ARM_NEON)
#define NATJOIN_SIMD_NEON 1
#include <arm_neon.h>
#endif

#if defined(NATJOIN_SIMD_SSE2)

struct byteBlock {
  __m128i bytes;
};
// The sixteen bytes from `at` on, which need not be aligned.
inline byteBlock loadBlock(const char* at) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))};
}
// Flags the bytes equal to `byte`.
inline byteBlock equalTo(byteBlock block, char byte) {
  return {_mm_cmpeq_epi8(block.bytes, _mm_set1_epi8(byte))};
}
// Flags the decimal digits. A byte is one when byte - '0', as an unsigned number, is below 10;
// flipping the top bit turns that into the signed comparison SSE2 has.
inline byteBlock digitsIn(byteBlock block) {
  __m128i shifted =
      _mm_xor_si128(_mm_sub_epi8(block.bytes, _mm_set1_epi8('0')), _mm_set1_epi8(char(0x80)));
  return {_mm_cmplt_epi8(shifted, _mm_set1_epi8(char(10 - 128)))};
}
inline byteBlock operator|(byteBlock one, byteBlock other) {
  return {_mm_or_si128(one.bytes, other.bytes)};
}
inline byteBlock operator&(byteBlock one, byteBlock other) {
  return {_mm_and_si128(one.bytes, other.bytes)};
}
// The flags as a mask: bit i set when byte i is flagged.
inline unsigned bitsOf(byteBlock flags) { return unsigned(_mm_movemask_epi8(flags.bytes)); }

#elif defined(NATJOIN_SIMD_NEON)

struct byteBlock {
  uint8x16_t bytes;
};
inline byteBlock loadBlock(const char* at) {
  return {vld1q_u8(reinterpret_cast<const uint8_t*>(at))};
}
inline byteBlock equalTo(byteBlock block, char byte) {
  return {vceqq_u8(block.bytes, vdupq_n_u8(uint8_t(byte)))};
}
// NEON compares unsigned bytes directly.
inline byteBlock digitsIn(byteBlock block) {
  return {vcltq_u8(vsubq_u8(block.bytes, vdupq_n_u8('0')), vdupq_n_u8(10))};
}
inline byteBlock operator|(byteBlock one, byteBlock other) {
  return {vorrq_u8(one.bytes, other.bytes)};
}
inline byteBlock operator&(byteBlock one, byteBlock other) {
  return {vandq_u8(one.bytes, other.bytes)};
}
// NEON has no move-mask: each flag (all ones) keeps its own bit of a byte, and adding the eight
// bytes of each half gathers them.
inline unsigned bitsOf(byteBlock flags) {
  static constexpr uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t bits = vandq_u8(flags.bytes, vld1q_u8(weights));
  return unsigned(vaddv_u8(vget_low_u8(bits))) | unsigned(vaddv_u8(vget_high_u8(bits))) << 8;
}

#else

// Two words, the first holding bytes 0 to 7 in the order the machine keeps them in memory; a
// set flag is a byte's top bit, every other bit of the flags is clear.
struct byteBlock {
  uint64_t low, high;
};

namespace simdWords {
constexpr uint64_t ones = 0x0101010101010101u;
constexpr uint64_t tops = 0x8080808080808080u;
constexpr uint64_t rest = ~tops;

// Byte k of the result is byte k of the text: the loaded word as a little-endian number.
inline uint64_t inTextOrder(uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(word);
#else
  return word;
#endif
}
// Top bit of each byte set when the byte is zero; exact, since no sum carries into the next byte.
inline uint64_t zeroBytes(uint64_t word) { return ~(((word & rest) + rest) | word) & tops; }
// Gathers the top bits of the eight bytes into the low eight bits, byte 0's first.
inline unsigned gather(uint64_t flags) {
  return unsigned(((flags >> 7) * 0x0102040810204080u) >> 56);
}
// The flags for bytes 0 to 7 of a word: '0' to '9' have 3 in the high half and at most 9 in the
// low one, which adding 6 cannot carry out of.
inline uint64_t digits(uint64_t word) {
  uint64_t highIsThree = zeroBytes((word & 0xF0F0F0F0F0F0F0F0u) ^ (ones * 0x30));
  uint64_t lowAtMostNine = (~((word & (ones * 0x0F)) + ones * 6) & (ones * 0x10)) << 3;
  return highIsThree & lowAtMostNine;
}
}  // namespace simdWords

inline byteBlock loadBlock(const char* at) {
  byteBlock block;
  std::memcpy(&block.low, at, 8);
  std::memcpy(&block.high, at + 8, 8);
  return {simdWords::inTextOrder(block.low), simdWords::inTextOrder(block.high)};
}
inline byteBlock equalTo(byteBlock block, char byte) {
  uint64_t wanted = simdWords::ones * uint8_t(byte);
  return {simdWords::zeroBytes(block.low ^ wanted), simdWords::zeroBytes(block.high ^ wanted)};
}
inline byteBlock digitsIn(byteBlock block) {
  return {simdWords::digits(block.low), simdWords::digits(block.high)};
}
inline byteBlock operator|(byteBlock one, byteBlock other) {
  return {one.low | other.low, one.high | other.high};
}
inline byteBlock operator&(byteBlock one, byteBlock other) {
  return {one.low & other.low, one.high & other.high};
}
inline unsigned bitsOf(byteBlock flags) {
  return simdWords::gather(flags.low) | simdWords::gather(flags.high) << 8;
}

#endif

// The number of set bits. x86-64's baseline has no population count instruction, and the
// compiler's fallback is a library call; these few operations are cheaper. NEON has one.
inline size_t bitCount(uint64_t bits) {
#if defined(NATJOIN_SIMD_NEON)
  return size_t(__builtin_popcountll(bits));
#else
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return size_t((bits * 0x0101010101010101u) >> 56);
#endif
}
