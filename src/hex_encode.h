// Turns bytes into hex text: two upper-case digits per byte, high half first,
// no separators, and a line feed after every kBytesPerLine bytes of a line.
// Pure: no I/O, no allocation. The position on the current line is carried by
// the caller from one call to the next, so the input may be cut anywhere.
#ifndef HEXCONV_HEX_ENCODE_H_
#define HEXCONV_HEX_ENCODE_H_

#include <cstddef>
#include <cstdint>

namespace hexconv {

constexpr int kBytesPerLine = 30;

// The most text EncodeHex can write for n input bytes, whatever the column.
constexpr size_t MaxEncodedSize(size_t n) { return 2 * n + n / kBytesPerLine + 1; }

// Encodes in[0, n) after *column bytes already on the current line, and
// leaves *column at the number of bytes on the line after the last one.
// Returns the number of characters written to out.
// REQUIRES: 0 <= *column < kBytesPerLine.
// REQUIRES: out has room for MaxEncodedSize(n) characters.
size_t EncodeHex(const uint8_t* in, size_t n, int* column, char* out);

}  // namespace hexconv

#endif  // HEXCONV_HEX_ENCODE_H_
