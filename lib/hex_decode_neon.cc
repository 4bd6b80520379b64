// The vector decoder for 64-bit ARM. Advanced SIMD is part of every AArch64
// system's ABI, so it needs no test of the CPU (and no system call) to run.
#include "kernel_families.h"

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>

#include <array>
#endif

namespace hexconv {

#if defined(__aarch64__) && defined(__ARM_NEON)
namespace {

// A line is decoded in blocks of 32 digits, the last starting at the line's
// last 32 digits and overlapping the one before it (some bytes are written
// twice, with the same value), so that nothing outside the line's digits and
// their bytes is read or written; lines of fewer digits go to the portable
// decoder. A deinterleaving load puts the high digits of a block in one
// vector and the low ones in another. Each character less '0' indexes a
// 64-entry table (a 4-register lookup, which gives 0 for an index past 63):
// every hex digit, either case, lies within 64 of '0', and its entry is 0x10
// plus its value; every other entry is 0. A shift-insert joins the halves,
// and the smallest entry of the line, 0 for a character that is no digit,
// is tested with the line end once the line is done.
constexpr std::array<uint8_t, 64> MakeDigitTable() {
  std::array<uint8_t, 64> table{};
  for (uint8_t v = 0; v < 16; ++v) {
    table[static_cast<size_t>("0123456789ABCDEF"[v] - '0')] = static_cast<uint8_t>(0x10 | v);
    table[static_cast<size_t>("0123456789abcdef"[v] - '0')] = static_cast<uint8_t>(0x10 | v);
  }
  return table;
}
constexpr auto kDigitTable = MakeDigitTable();

// The 16 bytes of the 32 digits at text.
inline void Block32(const uint8x16x4_t& table, const char* text, uint8_t* out,
                    uint8x16_t* smallest) {
  const uint8x16x2_t c = vld2q_u8(reinterpret_cast<const uint8_t*>(text));
  const uint8x16_t zero = vdupq_n_u8('0');
  const uint8x16_t high = vqtbl4q_u8(table, vsubq_u8(c.val[0], zero));
  const uint8x16_t low = vqtbl4q_u8(table, vsubq_u8(c.val[1], zero));
  *smallest = vminq_u8(*smallest, vminq_u8(high, low));
  vst1q_u8(out, vsliq_n_u8(low, high, 4));
}

// Inlined twice: once for hexconv's own lines, with their shape known while
// compiling, and once for any other.
__attribute__((always_inline)) inline size_t LinesNeon(const char* text, size_t digits,
                                                       size_t end_length, size_t lines,
                                                       uint8_t* out) {
  uint8x16x4_t table;
  for (size_t i = 0; i < 4; ++i) table.val[i] = vld1q_u8(kDigitTable.data() + 16 * i);
  for (size_t done = 0; done < lines; ++done) {
    uint8x16_t smallest = vdupq_n_u8(0xFF);
    size_t at = 0;
    for (; at + 32 <= digits; at += 32) Block32(table, text + at, out + at / 2, &smallest);
    if (at < digits) Block32(table, text + digits - 32, out + digits / 2 - 16, &smallest);
    if (vminvq_u8(smallest) == 0 || !LineEndAt(text + digits, end_length)) return done;
    text += digits + end_length;
    out += digits / 2;
  }
  return lines;
}

size_t DecodeLinesNeon(const char* text, size_t digits, size_t end_length, size_t lines,
                       uint8_t* out) {
  if (digits < 32) return DecodeLinesScalar(text, digits, end_length, lines, out);
  if (digits == kLineDigits && end_length == 1) return LinesNeon(text, kLineDigits, 1, lines, out);
  return LinesNeon(text, digits, end_length, lines, out);
}

}  // namespace

void AddNeonDecoders(KernelList<Decoder>* decoders) {
  decoders->push_back(
      {"neon", DecodeLinesNeon, DecodeMixedLinesWith<DecodeLinesNeon>, "asimd", true});
}

#else

void AddNeonDecoders(KernelList<Decoder>*) {}

#endif

}  // namespace hexconv
