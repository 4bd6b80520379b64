// Turns bytes into hex text: two digits per byte, high half first, no
// separators; in lines, a line feed after every `width` bytes of a line.
// Pure: no I/O, no allocation. The position on the current line is carried by
// the caller from one call to the next, so the input may be cut anywhere.
//
// Everything goes through an Encoder: the portable one, or a vector one that
// this CPU can run. All of them write the same text. Tests reach each
// encoder through AllEncoders(); the library uses the one kernel_list.cc
// holds as the current one.
#ifndef HEXCONV_HEX_ENCODE_H_
#define HEXCONV_HEX_ENCODE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernel_list.h"

namespace hexconv {

// hexconv's own line, for which every line encoder has a loop compiled.
constexpr size_t kBytesPerLine = 30;
constexpr size_t kCharsPerLine = 2 * kBytesPerLine + 1;  // the line feed included

// The digits of one case: the 16 for vector lookups, and each byte's pair for
// the portable code. Every encoder takes its digits from one of these.
struct Alphabet {
  char digits[16];
  std::array<std::array<char, 2>, 256> pairs;
};
extern const Alphabet kUpper;  // 0-9 A-F
extern const Alphabet kLower;  // 0-9 a-f

// The most text EncodeHex can write for n input bytes, whatever the column.
constexpr size_t MaxEncodedSize(size_t width, size_t n) { return 2 * n + n / width + 1; }

// Writes the 2n digits of in[0, n) to out. Reads and writes nothing else.
using PlainEncoder = void (*)(const uint8_t* in, size_t n, char* out, const Alphabet& alphabet);

// Encodes whole lines: lines * width bytes from in, exactly
// lines * (2 * width + 1) characters to out. Reads and writes nothing else.
// REQUIRES: width > 0.
using LineEncoder = void (*)(const uint8_t* in, size_t width, size_t lines, char* out,
                             const Alphabet& alphabet);

struct Encoder {
  const char* name;
  LineEncoder encode_lines;
  PlainEncoder encode_plain;
  // What the CPU must have for it, as the system lists its features
  // (/proc/cpuinfo's flags), separated by spaces; "" for nothing.
  const char* cpu_flags;
  bool supported;  // whether this CPU can run it
};

// Every encoder built into the library, the portable one first and the
// fastest last (kernel_list.cc).
const KernelList<Encoder>& AllEncoders();

// The last supported entry of encoders: the fastest this CPU can run.
// REQUIRES: some entry is supported.
const Encoder& ChooseEncoder(const KernelList<Encoder>& encoders);

// ChooseEncoder(AllEncoders()).
const Encoder& BestEncoder();

// Encodes in[0, n) after *column bytes already on the current line of width
// bytes, and leaves *column at the number of bytes on the line after the last
// one. Returns the number of characters written to out.
// REQUIRES: 0 <= *column < width.
// REQUIRES: out has room for MaxEncodedSize(width, n) characters.
// REQUIRES: encoder.supported.
size_t EncodeHex(const Encoder& encoder, const Alphabet& alphabet, size_t width,
                 const uint8_t* in, size_t n, size_t* column, char* out);

}  // namespace hexconv

#endif  // HEXCONV_HEX_ENCODE_H_
