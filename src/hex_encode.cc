#include "hex_encode.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace hexconv {
namespace {

constexpr char Digit(int v) { return static_cast<char>(v < 10 ? 0x30 + v : 0x37 + v); }

// kPairs[b] holds the two digits of byte b.
constexpr std::array<std::array<char, 2>, 256> MakePairs() {
  std::array<std::array<char, 2>, 256> pairs{};
  for (int b = 0; b < 256; ++b) pairs[static_cast<size_t>(b)] = {Digit(b >> 4), Digit(b & 0x0F)};
  return pairs;
}
constexpr auto kPairs = MakePairs();

}  // namespace

size_t EncodeHex(const uint8_t* in, size_t n, int* column, char* out) {
  char* p = out;
  size_t col = static_cast<size_t>(*column);
  while (n > 0) {
    const size_t take = std::min(n, kBytesPerLine - col);
    for (size_t i = 0; i < take; ++i, p += 2) std::memcpy(p, kPairs[in[i]].data(), 2);
    in += take;
    n -= take;
    col += take;
    if (col == kBytesPerLine) {
      *p++ = '\n';
      col = 0;
    }
  }
  *column = static_cast<int>(col);
  return static_cast<size_t>(p - out);
}

}  // namespace hexconv
