// Vector encoders for x86 CPUs. Each is compiled for its own instruction set
// inside the one binary, so the program runs on any x86 CPU and uses what the
// one it runs on has.
#include "kernel_families.h"
#include "hex_encode.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HEXCONV_X86 1
#include <immintrin.h>

#include <array>
#endif

namespace hexconv {

// The line these encoders are written for, checked on every target so that a
// change to it stops every build.
static_assert(kBytesPerLine >= 16 && kBytesPerLine <= 32,
              "the AVX2 encoder takes hexconv's line as two overlapping 16-byte halves");
static_assert(kBytesPerLine >= 16 && kCharsPerLine <= 64,
              "the AVX-512 encoder takes a line, its line feed included, in one 64-byte vector, "
              "and reads 32 bytes and writes 64 characters from each line's start but the last");

#ifdef HEXCONV_X86
namespace {

// The SSSE3 and AVX2 encoders split each byte into its two halves, look the
// halves up in the alphabet's 16 digits with a byte shuffle, and interleave
// high and low digits. A run that is no whole number of vectors ends with a
// vector that overlaps the one before it (its digits written twice, with the
// same value), so that nothing outside the run is read or written; runs
// shorter than one vector go a pair at a time.

// The 32 digits of the 16 bytes at in.
__attribute__((target("ssse3"))) inline void Block16Ssse3(const uint8_t* in, char* out,
                                                          __m128i digits) {
  const __m128i low_half = _mm_set1_epi8(0x0F);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), low_half));
  const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, low_half));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high, low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(high, low));
}

__attribute__((target("ssse3"), always_inline)) inline void PlainSsse3(const uint8_t* in,
                                                                       size_t n, char* out,
                                                                       const Alphabet& alphabet) {
  if (n < 16) return EncodePairs(in, n, out, alphabet);
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphabet.digits));
  size_t at = 0;
  for (; at + 16 <= n; at += 16) Block16Ssse3(in + at, out + 2 * at, digits);
  if (at < n) Block16Ssse3(in + n - 16, out + 2 * (n - 16), digits);
}

__attribute__((target("ssse3"))) void EncodePlainSsse3(const uint8_t* in, size_t n, char* out,
                                                       const Alphabet& alphabet) {
  PlainSsse3(in, n, out, alphabet);
}

// hexconv's line of 30 bytes is two vectors that overlap: bytes 0-15 and
// 14-29, their digits stored at 0 and 28.
__attribute__((target("ssse3"))) void EncodeLinesSsse3(const uint8_t* in, size_t width,
                                                       size_t lines, char* out,
                                                       const Alphabet& alphabet) {
  if (width == kBytesPerLine) {
    for (; lines > 0; --lines, in += kBytesPerLine, out += kCharsPerLine) {
      PlainSsse3(in, kBytesPerLine, out, alphabet);
      out[2 * kBytesPerLine] = '\n';
    }
    return;
  }
  for (; lines > 0; --lines, in += width, out += 2 * width + 1) {
    PlainSsse3(in, width, out, alphabet);
    out[2 * width] = '\n';
  }
}

// AVX2 takes 32 bytes a vector: a permute of their 64-bit quarters (0 2 1 3)
// puts bytes 0-7 and 16-23 in the low lane, 8-15 and 24-31 in the high one,
// so that the in-lane interleaves give the digits of bytes 0-15, then 16-31,
// in order.
__attribute__((target("avx2"))) inline void Block32Avx2(const uint8_t* in, char* out,
                                                        __m256i digits) {
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  const __m256i bytes =
      _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), 0xD8);
  const __m256i high =
      _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_half));
  const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, low_half));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi8(high, low));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_unpackhi_epi8(high, low));
}

// A line of 16 to 32 bytes, as two halves of 16 that overlap unless it has
// 32: bytes 0-15 in the low lane, the last 16 in the high one, their digits
// stored at 0 and at 2 * (width - 16).
__attribute__((target("avx2"), always_inline)) inline void LineOfTwoHalvesAvx2(
    const uint8_t* in, size_t width, char* out, __m256i digits) {
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  const size_t second = width - 16;
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + second)), 1);
  const __m256i high =
      _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_half));
  const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, low_half));
  const __m256i first = _mm256_unpacklo_epi8(high, low);   // digits of 0-7 | second + 0-7
  const __m256i rest = _mm256_unpackhi_epi8(high, low);    // digits of 8-15 | second + 8-15
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permute2x128_si256(first, rest, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * second),
                      _mm256_permute2x128_si256(first, rest, 0x31));
}

__attribute__((target("avx2"), always_inline)) inline void PlainAvx2(const uint8_t* in, size_t n,
                                                                     char* out,
                                                                     const Alphabet& alphabet) {
  if (n < 16) return EncodePairs(in, n, out, alphabet);
  const __m256i digits = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphabet.digits)));
  if (n <= 32) return LineOfTwoHalvesAvx2(in, n, out, digits);
  size_t at = 0;
  for (; at + 64 <= n; at += 64) {
    Block32Avx2(in + at, out + 2 * at, digits);
    Block32Avx2(in + at + 32, out + 2 * at + 64, digits);
  }
  if (at + 32 <= n) {
    Block32Avx2(in + at, out + 2 * at, digits);
    at += 32;
  }
  if (at < n) Block32Avx2(in + n - 32, out + 2 * (n - 32), digits);
}

__attribute__((target("avx2"))) void EncodePlainAvx2(const uint8_t* in, size_t n, char* out,
                                                     const Alphabet& alphabet) {
  PlainAvx2(in, n, out, alphabet);
}

__attribute__((target("avx2"))) void EncodeLinesAvx2(const uint8_t* in, size_t width,
                                                     size_t lines, char* out,
                                                     const Alphabet& alphabet) {
  const __m256i digits = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphabet.digits)));
  if (width == kBytesPerLine) {
    for (; lines > 0; --lines, in += kBytesPerLine, out += kCharsPerLine) {
      LineOfTwoHalvesAvx2(in, kBytesPerLine, out, digits);
      out[2 * kBytesPerLine] = '\n';
    }
    return;
  }
  if (width >= 16 && width <= 32) {
    for (; lines > 0; --lines, in += width, out += 2 * width + 1) {
      LineOfTwoHalvesAvx2(in, width, out, digits);
      out[2 * width] = '\n';
    }
    return;
  }
  for (; lines > 0; --lines, in += width, out += 2 * width + 1) {
    PlainAvx2(in, width, out, alphabet);
    out[2 * width] = '\n';
  }
}

constexpr std::array<uint8_t, 64> MakeSpreadIndex() {
  std::array<uint8_t, 64> index{};
  for (size_t i = 0; i < 64; ++i) index[i] = static_cast<uint8_t>(i / 8 * 4 + i % 4);
  return index;
}
constexpr auto kSpreadIndex = MakeSpreadIndex();

// AVX-512 with VBMI takes a line in one 64-byte vector: a load of its 30
// bytes, one byte permute that gives each 8-byte group 4 input bytes, a
// multishift that picks each digit's half-byte out of its group (the 2 bits
// above it are ignored by the lookup, whose 16 digits repeat 4 times), the
// lookup itself with the line feed in the 61st byte, and a store. Masked
// loads and stores keep the last line inside its bounds; on the others they
// made the whole encoder about a quarter slower once the output left the
// caches, so those read and write a little past the line instead: into the
// next line, which is at least as long as what they pass it by. Other widths
// and plain runs take the AVX2 code, which every such CPU runs.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void LinesOf30Avx512(
    const uint8_t* in, size_t lines, char* out, const Alphabet& alphabet) {
  // The alphabet's 16 digits in each 128-bit lane: the lookup below reads
  // the low 6 bits of each index.
  // GCC 12's broadcast leaves a variable undefined on purpose, and then warns.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  const __m512i digits =
      _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alphabet.digits)));
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  // Byte 8g + k of the spread vector is input byte 4g + k, for k < 4.
  // The other 4 bytes of each group are zero (mask kGroupBytes).
  const __m512i spread = _mm512_loadu_si512(kSpreadIndex.data());
  constexpr __mmask64 kGroupBytes = 0x0F0F0F0F0F0F0F0F;
  // Digit k of each group: the high half of byte k/2 (bits 8(k/2)+4 on) when k
  // is even, the low half (bits 8(k/2) on) when k is odd.
  const __m512i halves = _mm512_set1_epi64(0x181C1014080C0004);
  const __m512i newline = _mm512_set1_epi8('\n');
  constexpr __mmask64 kLineBytes = (__mmask64{1} << kBytesPerLine) - 1;
  constexpr __mmask64 kDigits = (__mmask64{1} << (2 * kBytesPerLine)) - 1;
  constexpr __mmask64 kLineChars = (__mmask64{1} << kCharsPerLine) - 1;
  for (; lines > 0; --lines, in += kBytesPerLine, out += kCharsPerLine) {
    // All but the last line may read the 2 bytes after the line and write 3
    // characters after it, which the next line then overwrites.
    const bool last = lines == 1;
    const __m512i bytes =
        last ? _mm512_maskz_loadu_epi8(kLineBytes, in)
             : _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
    const __m512i groups = _mm512_maskz_permutexvar_epi8(kGroupBytes, spread, bytes);
    const __m512i nibbles = _mm512_maskz_multishift_epi64_epi8(kDigits, halves, groups);
    const __m512i chars = _mm512_mask_permutexvar_epi8(newline, kDigits, nibbles, digits);
    if (last) {
      _mm512_mask_storeu_epi8(out, kLineChars, chars);
    } else {
      _mm512_storeu_si512(out, chars);
    }
  }
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void EncodeLinesAvx512(
    const uint8_t* in, size_t width, size_t lines, char* out, const Alphabet& alphabet) {
  if (width == kBytesPerLine) return LinesOf30Avx512(in, lines, out, alphabet);
  EncodeLinesAvx2(in, width, lines, out, alphabet);
}

}  // namespace

void AddX86Encoders(KernelList<Encoder>* encoders) {
  __builtin_cpu_init();
  // Each with the flags it needs twice: as the system lists them, and asked of
  // the CPU (which takes only literal names).
  encoders->push_back({"ssse3", EncodeLinesSsse3, EncodePlainSsse3, "ssse3",
                       __builtin_cpu_supports("ssse3") != 0});
  encoders->push_back({"avx2", EncodeLinesAvx2, EncodePlainAvx2, "avx2",
                       __builtin_cpu_supports("avx2") != 0});
  encoders->push_back({"avx512", EncodeLinesAvx512, EncodePlainAvx2, "avx512f avx512bw avx512vbmi",
                       __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi")});
}

#else

void AddX86Encoders(KernelList<Encoder>*) {}

#endif

}  // namespace hexconv
