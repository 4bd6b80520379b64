// libFuzzer target, through the public API: for any text, every kernel this
// CPU has (chosen with hexconv_use_kernel), given the text in one call of
// hexconv_line_decode and cut into calls anywhere, must give the bytes and the
// first flaw (offset, line and column) of the plain reference in
// tests/reference.h, which shares no code with the library, so that a fault
// common to all of them cannot pass; hexconv_decode the bytes and flaw of a
// plain reference; and hexconv's text of any bytes must decode to those bytes.
//
// The first 8 bytes of the fuzzer's data seed the cuts and choose the text:
// the rest of the data itself; the rest mapped to mostly hex digits of either
// case and line ends, which makes runs of lines of one shape; the rest mapped
// to whole pairs and line ends, which makes good lines of changing lengths;
// or hexconv's text of the rest with one character changed and its line ends
// perhaps made CR LF, which puts a flaw anywhere in a run of hexconv's own
// lines.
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

// Decodes text in one call when seed is 0, else in pieces of random sizes.
// Each piece and its output are in buffers of exactly their size, so that the
// sanitizers catch a decoder reading or writing past either.
Decoded DecodeInCalls(const std::string& text, uint64_t seed) {
  Decoded d;
  hexconv_line_decoder state;
  hexconv_line_decoder_init(&state);
  std::mt19937_64 rng(seed);
  const size_t n = text.size();
  hexconv_result r{};
  for (size_t read = 0; read < n;) {
    // Mostly short pieces around a line's length, now and then a long one.
    size_t piece = seed == 0 ? n : rng() % 8 == 0 ? rng() % (n + 1) : rng() % 200;
    piece = std::min(piece, n - read);
    const std::vector<char> in(text.begin() + static_cast<ptrdiff_t>(read),
                               text.begin() + static_cast<ptrdiff_t>(read + piece));
    std::vector<uint8_t> out(piece / 2 + 1);
    r = hexconv_line_decode(&state, out.data(), in.data(), piece);
    Check(r.written <= out.size());
    d.bytes.append(out.begin(), out.begin() + static_cast<ptrdiff_t>(r.written));
    read += piece;
    if (r.flawed) break;
  }
  if (!r.flawed) r = hexconv_line_decode_end(&state, nullptr);
  d.flaw = r.flawed != 0;
  d.offset = r.offset;
  d.line = r.line;
  d.column = r.column;
  return d;
}

Decoded DecodePlain(const std::string& text) {
  const std::vector<char> in(text.begin(), text.end());
  std::vector<uint8_t> out(text.size() / 2);
  const hexconv_result r = hexconv_decode(out.data(), in.data(), in.size());
  Check(r.written <= out.size());
  return {std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(r.written)),
          r.flawed != 0, r.line, r.column, r.offset};
}

std::string Encode(const uint8_t* data, size_t size) {
  return Reference(Bytes(data, data + size));
}

std::string MakeText(const uint8_t* data, size_t size, uint64_t seed) {
  switch (seed % 4) {
    case 0:
      return std::string(reinterpret_cast<const char*>(data), size);
    case 1: {
      std::string text(size, '\0');
      for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        text[i] = b < 240   ? "0123456789ABCDEFabcdef"[b % 22]
                  : b < 248 ? '\n'
                  : b < 252 ? '\r'
                            : static_cast<char>(b);
      }
      return text;
    }
    case 2: {
      // Whole pairs and line ends only: runs of good lines whose lengths
      // change from line to line, as in text edited by hand.
      std::string text;
      for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b < 40) {
          text += b % 2 == 0 ? "\n" : "\r\n";
        } else {
          text += "0123456789ABCDEFabcdef"[b % 22];
          text += "0123456789abcdef"[b / 22 % 16];
        }
      }
      return text;
    }
    default: {
      std::string text = Encode(data, size);
      if (seed & 8) {
        for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 2)) {
          text.insert(i, "\r");
        }
      }
      if (!text.empty()) text[(seed >> 8) % text.size()] = static_cast<char>(seed >> 4);
      return text;
    }
  }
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
  const std::string text = MakeText(data, size, seed);
  const Decoded expected = ReferenceDecode(text);
  const std::string hexconv_text = Encode(data, size);
  const Decoded plain_expected = ReferenceDecodePlain(text);
  const std::string chosen = hexconv_kernel();
  for (const char* kernel : {"scalar", "ssse3", "avx2", "avx512", "neon"}) {
    if (hexconv_use_kernel(kernel) != 0) continue;
    Check(DecodeInCalls(text, 0) == expected);
    Check(DecodeInCalls(text, seed | 1) == expected);
    Check(DecodePlain(text) == plain_expected);
    const Decoded back = DecodeInCalls(hexconv_text, seed | 1);
    Check(!back.flaw && back.bytes == std::string(reinterpret_cast<const char*>(data), size));
  }
  hexconv_use_kernel(chosen.c_str());
  return 0;
}
