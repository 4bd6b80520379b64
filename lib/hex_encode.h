// Turns bytes into hex text: two upper-case digits per byte, high half first,
// no separators, and a line feed after every kBytesPerLine bytes of a line.
// Pure: no I/O, no allocation. The position on the current line is carried by
// the caller from one call to the next, so the input may be cut anywhere.
//
// Whole lines go through an Encoder: the portable one, or a vector one that
// this CPU can run. All of them write the same text; the fastest supported one
// is chosen once, on first use, and nothing outside the program can change
// that choice. Tests reach each encoder through AllEncoders().
#ifndef HEXCONV_HEX_ENCODE_H_
#define HEXCONV_HEX_ENCODE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hexconv {

constexpr int kBytesPerLine = 30;
// The digit for each value v of a half-byte: 0x30 + v below 10, 0x37 + v from
// 10 on. Upper case only. Every encoder takes its digits from here.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kCharsPerLine = 2 * kBytesPerLine + 1;  // the line feed included

// The most text EncodeHex can write for n input bytes, whatever the column.
constexpr size_t MaxEncodedSize(size_t n) { return 2 * n + n / kBytesPerLine + 1; }

// Encodes whole lines: lines * kBytesPerLine bytes from in, exactly
// lines * kCharsPerLine characters to out. Reads and writes nothing else.
using LineEncoder = void (*)(const uint8_t* in, size_t lines, char* out);

struct Encoder {
  const char* name;
  LineEncoder encode_lines;
  // What the CPU must have for it, as the system lists its features
  // (/proc/cpuinfo's flags), separated by spaces; "" for nothing.
  const char* cpu_flags;
  bool supported;  // whether this CPU can run it
};

// Every encoder built into this program, the portable one first and the
// fastest last (kernel_list.cc).
const std::vector<Encoder>& AllEncoders();

// The last supported entry of encoders: the fastest this CPU can run.
// REQUIRES: some entry is supported.
const Encoder& ChooseEncoder(const std::vector<Encoder>& encoders);

// ChooseEncoder(AllEncoders()), chosen on the first call.
const Encoder& BestEncoder();

// Encodes in[0, n) after *column bytes already on the current line, and
// leaves *column at the number of bytes on the line after the last one.
// Returns the number of characters written to out.
// REQUIRES: 0 <= *column < kBytesPerLine.
// REQUIRES: out has room for MaxEncodedSize(n) characters.
// REQUIRES: encoder.supported.
size_t EncodeHex(const Encoder& encoder, const uint8_t* in, size_t n, int* column, char* out);

}  // namespace hexconv

#endif  // HEXCONV_HEX_ENCODE_H_
