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

// The 32 digits of the 16 bytes at in: of bytes 0-7 in *first, of 8-15 in
// *second.
__attribute__((target("ssse3"), always_inline)) inline void Digits16Ssse3(const uint8_t* in,
                                                                         __m128i digits,
                                                                         __m128i* first,
                                                                         __m128i* second) {
  const __m128i low_half = _mm_set1_epi8(0x0F);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), low_half));
  const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, low_half));
  *first = _mm_unpacklo_epi8(high, low);
  *second = _mm_unpackhi_epi8(high, low);
}

__attribute__((target("ssse3"))) inline void Block16Ssse3(const uint8_t* in, char* out,
                                                          __m128i digits) {
  __m128i first, second;
  Digits16Ssse3(in, digits, &first, &second);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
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

// Lines of 16 bytes or more. All but the last line are taken a vector of 16
// bytes at a time from the line's start, the last vector a whole one too,
// with the line feed blended into its digits: it reads up to 15 bytes past
// the line and writes up to 29 characters past its line feed, all inside the
// next line, which is as long and is written after it. The last line, which
// has no next one, goes the way of a plain run.
__attribute__((target("ssse3"), always_inline)) inline void LongLinesSsse3(
    const uint8_t* in, size_t width, size_t lines, char* out, const Alphabet& alphabet) {
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphabet.digits));
  const size_t last = (width - 1) / 16 * 16;  // the start of each line's last vector
  const size_t line_feed = 2 * (width - last);  // where it falls in that vector's 32 digits
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i in_first = _mm_cmpeq_epi8(index, _mm_set1_epi8(static_cast<char>(line_feed)));
  const __m128i in_second =
      _mm_cmpeq_epi8(index, _mm_set1_epi8(static_cast<char>(line_feed - 16)));
  for (; lines > 1; --lines, in += width, out += 2 * width + 1) {
    for (size_t at = 0; at < last; at += 16) Block16Ssse3(in + at, out + 2 * at, digits);
    __m128i first, second;
    Digits16Ssse3(in + last, digits, &first, &second);
    first = _mm_or_si128(_mm_andnot_si128(in_first, first), _mm_and_si128(in_first, newline));
    second = _mm_or_si128(_mm_andnot_si128(in_second, second), _mm_and_si128(in_second, newline));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * last), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * last + 16), second);
    if (line_feed == 32) out[2 * width] = '\n';
  }
  if (lines > 0) {
    PlainSsse3(in, width, out, alphabet);
    out[2 * width] = '\n';
  }
}

// hexconv's line of 30 bytes is compiled apart, its line feed's place known.
__attribute__((target("ssse3"))) void EncodeLinesSsse3(const uint8_t* in, size_t width,
                                                       size_t lines, char* out,
                                                       const Alphabet& alphabet) {
  if (width == kBytesPerLine) return LongLinesSsse3(in, kBytesPerLine, lines, out, alphabet);
  // A multiple of 16 has no room for the line feed in its last vector.
  if (width >= 16 && width % 16 != 0) return LongLinesSsse3(in, width, lines, out, alphabet);
  for (; lines > 0; --lines, in += width, out += 2 * width + 1) {
    PlainSsse3(in, width, out, alphabet);
    out[2 * width] = '\n';
  }
}

// AVX2 takes 32 bytes a vector: a permute of their 64-bit quarters (0 2 1 3)
// puts bytes 0-7 and 16-23 in the low lane, 8-15 and 24-31 in the high one,
// so that the in-lane interleaves give the digits of bytes 0-15, then 16-31,
// in order.
// The 64 digits of 32 bytes: of bytes 0-15 in *first, of 16-31 in *second.
__attribute__((target("avx2"), always_inline)) inline void DigitsAvx2(__m256i bytes,
                                                                     __m256i digits,
                                                                     __m256i* first,
                                                                     __m256i* second) {
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0xD8);
  const __m256i high =
      _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(ordered, 4), low_half));
  const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(ordered, low_half));
  *first = _mm256_unpacklo_epi8(high, low);
  *second = _mm256_unpackhi_epi8(high, low);
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load32(const uint8_t* in) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
}

__attribute__((target("avx2"))) inline void Block32Avx2(const uint8_t* in, char* out,
                                                        __m256i digits) {
  __m256i first, second;
  DigitsAvx2(Load32(in), digits, &first, &second);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), second);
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

// The 64 digits of the 32 bytes at a line's start, its line feed blended in,
// stored at out.
__attribute__((target("avx2"), always_inline)) inline void StoreLineAvx2(
    __m256i bytes, char* out, __m256i digits, __m256i newline, __m256i in_first,
    __m256i in_second) {
  __m256i first, second;
  DigitsAvx2(bytes, digits, &first, &second);
  first = _mm256_blendv_epi8(first, newline, in_first);
  second = _mm256_blendv_epi8(second, newline, in_second);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), second);
}

// Lines of 16 bytes or more, as LongLinesSsse3 takes them but 32 bytes a
// vector: all but the last line read up to 16 bytes past the line when it has
// 32 or fewer, up to 31 when more, and write up to 61 characters past its line
// feed, always less than the next line holds.
__attribute__((target("avx2"), always_inline)) inline void LongLinesAvx2(
    const uint8_t* in, size_t width, size_t lines, char* out, const Alphabet& alphabet) {
  const __m256i digits = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphabet.digits)));
  const size_t last = (width - 1) / 32 * 32;
  const size_t line_feed = 2 * (width - last);
  const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                         30, 31);
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i in_first =
      _mm256_cmpeq_epi8(index, _mm256_set1_epi8(static_cast<char>(line_feed)));
  const __m256i in_second =
      _mm256_cmpeq_epi8(index, _mm256_set1_epi8(static_cast<char>(line_feed - 32)));
  const size_t line_chars = 2 * width + 1;
  if (width < 32) {
    // Each line's bytes are loaded two lines before its digits are stored:
    // loaded after the stores before them, they waited on those stores, and
    // lines of 30 ran at about 0.8 of plain runs instead of 0.9.
    if (lines >= 3) {
      __m256i line = Load32(in);
      __m256i next = Load32(in + width);
      for (; lines > 4; lines -= 2, in += 2 * width, out += 2 * line_chars) {
        const __m256i after = Load32(in + 2 * width);
        const __m256i after_next = Load32(in + 3 * width);
        StoreLineAvx2(line, out, digits, newline, in_first, in_second);
        StoreLineAvx2(next, out + line_chars, digits, newline, in_first, in_second);
        line = after;
        next = after_next;
      }
      StoreLineAvx2(line, out, digits, newline, in_first, in_second);
      StoreLineAvx2(next, out + line_chars, digits, newline, in_first, in_second);
      lines -= 2;
      in += 2 * width;
      out += 2 * line_chars;
    }
    if (lines > 1) {
      StoreLineAvx2(Load32(in), out, digits, newline, in_first, in_second);
      --lines;
      in += width;
      out += line_chars;
    }
  } else {
    for (; lines > 1; --lines, in += width, out += line_chars) {
      for (size_t at = 0; at < last; at += 32) Block32Avx2(in + at, out + 2 * at, digits);
      StoreLineAvx2(Load32(in + last), out + 2 * last, digits, newline, in_first, in_second);
      if (line_feed == 64) out[2 * width] = '\n';
    }
  }
  if (lines > 0) {
    if (width <= 32) {
      LineOfTwoHalvesAvx2(in, width, out, digits);
    } else {
      PlainAvx2(in, width, out, alphabet);
    }
    out[2 * width] = '\n';
  }
}

// Two lines of 16 bytes from the 32 bytes at the first one's start: the
// first line's digits, then its line feed and the second line's first 31
// digits, then the second line's last digit and line feed, and 14 characters
// more, which the line after them overwrites.
__attribute__((target("avx2"), always_inline)) inline void StoreLinesOf16Avx2(__m256i bytes,
                                                                              char* out,
                                                                              __m256i digits) {
  __m256i first, second;
  DigitsAvx2(bytes, digits, &first, &second);
  // second moved up one place across its lanes: the first byte zero, then its
  // first 31 bytes.
  const __m256i moved =
      _mm256_alignr_epi8(second, _mm256_permute2x128_si256(second, second, 0x08), 15);
  const __m128i tail = _mm_srli_si128(_mm256_extracti128_si256(second, 1), 15);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                      _mm256_or_si256(moved, _mm256_setr_epi8('\n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 0, 0)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64),
                   _mm_or_si128(tail, _mm_setr_epi8(0, '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    0, 0)));
}

// Lines of 16 bytes, two at a time, each pair loaded one pair ahead as
// LongLinesAvx2 does. The last line or two go the safe way.
__attribute__((target("avx2"))) void LinesOf16Avx2(const uint8_t* in, size_t lines, char* out,
                                                   __m256i digits) {
  constexpr size_t kPairChars = 2 * (2 * 16 + 1);
  if (lines >= 3) {
    __m256i pair = Load32(in);
    for (; lines >= 5; lines -= 2, in += 32, out += kPairChars) {
      const __m256i next = Load32(in + 32);
      StoreLinesOf16Avx2(pair, out, digits);
      pair = next;
    }
    StoreLinesOf16Avx2(pair, out, digits);
    lines -= 2;
    in += 32;
    out += kPairChars;
  }
  for (; lines > 0; --lines, in += 16, out += 2 * 16 + 1) {
    LineOfTwoHalvesAvx2(in, 16, out, digits);
    out[2 * 16] = '\n';
  }
}

__attribute__((target("avx2"))) void EncodeLinesAvx2(const uint8_t* in, size_t width,
                                                     size_t lines, char* out,
                                                     const Alphabet& alphabet) {
  if (width == kBytesPerLine) return LongLinesAvx2(in, kBytesPerLine, lines, out, alphabet);
  if (width == 16) {
    return LinesOf16Avx2(in, lines, out,
                         _mm256_broadcastsi128_si256(
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphabet.digits))));
  }
  if (width >= 16) return LongLinesAvx2(in, width, lines, out, alphabet);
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
