// libFuzzer target: every encoder this CPU can run must write, for any input
// cut into calls anywhere, the same text as the scalar encoder writes for the
// whole input in one call, and that text must have the expected length.
//
// The first 8 bytes of the fuzzer's data seed the cuts; the rest is the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "hex_encode.h"

namespace hexconv {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string EncodeInCalls(const Encoder& encoder, const uint8_t* in, size_t n, uint64_t seed) {
  std::string text(MaxEncodedSize(n), '\0');
  std::mt19937_64 rng(seed);
  int column = 0;
  size_t read = 0, written = 0;
  while (read < n) {
    // Mostly short pieces around a line's length, now and then a long one.
    size_t piece = rng() % 8 == 0 ? rng() % (n + 1) : rng() % 100;
    piece = std::min(piece, n - read);
    const size_t wrote = EncodeHex(encoder, in + read, piece, &column, &text[written]);
    Check(wrote <= MaxEncodedSize(piece));
    read += piece;
    written += wrote;
    Check(column == static_cast<int>(read % kBytesPerLine));
  }
  text.resize(written);
  return text;
}

}  // namespace
}  // namespace hexconv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hexconv;
  uint64_t seed = 0;
  if (size >= sizeof seed) {
    std::memcpy(&seed, data, sizeof seed);
    data += sizeof seed;
    size -= sizeof seed;
  }
  const Encoder& scalar = AllEncoders().front();
  const std::string expected = EncodeInCalls(scalar, data, size, ~uint64_t{0} / 3);
  Check(expected.size() == 2 * size + size / kBytesPerLine);
  for (const Encoder& encoder : AllEncoders()) {
    if (!encoder.supported) continue;
    // In one call, so whole lines reach the line encoder together.
    std::string whole(MaxEncodedSize(size), '\0');
    int column = 0;
    whole.resize(EncodeHex(encoder, data, size, &column, &whole[0]));
    Check(whole == expected);
    Check(EncodeInCalls(encoder, data, size, seed) == expected);
  }
  return 0;
}
