// The vector encoder for 64-bit ARM. Advanced SIMD is part of every AArch64
// system's ABI, so it needs no test of the CPU (and no system call) to run.
#include "kernel_families.h"
#include "hex_encode.h"

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace hexconv {

// The line this encoder is written for, checked on every target so that a
// change to it stops every build.
static_assert(kBytesPerLine >= 16 && kBytesPerLine <= 32,
              "the NEON encoder takes a line as two overlapping 16-byte halves");

#if defined(__aarch64__) && defined(__ARM_NEON)
namespace {

// As in the x86 encoders: each half-byte is looked up in a 16-entry digit
// table, here with a table lookup instruction. A line of 30 bytes fits two
// 16-byte vectors that overlap: bytes 0-15 and 14-29 (from kSecondHalf) are
// loaded and their digits stored, interleaved by the store, at 0 and 28, so
// the 4 digits in the middle are written twice with the same value and
// nothing outside the line is read or written.
constexpr int kSecondHalf = kBytesPerLine - 16;

void EncodeLinesNeon(const uint8_t* in, size_t lines, char* out) {
  const uint8x16_t digits = vld1q_u8(reinterpret_cast<const uint8_t*>(kHexDigits));
  const uint8x16_t low_half = vdupq_n_u8(0x0F);
  for (; lines > 0; --lines, in += kBytesPerLine, out += kCharsPerLine) {
    for (int offset : {0, kSecondHalf}) {
      const uint8x16_t bytes = vld1q_u8(in + offset);
      uint8x16x2_t pairs;
      pairs.val[0] = vqtbl1q_u8(digits, vshrq_n_u8(bytes, 4));
      pairs.val[1] = vqtbl1q_u8(digits, vandq_u8(bytes, low_half));
      vst2q_u8(reinterpret_cast<uint8_t*>(out + 2 * offset), pairs);
    }
    out[2 * kBytesPerLine] = '\n';
  }
}

}  // namespace

void AddNeonEncoders(std::vector<Encoder>* encoders) {
  encoders->push_back({"neon", EncodeLinesNeon, "asimd", true});
}

#else

void AddNeonEncoders(std::vector<Encoder>*) {}

#endif

}  // namespace hexconv
