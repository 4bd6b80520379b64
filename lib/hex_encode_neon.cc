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
              "the NEON encoder takes hexconv's line as two overlapping 16-byte halves");

#if defined(__aarch64__) && defined(__ARM_NEON)
namespace {

// As in the x86 encoders: each half-byte is looked up in the alphabet's 16
// digits, here with a table lookup instruction, 16 bytes a vector, their
// digits interleaved by the store. A run that is no whole number of vectors
// ends with one that overlaps the one before it (hexconv's line of 30 bytes:
// bytes 0-15 and 14-29, stored at 0 and 28), the digits in the middle written
// twice with the same value, so that nothing outside the run is read or
// written; runs shorter than a vector go a pair at a time.
inline void Block16(const uint8_t* in, char* out, uint8x16_t digits) {
  const uint8x16_t bytes = vld1q_u8(in);
  uint8x16x2_t pairs;
  pairs.val[0] = vqtbl1q_u8(digits, vshrq_n_u8(bytes, 4));
  pairs.val[1] = vqtbl1q_u8(digits, vandq_u8(bytes, vdupq_n_u8(0x0F)));
  vst2q_u8(reinterpret_cast<uint8_t*>(out), pairs);
}

__attribute__((always_inline)) inline void PlainNeon(const uint8_t* in, size_t n, char* out,
                                                     const Alphabet& alphabet) {
  if (n < 16) return EncodePairs(in, n, out, alphabet);
  const uint8x16_t digits = vld1q_u8(reinterpret_cast<const uint8_t*>(alphabet.digits));
  size_t at = 0;
  for (; at + 16 <= n; at += 16) Block16(in + at, out + 2 * at, digits);
  if (at < n) Block16(in + n - 16, out + 2 * (n - 16), digits);
}

void EncodePlainNeon(const uint8_t* in, size_t n, char* out, const Alphabet& alphabet) {
  PlainNeon(in, n, out, alphabet);
}

void EncodeLinesNeon(const uint8_t* in, size_t width, size_t lines, char* out,
                     const Alphabet& alphabet) {
  EncodeLinesWith<PlainNeon>(in, width, lines, out, alphabet);
}

}  // namespace

void AddNeonEncoders(KernelList<Encoder>* encoders) {
  encoders->push_back({"neon", EncodeLinesNeon, EncodePlainNeon, "asimd", true});
}

#else

void AddNeonEncoders(KernelList<Encoder>*) {}

#endif

}  // namespace hexconv
