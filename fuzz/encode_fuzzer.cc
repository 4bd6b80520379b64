// libFuzzer target, through the public API: for every kernel this CPU has,
// hexconv_encode and hexconv_line_encode (in one call and cut into calls
// anywhere) must write the text of the plain reference in tests/reference.h,
// in the case and at the line width the data chooses, and that text must
// decode back to the bytes, plain and in lines cut anywhere.
//
// The first 8 bytes of the fuzzer's data seed the cuts, the case and the
// width; the rest is the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hexconv.h"
#include "reference.h"

namespace hexconv {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// One call when seed is 0, else pieces of random sizes.
std::string EncodeInCalls(const uint8_t* in, size_t n, size_t width, unsigned flags,
                          uint64_t seed) {
  hexconv_line_encoder e;
  Check(hexconv_line_encoder_init(&e, width, flags) == 0);
  std::string text;
  std::mt19937_64 rng(seed);
  for (size_t read = 0; read < n || (n == 0 && read == 0);) {
    // Mostly short pieces around a line's length, now and then a long one.
    size_t piece = seed == 0 ? n : rng() % 8 == 0 ? rng() % (n + 1) : rng() % 100;
    piece = std::min(piece, n - read);
    std::string out(hexconv_line_encode_bound(width, piece), '\0');
    const size_t wrote = hexconv_line_encode(&e, &out[0], in + read, piece);
    Check(wrote <= out.size());
    text.append(out, 0, wrote);
    read += piece;
    if (n == 0) break;
  }
  return text;
}

Decoded DecodeLinesInCalls(const std::string& text, uint64_t seed) {
  hexconv_line_decoder d;
  hexconv_line_decoder_init(&d);
  std::mt19937_64 rng(seed);
  Decoded got;
  hexconv_result r{};
  for (size_t read = 0; read < text.size();) {
    const size_t piece = std::min<size_t>(rng() % 300, text.size() - read);
    std::vector<uint8_t> out(piece / 2 + 1);
    r = hexconv_line_decode(&d, out.data(), text.data() + read, piece);
    got.bytes.append(reinterpret_cast<const char*>(out.data()), r.written);
    read += piece;
    if (r.flawed) break;
  }
  if (!r.flawed) r = hexconv_line_decode_end(&d, nullptr);
  got.flaw = r.flawed != 0;
  return got;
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
  const bool lower = (seed & 1) != 0;
  const unsigned flags = lower ? HEXCONV_LOWER : 0;
  const size_t width = (seed >> 1) % 4 == 0 ? 30 : 1 + (seed >> 3) % 100;
  const Bytes in(data, data + size);
  const std::string plain = Reference(in, 0, lower);
  const std::string lines = Reference(in, width, lower);
  const std::string bytes(in.begin(), in.end());
  const std::string chosen = hexconv_kernel();
  for (const char* kernel : {"scalar", "ssse3", "avx2", "avx512", "neon"}) {
    if (hexconv_use_kernel(kernel) != 0) continue;
    std::string text(2 * size, '\0');
    Check(hexconv_encode(&text[0], data, size, flags) == 2 * size);
    Check(text == plain);
    std::vector<uint8_t> back(size);
    const hexconv_result r = hexconv_decode(back.data(), text.data(), text.size());
    Check(!r.flawed && r.written == size && std::equal(back.begin(), back.end(), data));
    Check(EncodeInCalls(data, size, width, flags, 0) == lines);
    Check(EncodeInCalls(data, size, width, flags, seed | 1) == lines);
    const Decoded decoded = DecodeLinesInCalls(lines, seed);
    Check(!decoded.flaw && decoded.bytes == bytes);
  }
  hexconv_use_kernel(chosen.c_str());
  return 0;
}
