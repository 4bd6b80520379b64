// Vector decoders for x86 CPUs. Like the encoders in hex_encode_x86.cc, each
// is compiled for its own instruction set inside the one binary.
//
// Each decodes a line in blocks of characters from its digits: a block's
// bytes are stored as soon as they are made, and a vector collects, in the
// sign bit of each byte, whether any character of the line was no hex digit;
// it is tested, with the line end, once the line is done, and the first line
// that fails ends the run (its bytes, already stored, are left as they are).
// The last block of a long line starts at its last digits and overlaps the
// one before it, which writes some bytes twice with the same value, so that
// no block reads or writes outside its line's digits and their bytes. SSSE3
// and AVX2 leave lines of fewer than 32 digits to the portable decoder;
// AVX-512 takes a line of up to 64 characters in one vector, as below.
#include "kernel_families.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HEXCONV_X86 1
#include <immintrin.h>

#include <array>
#endif

namespace hexconv {

// The line the AVX-512 decoder's own loop is written for, checked on every
// target so that a change to it stops every build.
static_assert(kLineDigits + 1 <= 64,
              "the AVX-512 decoder takes hexconv's own line, its line feed included, in one "
              "64-byte vector");

#ifdef HEXCONV_X86
namespace {

// SSSE3 and AVX2 find a digit's value v with two subtractions: for '0'-'9',
// d = c - '0' is v and below 10; for a letter, l = (c | 0x20) - 'a' is v - 10
// and below 6, whichever its case, and d is then 17 or more. The smaller of d
// and l + 10 is v in both cases (l + 10 of a digit wraps to 0xD9 or more).
// A character is no digit when d >= 10 and l >= 6, that is when both
// saturating sums d + 118 and l + 122 reach 128: the sign bit of their AND.
// A 16-bit multiply-add with weights 16 and 1 then joins each pair of values
// into a byte in the low half of a 16-bit word, which a pack gathers.

__attribute__((target("ssse3"))) inline __m128i ValuesSsse3(const char* text, __m128i* bad) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  *bad = _mm_or_si128(*bad, _mm_and_si128(_mm_adds_epu8(d, _mm_set1_epi8(118)),
                                          _mm_adds_epu8(l, _mm_set1_epi8(122))));
  return _mm_maddubs_epi16(_mm_min_epu8(d, _mm_add_epi8(l, _mm_set1_epi8(10))),
                           _mm_set1_epi16(0x0110));
}

// The 16 bytes of the 32 digits at text.
__attribute__((target("ssse3"))) inline void Block32Ssse3(const char* text, uint8_t* out,
                                                          __m128i* bad) {
  const __m128i first = ValuesSsse3(text, bad);
  const __m128i second = ValuesSsse3(text + 16, bad);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(first, second));
}

// Inlined into DecodeLinesSsse3 twice: once for hexconv's own lines, with
// their shape known while compiling, and once for any other.
__attribute__((target("ssse3"), always_inline)) inline size_t LinesSsse3(
    const char* text, size_t digits, size_t end_length, size_t lines, uint8_t* out) {
  for (size_t done = 0; done < lines; ++done) {
    __m128i bad = _mm_setzero_si128();
    size_t at = 0;
    for (; at + 32 <= digits; at += 32) Block32Ssse3(text + at, out + at / 2, &bad);
    if (at < digits) Block32Ssse3(text + digits - 32, out + digits / 2 - 16, &bad);
    if (_mm_movemask_epi8(bad) != 0 || !LineEndAt(text + digits, end_length)) return done;
    text += digits + end_length;
    out += digits / 2;
  }
  return lines;
}

__attribute__((target("ssse3"))) size_t DecodeLinesSsse3(const char* text, size_t digits,
                                                         size_t end_length, size_t lines,
                                                         uint8_t* out) {
  if (digits < 32) return DecodeLinesScalar(text, digits, end_length, lines, out);
  if (digits == kLineDigits && end_length == 1) return LinesSsse3(text, kLineDigits, 1, lines, out);
  return LinesSsse3(text, digits, end_length, lines, out);
}

__attribute__((target("avx2"))) inline __m256i ValuesAvx2(const char* text, __m256i* bad) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i d = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i l =
      _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  *bad = _mm256_or_si256(*bad, _mm256_and_si256(_mm256_adds_epu8(d, _mm256_set1_epi8(118)),
                                                _mm256_adds_epu8(l, _mm256_set1_epi8(122))));
  return _mm256_maddubs_epi16(_mm256_min_epu8(d, _mm256_add_epi8(l, _mm256_set1_epi8(10))),
                              _mm256_set1_epi16(0x0110));
}

// The bytes of the 32 digits at first in the low half, of the 32 at second
// in the high half.
__attribute__((target("avx2"))) inline __m256i Bytes64Avx2(const char* first, const char* second,
                                                           __m256i* bad) {
  // The pack works within 128-bit lanes; the permute puts its 64-bit
  // quarters back in order.
  const __m256i packed = _mm256_packus_epi16(ValuesAvx2(first, bad), ValuesAvx2(second, bad));
  return _mm256_permute4x64_epi64(packed, 0xD8);
}

__attribute__((target("avx2"), always_inline)) inline size_t LinesAvx2(const char* text,
                                                                       size_t digits,
                                                                       size_t end_length,
                                                                       size_t lines, uint8_t* out) {
  for (size_t done = 0; done < lines; ++done) {
    __m256i bad = _mm256_setzero_si256();
    if (digits < 64) {
      // The first 32 digits and the last 32, overlapping.
      const __m256i bytes = Bytes64Avx2(text, text + digits - 32, &bad);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + digits / 2 - 16),
                       _mm256_extracti128_si256(bytes, 1));
    } else {
      size_t at = 0;
      for (; at + 64 <= digits; at += 64) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at / 2),
                            Bytes64Avx2(text + at, text + at + 32, &bad));
      }
      if (at < digits) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + digits / 2 - 32),
                            Bytes64Avx2(text + digits - 64, text + digits - 32, &bad));
      }
    }
    if (_mm256_movemask_epi8(bad) != 0 || !LineEndAt(text + digits, end_length)) return done;
    text += digits + end_length;
    out += digits / 2;
  }
  return lines;
}

__attribute__((target("avx2"))) size_t DecodeLinesAvx2(const char* text, size_t digits,
                                                       size_t end_length, size_t lines,
                                                       uint8_t* out) {
  if (digits < 32) return DecodeLinesScalar(text, digits, end_length, lines, out);
  if (digits == kLineDigits && end_length == 1) return LinesAvx2(text, kLineDigits, 1, lines, out);
  return LinesAvx2(text, digits, end_length, lines, out);
}

// GCC 12's headers build some of the AVX-512 intrinsics below from a variable
// they leave undefined on purpose, and then warn about it.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// AVX-512 with VBMI looks each character up in a 128-entry table with one
// two-register byte permute, which reads the character's low 7 bits: the
// value of a hex digit, 0x80 for anything else. A character is no digit when
// the sign bit of its entry or of itself (a byte above 0x7F, whose low bits
// may name a digit) is set. The multiply-add joins pairs as above, and a byte
// permute gathers the 32 bytes of a 64-digit block.
constexpr std::array<uint8_t, 128> MakeDigitTable() {
  std::array<uint8_t, 128> table{};
  for (auto& t : table) t = 0x80;
  for (uint8_t v = 0; v < 16; ++v) {
    table[static_cast<size_t>("0123456789ABCDEF"[v])] = v;
    table[static_cast<size_t>("0123456789abcdef"[v])] = v;
  }
  return table;
}
constexpr auto kDigitTable = MakeDigitTable();

constexpr std::array<uint8_t, 64> MakeEvenBytes() {
  std::array<uint8_t, 64> index{};
  for (size_t i = 0; i < 64; ++i) index[i] = static_cast<uint8_t>(2 * i % 64);
  return index;
}
constexpr auto kEvenBytes = MakeEvenBytes();

// The tables, loaded once per call: stores to out could alias them, so the
// compiler would not keep them in registers by itself.
struct Avx512Tables {
  __m512i low, high, even;
};

// The 32 bytes of the 64 digits in c, in the low half.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i Bytes64Avx512(
    const Avx512Tables& t, __m512i c, __m512i* bad) {
  const __m512i values = _mm512_permutex2var_epi8(t.low, c, t.high);
  *bad = _mm512_ternarylogic_epi32(*bad, values, c, 0xFE);  // *bad | values | c
  const __m512i words = _mm512_maddubs_epi16(values, _mm512_set1_epi16(0x0110));
  return _mm512_permutexvar_epi8(t.even, words);
}

// The lowest n bits, n <= 64.
constexpr __mmask64 LowBits(size_t n) { return n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }

// Lines that fit one vector, line end included (hexconv's 61 characters):
// one load, one lookup, one store per line. The character mask picks the
// digits and the line end out of the vector. A line with 64 characters of
// text after its start is loaded whole and one with 32 bytes of room after
// its bytes is stored whole, past its end into the next line's, which that
// line then overwrites; the last lines are loaded and stored under masks.
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline size_t
ShortLinesAvx512(const Avx512Tables& t, const char* text, size_t digits, size_t end_length,
                 size_t lines, uint8_t* out) {
  const size_t length = digits + end_length;
  const __mmask64 line_chars = LowBits(length);
  const __mmask64 digit_chars = LowBits(digits);
  const __mmask64 end_chars = line_chars & ~digit_chars;
  const __mmask64 line_bytes = LowBits(digits / 2);
  // LF in every byte, but CR where a CR LF starts.
  const __m512i ends = _mm512_mask_blend_epi8(end_length == 2 ? __mmask64{1} << digits : 0,
                                              _mm512_set1_epi8('\n'), _mm512_set1_epi8('\r'));
  const char* const text_end = text + lines * length;
  const uint8_t* const out_end = out + lines * (digits / 2);
  for (size_t done = 0; done < lines; ++done) {
    const __m512i c = text_end - text >= 64 ? _mm512_loadu_si512(text)
                                            : _mm512_maskz_loadu_epi8(line_chars, text);
    __m512i bad = _mm512_setzero_si512();
    const __m512i bytes = Bytes64Avx512(t, c, &bad);
    if (out_end - out >= 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_castsi512_si256(bytes));
    } else {
      _mm512_mask_storeu_epi8(out, line_bytes, bytes);
    }
    const __mmask64 flaws =
        (_mm512_movepi8_mask(bad) & digit_chars) | _mm512_mask_cmpneq_epi8_mask(end_chars, c, ends);
    if (flaws != 0) return done;
    text += length;
    out += digits / 2;
  }
  return lines;
}

// Longer lines, in blocks of 64 digits, the last overlapping.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t LongLinesAvx512(
    const Avx512Tables& t, const char* text, size_t digits, size_t end_length, size_t lines,
    uint8_t* out) {
  for (size_t done = 0; done < lines; ++done) {
    __m512i bad = _mm512_setzero_si512();
    size_t at = 0;
    for (; at + 64 <= digits; at += 64) {
      const __m512i bytes = Bytes64Avx512(t, _mm512_loadu_si512(text + at), &bad);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at / 2), _mm512_castsi512_si256(bytes));
    }
    if (at < digits) {
      const __m512i bytes = Bytes64Avx512(t, _mm512_loadu_si512(text + digits - 64), &bad);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + digits / 2 - 32),
                          _mm512_castsi512_si256(bytes));
    }
    if (_mm512_movepi8_mask(bad) != 0 || !LineEndAt(text + digits, end_length)) return done;
    text += digits + end_length;
    out += digits / 2;
  }
  return lines;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t DecodeLinesAvx512(
    const char* text, size_t digits, size_t end_length, size_t lines, uint8_t* out) {
  const Avx512Tables t = {_mm512_loadu_si512(kDigitTable.data()),
                          _mm512_loadu_si512(kDigitTable.data() + 64),
                          _mm512_loadu_si512(kEvenBytes.data())};
  if (digits == kLineDigits && end_length == 1) {
    return ShortLinesAvx512(t, text, kLineDigits, 1, lines, out);
  }
  if (digits + end_length == 0) return lines;  // empty lines without ends: nothing to check
  if (digits + end_length <= 64) {
    return ShortLinesAvx512(t, text, digits, end_length, lines, out);
  }
  return LongLinesAvx512(t, text, digits, end_length, lines, out);
}

// The first LF of text[0, n), or null.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) const char* FindLfAvx512(const char* text,
                                                                                size_t n) {
  for (size_t at = 0; at < n; at += 64) {
    const __m512i c = n - at >= 64 ? _mm512_loadu_si512(text + at)
                                   : _mm512_maskz_loadu_epi8(LowBits(n - at), text + at);
    const __mmask64 lfs = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('\n'));
    if (lfs != 0) return text + at + __builtin_ctzll(lfs);
  }
  return nullptr;
}

// Lines of any shape, as in text edited by hand: the vector loaded at a
// line's start shows where its LF is and, for a line of up to 64 characters,
// holds all its digits, so that such a line takes one load, one lookup and
// one store, as in ShortLinesAvx512. A longer line is searched for its LF 64
// characters at a time and decoded by LongLinesAvx512. While 64 characters of
// text are left, a whole vector is loaded and 32 bytes are stored: the lines
// before gave at most half their characters in bytes, so the store ends
// within n / 2 bytes of out; nearer the end, both are masked.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) LineRun DecodeMixedLinesAvx512(
    const char* text, size_t n, uint8_t* out) {
  const Avx512Tables t = {_mm512_loadu_si512(kDigitTable.data()),
                          _mm512_loadu_si512(kDigitTable.data() + 64),
                          _mm512_loadu_si512(kEvenBytes.data())};
  LineRun run = {0, 0, 0, 0, 0};
  while (run.chars < n) {
    const char* const p = text + run.chars;
    uint8_t* const o = out + run.bytes;
    const size_t left = n - run.chars;
    const bool whole = left >= 64;
    const __m512i c = whole ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(LowBits(left), p);
    const __mmask64 lfs = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('\n'));
    const char* const lf = lfs != 0 ? p + __builtin_ctzll(lfs)
                           : whole  ? FindLfAvx512(p + 64, left - 64)
                                    : nullptr;
    if (lf == nullptr) break;
    const size_t end_length = EndLengthAt(p, lf);
    const size_t digits = static_cast<size_t>(lf + 1 - p) - end_length;
    if (digits % 2 != 0) break;
    if (lfs != 0) {
      __m512i bad = _mm512_setzero_si512();
      const __m512i bytes = Bytes64Avx512(t, c, &bad);
      if ((_mm512_movepi8_mask(bad) & LowBits(digits)) != 0) break;
      if (whole) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_castsi512_si256(bytes));
      } else {
        _mm512_mask_storeu_epi8(o, LowBits(digits / 2), bytes);
      }
    } else if (LongLinesAvx512(t, p, digits, end_length, 1, o) != 1) {
      break;
    }
    if (AddLine(&run, digits, end_length)) break;
  }
  return run;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

void AddX86Decoders(KernelList<Decoder>* decoders) {
  __builtin_cpu_init();
  // As for the encoders: the flags as the system lists them, and as asked.
  decoders->push_back({"ssse3", DecodeLinesSsse3, DecodeMixedLinesWith<DecodeLinesSsse3>, "ssse3",
                       __builtin_cpu_supports("ssse3") != 0});
  decoders->push_back({"avx2", DecodeLinesAvx2, DecodeMixedLinesWith<DecodeLinesAvx2>, "avx2",
                       __builtin_cpu_supports("avx2") != 0});
  decoders->push_back({"avx512", DecodeLinesAvx512, DecodeMixedLinesAvx512,
                       "avx512f avx512bw avx512vbmi",
                       __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi")});
}

#else

void AddX86Decoders(KernelList<Decoder>*) {}

#endif

}  // namespace hexconv
