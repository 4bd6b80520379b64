#include "hex_encode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hex_decode.h"
#include "kernel_cpu_flags.h"
#include "reference.h"

namespace hexconv {

// Names the encoder in messages about a failed test.
void PrintTo(const Encoder& encoder, std::ostream* os);
void PrintTo(const Encoder& encoder, std::ostream* os) { *os << encoder.name; }

namespace {

// The encoders this CPU can run; the EncoderList test names the others. They
// are left out rather than skipped: a skipped test reports through
// OutputDebugString on Windows, an exception that 32-bit Wine under qemu
// cannot deliver.
std::vector<Encoder> SupportedEncoders() {
  std::vector<Encoder> supported;
  for (const Encoder& e : AllEncoders()) {
    if (e.supported) supported.push_back(e);
  }
  return supported;
}

// Every test runs once per encoder that this CPU supports.
class EncodeHexTest : public testing::TestWithParam<Encoder> {
 protected:
  // Encodes in with one call per piece, the pieces cut at the given sizes (the
  // last size repeats until the input is used up).
  static std::string EncodeInPieces(const Bytes& in, const std::vector<size_t>& sizes);
  static std::string Encode(const Bytes& in) { return EncodeInPieces(in, {in.size() + 1}); }
};

std::string EncodeHexTest::EncodeInPieces(const Bytes& in, const std::vector<size_t>& sizes) {
  std::string text(MaxEncodedSize(kBytesPerLine, in.size()), '\0');
  size_t column = 0;
  size_t read = 0, written = 0;
  for (size_t k = 0; read < in.size(); ++k) {
    const size_t n = std::min(sizes[std::min(k, sizes.size() - 1)], in.size() - read);
    const size_t before = written;
    written += EncodeHex(GetParam(), kUpper, kBytesPerLine, in.data() + read, n, &column,
                         &text[written]);
    EXPECT_LE(written - before, MaxEncodedSize(kBytesPerLine, n));
    read += n;
    EXPECT_EQ(column, read % 30);
  }
  text.resize(written);
  return text;
}

TEST_P(EncodeHexTest, WorkedExamples) {
  EXPECT_EQ(Encode({'a', 'b', 'c'}), "616263");
  EXPECT_EQ(Encode(Bytes(30, 0xFF)), std::string(60, 'F') + "\n");
  EXPECT_EQ(Encode(Bytes(31, 0x00)), std::string(60, '0') + "\n00");
  EXPECT_EQ(Encode({0x0D, 0x0A, 0x1A}), "0D0A1A");
  EXPECT_EQ(Encode({}), "");
}

TEST_P(EncodeHexTest, EveryByteValueIsItsOwnUpperCasePair) {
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

TEST_P(EncodeHexTest, LengthsAroundTheLineEnd) {
  for (size_t n : {0u, 1u, 2u, 29u, 30u, 31u, 59u, 60u, 61u, 89u, 90u, 91u, 299u, 300u, 301u, 4096u,
                   100000u}) {
    const Bytes in = RandomBytes(n, static_cast<unsigned>(n));
    const std::string text = Encode(in);
    EXPECT_EQ(text, Reference(in)) << n;
    EXPECT_EQ(text.size(), 2 * n + n / 30) << n;
    EXPECT_EQ(!text.empty() && text.back() == '\n', n > 0 && n % 30 == 0) << n;
  }
}

TEST_P(EncodeHexTest, AnySplitIntoCallsGivesTheSameText) {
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

TEST_P(EncodeHexTest, RandomInputsAndSplitsMatchTheReference) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 200; ++round) {
    const Bytes in = RandomBytes(rng() % 5000, static_cast<unsigned>(round));
    std::vector<size_t> sizes(1 + rng() % 20);
    for (auto& s : sizes) s = rng() % 200;
    sizes.back() = 1 + rng() % 500;  // never a zero that would repeat forever
    ASSERT_EQ(EncodeInPieces(in, sizes), Reference(in)) << "round " << round;
  }
}

// Line and plain encoders see only their own run and may use wide loads and
// stores inside it: they must touch nothing outside, wherever the run starts
// in memory, at widths below, at and past each vector's, in both cases.
TEST_P(EncodeHexTest, LineAndPlainEncodersStayInsideTheirRun) {
  constexpr size_t kGuard = 64;
  for (const bool lower : {false, true}) {
    const Alphabet& alphabet = lower ? kLower : kUpper;
    for (size_t width : {1u, 15u, 16u, 17u, 29u, 30u, 31u, 32u, 33u, 48u, 63u, 64u, 65u, 100u}) {
      const Bytes in = RandomBytes(9 * width + 64, static_cast<unsigned>(width));
      for (size_t lines = 0; lines <= 9; ++lines) {
        for (size_t shift = 0; shift < 32; shift += 7) {
          // The input copied to a buffer of exactly its size, so the
          // sanitizer build catches a read past either end.
          const Bytes exact(in.begin() + static_cast<ptrdiff_t>(shift),
                            in.begin() + static_cast<ptrdiff_t>(shift + lines * width));
          std::string text(kGuard + lines * (2 * width + 1) + kGuard, '#');
          GetParam().encode_lines(exact.data(), width, lines, &text[kGuard], alphabet);
          ASSERT_EQ(text, std::string(kGuard, '#') + Reference(exact, width, lower) +
                              std::string(kGuard, '#'))
              << lines << " lines of " << width << " from offset " << shift;
          std::string plain(kGuard + 2 * exact.size() + kGuard, '#');
          GetParam().encode_plain(exact.data(), exact.size(), &plain[kGuard], alphabet);
          ASSERT_EQ(plain, std::string(kGuard, '#') + Reference(exact, 0, lower) +
                               std::string(kGuard, '#'))
              << exact.size() << " bytes from offset " << shift;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllEncoders, EncodeHexTest, testing::ValuesIn(SupportedEncoders()),
                         [](const testing::TestParamInfo<Encoder>& info) {
                           return std::string(info.param.name);
                         });

void NoLineText(const uint8_t*, size_t, size_t, char*, const Alphabet&) {}
void NoText(const uint8_t*, size_t, char*, const Alphabet&) {}
size_t NoLines(const char*, size_t, size_t, size_t, uint8_t*) { return 0; }
LineRun NoMixedLines(const char*, size_t, uint8_t*) { return {0, 0, 0, 0, 0}; }

// Lists of made-up kernels (made by make, given whether the CPU supports
// each), and the entry that choose must take from each.
template <typename Kernel, typename Make>
void ExpectChoices(const Kernel& (*choose)(const KernelList<Kernel>&), Make make) {
  struct Case {
    std::vector<bool> supported;
    size_t chosen;
  };
  const Case cases[] = {
      {{true}, 0},
      {{true, true, true}, 2},
      {{true, true, false}, 1},
      {{true, false, true, false}, 2},
      {{true, false, false}, 0},
  };
  for (const Case& c : cases) {
    KernelList<Kernel> list;
    for (bool supported : c.supported) list.push_back(make(supported));
    EXPECT_EQ(&choose(list), &list[c.chosen]) << "entry " << c.chosen << " of " << list.size();
  }
}

// Both programs take the last kernel of each list that this CPU can run, the
// portable one when it can run no other: never one that would meet an illegal
// instruction.
TEST(KernelLists, ChoiceIsTheLastSupportedEntryNeverAnUnsupportedOne) {
  ExpectChoices(ChooseEncoder, [](bool supported) {
    return Encoder{"made-up", NoLineText, NoText, "", supported};
  });
  ExpectChoices(ChooseDecoder, [](bool supported) {
    return Decoder{"made-up", NoLines, NoMixedLines, "", supported};
  });
  EXPECT_EQ(&BestEncoder(), &ChooseEncoder(AllEncoders()));
  EXPECT_EQ(&BestDecoder(), &ChooseDecoder(AllDecoders()));
}

// A family that is in both lists needs the same flags in both, so that both
// programs run it on the same CPUs. This holds under an emulator too.
TEST(KernelLists, AFamilyNeedsTheSameInBothDirections) {
  for (const Encoder& e : AllEncoders()) {
    for (const Decoder& d : AllDecoders()) {
      if (std::string(e.name) != d.name) continue;
      EXPECT_EQ(Words(e.cpu_flags), Words(d.cpu_flags)) << e.name;
      EXPECT_EQ(e.supported, d.supported) << e.name;
    }
  }
}

// Each encoder claims exactly the CPUs that have the flags its entry names.
TEST(EncoderList, SupportedWhereTheSystemReportsTheInstructions) {
  ExpectSupportedWhereTheSystemReportsTheFlags("encoders", AllEncoders(), BestEncoder());
}

}  // namespace
}  // namespace hexconv
