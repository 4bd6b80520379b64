#include "hex_encode_x86.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HEXCONV_X86 1
#include <immintrin.h>
#endif

namespace hexconv {

#ifdef HEXCONV_X86
namespace {

// All three split each byte into its two halves, look the halves up in a
// 16-entry digit table with a byte shuffle, and interleave high and low
// digits. A line is 30 bytes, less than two 16-byte vectors: the SSSE3 and
// AVX2 encoders load bytes 0-15 and 14-29 and store their digits at 0 and
// 28, so the 4 digits in the middle are written twice with the same value and
// nothing outside the line is read or written.

#define HEXCONV_DIGITS \
  '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'

__attribute__((target("ssse3"))) void EncodeLinesSsse3(const uint8_t* in, size_t lines, char* out) {
  const __m128i digits = _mm_setr_epi8(HEXCONV_DIGITS);
  const __m128i low_half = _mm_set1_epi8(0x0F);
  for (; lines > 0; --lines, in += kBytesPerLine, out += kCharsPerLine) {
    for (int offset : {0, 14}) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + offset));
      const __m128i high =
          _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), low_half));
      const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, low_half));
      __m128i* to = reinterpret_cast<__m128i*>(out + 2 * offset);
      _mm_storeu_si128(to, _mm_unpacklo_epi8(high, low));
      _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(high, low));
    }
    out[2 * kBytesPerLine] = '\n';
  }
}

__attribute__((target("avx2"))) void EncodeLinesAvx2(const uint8_t* in, size_t lines, char* out) {
  const __m256i digits = _mm256_setr_epi8(HEXCONV_DIGITS, HEXCONV_DIGITS);
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  for (; lines > 0; --lines, in += kBytesPerLine, out += kCharsPerLine) {
    // Bytes 0-15 in the low lane, 14-29 in the high one.
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 14)), 1);
    const __m256i high =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_half));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, low_half));
    const __m256i first = _mm256_unpacklo_epi8(high, low);   // digits of 0-7 | 14-21
    const __m256i second = _mm256_unpackhi_epi8(high, low);  // digits of 8-15 | 22-29
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 28),
                        _mm256_permute2x128_si256(first, second, 0x31));
    out[2 * kBytesPerLine] = '\n';
  }
}

}  // namespace

void AddX86Encoders(std::vector<Encoder>* encoders) {
  __builtin_cpu_init();
  encoders->push_back({"ssse3", EncodeLinesSsse3, __builtin_cpu_supports("ssse3") != 0});
  encoders->push_back({"avx2", EncodeLinesAvx2, __builtin_cpu_supports("avx2") != 0});
}

#else

void AddX86Encoders(std::vector<Encoder>*) {}

#endif

}  // namespace hexconv
