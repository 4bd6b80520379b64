// The public API, hexconv.h, against the plain reference of reference.h, once
// for every kernel this CPU has, each chosen through hexconv_use_kernel.
#include "hexconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hex_encode.h"
#include "reference.h"

namespace hexconv {
namespace {

// Order matters here: UsableKernels keeps it, and the UseKernel test compares that list element by
// element with the supported entries of AllEncoders. A new kernel has to be added at the matching
// place.
const char* const kKernelNames[] = {"scalar", "ssse3", "avx2", "avx512", "neon"};

// The kernels hexconv_use_kernel takes here, the fastest last.
std::vector<std::string> UsableKernels() {
  // The probing below changes the choice the whole process uses, so the current name is kept and
  // put back at the end. The UseKernel test expects the first choice to be still in force when it
  // starts.
  const std::string best = hexconv_kernel();
  std::vector<std::string> usable;
  for (const char* name : kKernelNames) {
    if (hexconv_use_kernel(name) == 0) usable.push_back(name);
  }
  hexconv_use_kernel(best.c_str());
  return usable;
}

// Each test runs once per kernel, which it makes the one in use.
class ApiTest : public testing::TestWithParam<std::string> {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test reports results under a
  // kernel that was refused.
  void SetUp() override { ASSERT_EQ(hexconv_use_kernel(GetParam().c_str()), 0); }
  // Runs after a failed test too, so the next test finds the best kernel in use again.
  void TearDown() override { hexconv_use_kernel(BestEncoder().name); }
};

Bytes Sample(size_t n, unsigned seed) { return RandomBytes(n, seed); }

// The lengths every test tries: each to 300, and a few large ones.
std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {4095u, 4096u, 65537u, 1000003u}) lengths.push_back(n);
  return lengths;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, and char may be signed, hence the
  // cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Copies just the r.written bytes, so two results compare equal only if they agree on the decoded
// bytes as well as on the flaw and its place.
Decoded FromResult(const hexconv_result& r, const uint8_t* bytes) {
  Decoded d;
  d.bytes.assign(reinterpret_cast<const char*>(bytes), r.written);
  d.flaw = r.flawed != 0;
  d.offset = r.offset;
  d.line = r.line;
  d.column = r.column;
  return d;
}

Decoded DecodePlain(const std::string& text) {
  // Buffers of exactly their size, so that the sanitizers see a step outside.
  const std::vector<char> in(text.begin(), text.end());
  // Rounds down: five characters leave room for two bytes. With one character or none the vector
  // is empty and data() may be null.
  std::vector<uint8_t> out(text.size() / 2);
  const hexconv_result r = hexconv_decode(out.data(), in.data(), in.size());
  EXPECT_LE(r.written, out.size());
  // FromResult folds any nonzero value into true, so the exact 0 or 1 has to be checked before it.
  EXPECT_TRUE(r.flawed == 0 || r.flawed == 1);
  return FromResult(r, out.data());
}

TEST_P(ApiTest, PlainEncodeAtEveryLengthInBothCases) {
  for (size_t n : Lengths()) {
    const Bytes in = Sample(n, static_cast<unsigned>(n));
    for (unsigned flags : {0u, HEXCONV_LOWER}) {
      // One guard character on each side of the output. For 3 bytes the string has 8 characters:
      // digits go to 1 through 6, and the '#' at 0 and 7 must survive.
      std::string text(2 * n + 2, '#');
      ASSERT_EQ(hexconv_encode(&text[1], in.data(), n, flags), 2 * n);
      ASSERT_EQ(text, "#" + Reference(in, 0, flags == HEXCONV_LOWER) + "#")
          << n << " bytes, flags " << flags;
    }
  }
}

TEST_P(ApiTest, PlainDecodeUndoesEitherCaseAndNamesTheFlaw) {
  for (size_t n : Lengths()) {
    const Bytes in = Sample(n, static_cast<unsigned>(n));
    const std::string bytes(in.begin(), in.end());
    std::string mixed = Reference(in, 0);
    // A step of three against pairs of two alternates between the halves of a pair: index 0 is a
    // high digit, 3 a low one, 6 a high one. Both positions thus meet lower case beside upper
    // case.
    for (size_t i = 0; i < mixed.size(); i += 3) mixed[i] = Lower(mixed.substr(i, 1))[0];
    for (const std::string& text : {Reference(in, 0), Reference(in, 0, true), mixed}) {
      ASSERT_EQ(DecodePlain(text), (Decoded{bytes, false, 0, 0, 0})) << n;
    }
    // With no text, text.size() - 1 would wrap around and the modulo below would divide by zero.
    if (n == 0) continue;
    // An odd count, and a character that is no digit, at the first, the
    // last and a random place.
    const std::string text = Reference(in, 0);
    ASSERT_EQ(DecodePlain(text.substr(0, text.size() - 1)),
              ReferenceDecodePlain(text.substr(0, text.size() - 1)));
    std::mt19937 rng(static_cast<unsigned>(n));
    // The length 11 is spelled out because the literal holds a NUL that would otherwise end it.
    // The characters '/', ':', '@', '`', 'G' and 'g' are the direct neighbours of the digit
    // ranges, where a wrong range comparison shows. Lengths above 300 try only 'g'.
    const std::string bad_bytes = n <= 300 ? std::string("\n\rgG \0\x80/:@`", 11) : "g";
    for (size_t at : {size_t{0}, text.size() - 1, rng() % text.size()}) {
      for (char bad : bad_bytes) {
        std::string flawed = text;
        flawed[at] = bad;
        ASSERT_EQ(DecodePlain(flawed), ReferenceDecodePlain(flawed)) << n << " bytes, flaw at " << at;
        // And as the lone last character of an odd count.
        ASSERT_EQ(DecodePlain(text + bad), ReferenceDecodePlain(text + bad)) << n << " bytes, then " << bad;
      }
    }
  }
}

// Lines of several widths, encoded in one call.
const size_t kWidths[] = {1, 2, 15, 16, 17, 30, 31, 32, 33, 64, 100, 4096};

// Feeds the input to one encoder in pieces, the last size repeating: sizes {2, 3} cut 10 bytes
// into 2, 3, 3, 2. Zero sizes are allowed and make empty calls, but the last must not be zero or
// the loop would never end. The encoder carries the column from call to call and needs no closing
// call.
std::string EncodeLines(const Bytes& in, size_t width, unsigned flags,
                        const std::vector<size_t>& pieces) {
  hexconv_line_encoder e;
  EXPECT_EQ(hexconv_line_encoder_init(&e, width, flags), 0);
  std::string text;
  size_t read = 0;
  for (size_t k = 0; read < in.size(); ++k) {
    const size_t n = std::min(pieces[std::min(k, pieces.size() - 1)], in.size() - read);
    // The bound is asked for with the width and piece length alone, so it has to hold whatever
    // column the encoder has reached.
    const size_t bound = hexconv_line_encode_bound(width, n);
    std::string out(bound + 1, '#');
    const size_t wrote = hexconv_line_encode(&e, &out[0], in.data() + read, n);
    EXPECT_LE(wrote, bound);
    EXPECT_EQ(out[bound], '#') << "past the bound";
    text += out.substr(0, wrote);
    read += n;
  }
  return text;
}

TEST_P(ApiTest, LinesOfEveryWidthAndLength) {
  for (size_t width : kWidths) {
    for (size_t n : Lengths()) {
      // Of the lengths tried, only 1000003 exceeds this limit; 65537 still runs at every width.
      if (n > 70000 && width != 30 && width != 16) continue;  // the large ones at two widths
      const Bytes in = Sample(n, static_cast<unsigned>(n + width));
      for (unsigned flags : {0u, HEXCONV_LOWER}) {
        // A size of n + 1 exceeds the input, so all of it goes into a single call.
        ASSERT_EQ(EncodeLines(in, width, flags, {n + 1}),
                  Reference(in, width, flags == HEXCONV_LOWER))
            << n << " bytes, " << width << " a line, flags " << flags;
      }
    }
  }
}

TEST_P(ApiTest, LinesCutAnywhereGiveTheSameText) {
  const Bytes small = Sample(97, 8);
  for (size_t width : {16u, 30u, 33u}) {
    const std::string whole = Reference(small, width);
    for (size_t a = 0; a <= small.size(); ++a) {
      // Both a and b may be zero, which covers empty calls before and between the others. The
      // third size is clipped to what is left: a = 10 and b = 20 give pieces of 10, 20 and 67.
      for (size_t b = 0; a + b <= small.size(); ++b) {
        ASSERT_EQ(EncodeLines(small, width, 0, {a, b, small.size()}), whole)
            << width << " a line, cut at " << a << " and " << a + b;
      }
    }
  }
  std::mt19937 rng(2026);
  for (int round = 0; round < 20; ++round) {
    const size_t width = kWidths[rng() % (sizeof kWidths / sizeof kWidths[0])];
    const Bytes in = Sample(rng() % 300000, static_cast<unsigned>(round));
    std::vector<size_t> pieces(1 + rng() % 30);
    // About one piece in eight may be large, up to 99999 bytes; the others stay below 200 and may
    // be zero. The last size is set apart below, since it repeats and must be at least 1.
    for (auto& p : pieces) p = rng() % 8 == 0 ? rng() % 100000 : rng() % 200;
    pieces.back() = 1 + rng() % 70000;
    const unsigned flags = round % 2 == 0 ? 0 : HEXCONV_LOWER;
    ASSERT_EQ(EncodeLines(in, width, flags, pieces), Reference(in, width, flags != 0))
        << "round " << round;
  }
}

TEST_P(ApiTest, LineEncoderRefusesWidthZeroAndUnknownFlags) {
  hexconv_line_encoder e;
  EXPECT_EQ(hexconv_line_encoder_init(&e, 0, 0), -1);
  char text[8] = "#######";
  // A refused init must still leave the encoder in a defined state: encoding with it returns 0 and
  // leaves the buffer as it was.
  EXPECT_EQ(hexconv_line_encode(&e, text, "ab", 2), 0u);
  EXPECT_STREQ(text, "#######");
  EXPECT_EQ(hexconv_line_encoder_init(&e, 30, 2), -1);
  EXPECT_EQ(hexconv_line_encoder_init(&e, 30, HEXCONV_LOWER), 0);
  // 120 digits, 60 / 30 line ends and one more; the next case is 6 + 3 + 1. The extra one is for a
  // piece that starts inside a line: a single byte at column 29 of 30 ends the line although 1 /
  // 30 is 0.
  EXPECT_EQ(hexconv_line_encode_bound(30, 60), 123u);
  EXPECT_EQ(hexconv_line_encode_bound(1, 3), 10u);
}

// Decodes text cut into pieces of the given sizes (the last repeats), then
// ends it, as a program reading it would.
Decoded DecodeLines(const std::string& text, const std::vector<size_t>& pieces) {
  hexconv_line_decoder d;
  hexconv_line_decoder_init(&d);
  Decoded got;
  size_t read = 0;
  // Zeroed because empty text never enters the loop, and r.flawed is read after it.
  hexconv_result r{};
  for (size_t k = 0; read < text.size(); ++k) {
    const size_t n = std::min(pieces[std::min(k, pieces.size() - 1)], text.size() - read);
    const std::vector<char> in(text.begin() + static_cast<ptrdiff_t>(read),
                               text.begin() + static_cast<ptrdiff_t>(read + n));
    // The extra byte is for a digit left over from the piece before: three characters after such a
    // digit complete two pairs, 3 / 2 + 1.
    std::vector<uint8_t> out(n / 2 + 1);
    r = hexconv_line_decode(&d, out.data(), in.data(), n);
    EXPECT_LE(r.written, out.size());
    // Appended before the flaw is looked at, so the bytes decoded ahead of a flaw count in the
    // comparison.
    got.bytes.append(reinterpret_cast<const char*>(out.data()), r.written);
    read += n;
    if (r.flawed) break;
  }
  // Some flaws show only when the text is known to be over, such as an odd last digit or a CR with
  // nothing after it.
  if (!r.flawed) r = hexconv_line_decode_end(&d, nullptr);
  // Lines and columns count from 1, so even a flaw at offset 0 differs from the all-zero result
  // that means no flaw.
  EXPECT_EQ(r.flawed == 0, r.offset == 0 && r.line == 0 && r.column == 0);
  got.flaw = r.flawed != 0;
  got.offset = r.offset;
  got.line = r.line;
  got.column = r.column;
  // The flaw stays: every later call tells it again and writes nothing.
  if (got.flaw) {
    uint8_t out[4];
    // "41" is a valid pair that would yield a byte if the decoder had forgotten its flaw.
    const hexconv_result again = hexconv_line_decode(&d, out, "41", 2);
    EXPECT_EQ(again.written, 0u);
    EXPECT_EQ(FromResult(again, out), (Decoded{"", true, got.line, got.column, got.offset}));
    EXPECT_EQ(hexconv_line_decode_end(&d, nullptr).offset, got.offset);
  }
  return got;
}

// The flaws that unhexconv's tests know, at their line and column and at the
// offset the reference gives, with the text whole and cut at every offset
// (once and twice for the short ones).
TEST_P(ApiTest, LineDecodingNamesEveryFlawUnhexconvKnows) {
  struct Case {
    const char* what;
    std::string text;
    uint64_t line, column;  // 0 for no flaw
  };
  const std::string hundred_lines = Reference(Sample(3000, 22));
  std::string lower_crlf;
  for (const char c : hundred_lines) {
    if (c == '\n') lower_crlf += '\r';
    lower_crlf += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Columns count characters from 1, and the flaw can be the line end itself (column 4 of "414")
  // or one past the text (column 8 of "4142434"). The byte-order mark is written as two literals
  // because "\xBF41" would read as one long escape.
  const Case cases[] = {
      {"hexconv's lines, then empty lines", hundred_lines + std::string(200, '\n'), 0, 0},
      {"hexconv's lines, then one with a flaw",
       hundred_lines + std::string(59, 'F') + "x\n" + hundred_lines, 101, 60},
      {"hexconv's lines in lower case, each ended by CR LF", lower_crlf, 0, 0},
      {"hexconv's text", std::string(60, 'F') + "\n00", 0, 0},
      {"lower case, CR LF, empty lines, a final line end", "6a6B\r\n\n7c\n\r\n", 0, 0},
      {"a space", "41 42", 1, 3},
      {"an odd line", "414\n42", 1, 4},
      {"a lone CR", "41\r42", 1, 3},
      {"a tab on line 2", "4142\n43\t", 2, 3},
      {"an odd end", "4142434", 1, 8},
      {"a byte-order mark", "\xEF\xBB\xBF" "41", 1, 1},
      {"a flaw opening a line", std::string(61, '\n') + "\n11\nx", 64, 1},
      {"a CR at the end", "4142\r", 1, 5},
      {"a CR before another line", std::string(9, '\n') + "\r42", 10, 1},
      {"a pair cut, a flaw after it", std::string(9, '\n') + "414" + "2x", 10, 5},
      {"a flaw far down a long line", std::string(300, '\n') + std::string(100000, '0') + "x",
       301, 100001},
  };
  for (const Case& c : cases) {
    const Decoded expected = ReferenceDecode(c.text);
    // The reference is held to the handwritten line and column first, so an error shared by it and
    // the decoder cannot pass unnoticed here.
    ASSERT_EQ(expected.flaw, c.line != 0) << c.what;
    ASSERT_EQ(expected.line, c.line) << c.what;
    ASSERT_EQ(expected.column, c.column) << c.what;
    ASSERT_EQ(DecodeLines(c.text, {c.text.size()}), expected) << c.what;
    // Texts over 400 characters are cut at every 997th offset only. On lines of 61 characters that
    // moves the cut 21 columns each time, so it falls at varying places in a line.
    for (size_t a = 1; a < c.text.size(); a += c.text.size() > 400 ? 997 : 1) {
      ASSERT_EQ(DecodeLines(c.text, {a, c.text.size()}), expected) << c.what << ", cut at " << a;
      // The number of double cuts grows with the square of the length, so only texts of up to 40
      // characters get them.
      if (c.text.size() > 40) continue;
      for (size_t b = 1; a + b < c.text.size(); ++b) {
        ASSERT_EQ(DecodeLines(c.text, {a, b, c.text.size()}), expected)
            << c.what << ", cut at " << a << " and " << a + b;
      }
    }
  }
}

TEST_P(ApiTest, LineDecodingOfRandomTextsInRandomPieces) {
  std::mt19937 rng(2027);
  const std::string alphabet = "0123456789abcdefABCDEF\n\r";
  for (int round = 0; round < 30; ++round) {
    const size_t width = kWidths[rng() % (sizeof kWidths / sizeof kWidths[0])];
    std::string text = Reference(Sample(rng() % 100000, static_cast<unsigned>(round)), width,
                                 round % 3 == 0);
    if (round % 4 == 1) {
      // After the insertion the LF sits at i + 1, so the search resumes at i + 2; from i + 1 it
      // would find the same LF forever.
      for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 2)) {
        text.insert(i, "\r");
      }
    }
    for (int k = static_cast<int>(rng() % 3); k > 0 && !text.empty(); --k) {
      // Up to two characters are replaced by ones legal somewhere in a text. The result may stay
      // valid, or gain an odd line or a lone CR; ReferenceDecode decides which.
      text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
    }
    if (rng() % 4 == 0 && !text.empty()) text[rng() % text.size()] = static_cast<char>(rng());
    std::vector<size_t> pieces(1 + rng() % 30);
    for (auto& p : pieces) p = rng() % 8 == 0 ? rng() % 100000 : rng() % 300;
    pieces.back() = 1 + rng() % 100000;
    ASSERT_EQ(DecodeLines(text, pieces), ReferenceDecode(text)) << "round " << round;
  }
}

// Every length and width, encoded in lines and decoded back.
TEST_P(ApiTest, LinesDecodeBackToTheirBytes) {
  for (size_t width : kWidths) {
    for (size_t n = 0; n <= 300; n += 7) {
      const Bytes in = Sample(n, static_cast<unsigned>(n));
      const std::string text = EncodeLines(in, width, width % 2 ? HEXCONV_LOWER : 0, {n + 1});
      ASSERT_EQ(DecodeLines(text, {text.size() + 1}),
                (Decoded{std::string(in.begin(), in.end()), false, 0, 0, 0}))
          << n << " bytes, " << width << " a line";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ApiTest, testing::ValuesIn(UsableKernels()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // The kernel name becomes part of the test name, for which GoogleTest
                           // takes only letters, digits and underscores.
                           return info.param;
                         });

// hexconv_use_kernel takes exactly the kernels the CPU has, and refuses any
// other name, the choice then unchanged; the first choice is the fastest.
TEST(ApiKernels, UseKernelTakesWhatTheCpuHasAndNothingElse) {
  // Holds only while whatever ran earlier in the process has put the best kernel back, as
  // UsableKernels and TearDown do.
  EXPECT_STREQ(hexconv_kernel(), BestEncoder().name);
  std::vector<std::string> supported;
  for (const Encoder& e : AllEncoders()) {
    if (e.supported) supported.push_back(e.name);
  }
  EXPECT_EQ(UsableKernels(), supported);
  ASSERT_EQ(hexconv_use_kernel("scalar"), 0);
  // Near misses of real names: wrong case, a prefix, a trailing space, an added digit. A match
  // that ignored case or compared only a prefix would accept some of them.
  for (const char* name : {"", "Scalar", "avx", "sse2", "avx2 ", "neon2"}) {
    EXPECT_EQ(hexconv_use_kernel(name), -1) << name;
    EXPECT_STREQ(hexconv_kernel(), "scalar") << name;
  }
  EXPECT_EQ(hexconv_use_kernel(nullptr), -1);
  for (const char* name : kKernelNames) {
    const bool has = std::find(supported.begin(), supported.end(), name) != supported.end();
    EXPECT_EQ(hexconv_use_kernel(name), has ? 0 : -1) << name;
    if (!has) {
      // The refused name must not have become the choice; the last accepted one stays in force.
      EXPECT_STRNE(hexconv_kernel(), name);
    }
  }
  hexconv_use_kernel(BestEncoder().name);
}

TEST(ApiKernels, VersionIsTheHeadersAndTheProjects) {
  const std::string version = std::to_string(HEXCONV_VERSION_MAJOR) + "." +
                              std::to_string(HEXCONV_VERSION_MINOR) + "." +
                              std::to_string(HEXCONV_VERSION_PATCH);
  EXPECT_EQ(hexconv_version(), version);
}

// Threads that encode and decode while another changes the kernel all the
// while: every result is still the reference's.
TEST(ApiKernels, ConcurrentCallsWhileTheKernelChanges) {
  // Called before any thread starts, since it changes the choice itself while probing.
  const std::vector<std::string> kernels = UsableKernels();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread chooser([&] {
    for (size_t i = 0; !stop.load(); ++i) hexconv_use_kernel(kernels[i % kernels.size()].c_str());
  });
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < 3; ++t) {
    // t is captured by value because the loop changes it while the threads run; the other captures
    // outlive the threads, which are joined below.
    workers.emplace_back([&, t] {
      const Bytes in = Sample(1000 + t, t);
      const std::string expected = Reference(in, 0);
      for (int round = 0; round < 300; ++round) {
        std::string text(2 * in.size(), '\0');
        hexconv_encode(&text[0], in.data(), in.size(), 0);
        std::vector<uint8_t> back(in.size());
        const hexconv_result r = hexconv_decode(back.data(), text.data(), text.size());
        // Workers only count mismatches in an atomic; the check is made once, after all threads
        // are joined.
        if (text != expected || r.flawed || back != in) ++wrong;
      }
    });
  }
  // The workers are joined before stop is set, so the kernel keeps changing through all their
  // rounds. The chooser is joined before the best kernel is put back, or it could overwrite that
  // choice.
  for (auto& w : workers) w.join();
  stop = true;
  chooser.join();
  hexconv_use_kernel(BestEncoder().name);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace hexconv
