#include "hex_encode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reference.h"

namespace hexconv {
namespace {

// Encodes in with one call per piece, the pieces cut at the given sizes (the
// last size repeats until the input is used up).
std::string EncodeInPieces(const Bytes& in, const std::vector<size_t>& sizes) {
  std::string text(MaxEncodedSize(in.size()), '\0');
  int column = 0;
  size_t read = 0, written = 0;
  for (size_t k = 0; read < in.size(); ++k) {
    const size_t n = std::min(sizes[std::min(k, sizes.size() - 1)], in.size() - read);
    const size_t before = written;
    written += EncodeHex(in.data() + read, n, &column, &text[written]);
    EXPECT_LE(written - before, MaxEncodedSize(n));
    read += n;
    EXPECT_EQ(column, static_cast<int>(read % 30));
  }
  text.resize(written);
  return text;
}

std::string Encode(const Bytes& in) { return EncodeInPieces(in, {in.size() + 1}); }

TEST(EncodeHex, WorkedExamples) {
  EXPECT_EQ(Encode({'a', 'b', 'c'}), "616263");
  EXPECT_EQ(Encode(Bytes(30, 0xFF)), std::string(60, 'F') + "\n");
  EXPECT_EQ(Encode(Bytes(31, 0x00)), std::string(60, '0') + "\n00");
  EXPECT_EQ(Encode({0x0D, 0x0A, 0x1A}), "0D0A1A");
  EXPECT_EQ(Encode({}), "");
}

TEST(EncodeHex, EveryByteValueIsItsOwnUpperCasePair) {
  Bytes all(256);
  for (size_t b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
  const std::string text = Encode(all);
  const char* digits = "0123456789ABCDEF";
  size_t pos = 0;
  for (int b = 0; b < 256; ++b) {
    if (b > 0 && b % 30 == 0) {
      ASSERT_EQ(text[pos++], '\n') << "before byte " << b;
    }
    ASSERT_EQ(text.substr(pos, 2), std::string({digits[b >> 4], digits[b & 15]})) << b;
    pos += 2;
  }
  EXPECT_EQ(pos, text.size());
}

TEST(EncodeHex, LengthsAroundTheLineEnd) {
  for (size_t n : {0u, 1u, 2u, 29u, 30u, 31u, 59u, 60u, 61u, 89u, 90u, 91u, 299u, 300u, 301u, 4096u,
                   100000u}) {
    const Bytes in = RandomBytes(n, static_cast<unsigned>(n));
    const std::string text = Encode(in);
    EXPECT_EQ(text, Reference(in)) << n;
    EXPECT_EQ(text.size(), 2 * n + n / 30) << n;
    EXPECT_EQ(!text.empty() && text.back() == '\n', n > 0 && n % 30 == 0) << n;
  }
}

TEST(EncodeHex, AnySplitIntoCallsGivesTheSameText) {
  const Bytes in = RandomBytes(1000, 7);
  const std::string whole = Reference(in);
  for (size_t piece = 1; piece <= 95; ++piece) {
    EXPECT_EQ(EncodeInPieces(in, {piece}), whole) << "pieces of " << piece;
  }
  // Two cuts anywhere in the first lines: every column on both sides of a cut.
  const Bytes small = RandomBytes(97, 8);
  for (size_t a = 0; a <= small.size(); ++a) {
    for (size_t b = 0; a + b <= small.size(); ++b) {
      ASSERT_EQ(EncodeInPieces(small, {a, b, small.size()}), Reference(small)) << a << "," << b;
    }
  }
}

TEST(EncodeHex, RandomInputsAndSplitsMatchTheReference) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 200; ++round) {
    const Bytes in = RandomBytes(rng() % 5000, static_cast<unsigned>(round));
    std::vector<size_t> sizes(1 + rng() % 20);
    for (auto& s : sizes) s = rng() % 200;
    sizes.back() = 1 + rng() % 500;  // never a zero that would repeat forever
    ASSERT_EQ(EncodeInPieces(in, sizes), Reference(in)) << "round " << round;
  }
}

}  // namespace
}  // namespace hexconv
