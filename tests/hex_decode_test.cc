#include "hex_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel_cpu_flags.h"
#include "reference.h"

namespace hexconv {

// Names the decoder in messages about a failed test.
void PrintTo(const Decoder& decoder, std::ostream* os);
void PrintTo(const Decoder& decoder, std::ostream* os) { *os << decoder.name; }

namespace {

// The decoders this CPU can run (the encoder tests say why the others are
// left out rather than skipped).
std::vector<Decoder> SupportedDecoders() {
  std::vector<Decoder> supported;
  for (const Decoder& d : AllDecoders()) {
    if (d.supported) supported.push_back(d);
  }
  return supported;
}

// Every test runs once per decoder that this CPU supports.
class DecodeHexTest : public testing::TestWithParam<Decoder> {
 protected:
  // Decodes text with one call per piece, the pieces cut at the given sizes
  // (the last size repeats until the text is used up), as a program reading
  // it in pieces would: the first flaw ends it.
  static Decoded DecodeInPieces(const std::string& text, const std::vector<size_t>& sizes);
  static Decoded Decode(const std::string& text) {
    return DecodeInPieces(text, {text.size() + 1});
  }
};

Decoded DecodeHexTest::DecodeInPieces(const std::string& text, const std::vector<size_t>& sizes) {
  Decoded d;
  DecodeState state;
  size_t read = 0;
  for (size_t k = 0; read < text.size(); ++k) {
    const size_t n = std::min(sizes[std::min(k, sizes.size() - 1)], text.size() - read);
    // The piece and its output in buffers of exactly their size, so that the
    // sanitizers catch a decoder reading or writing past either.
    const std::vector<char> piece(text.begin() + static_cast<ptrdiff_t>(read),
                                  text.begin() + static_cast<ptrdiff_t>(read + n));
    std::vector<uint8_t> out(MaxDecodedSize(n));
    const DecodeResult r = DecodeHex(GetParam(), piece.data(), n, &state, out.data());
    EXPECT_LE(r.written, MaxDecodedSize(n));
    d.bytes.append(out.begin(), out.begin() + static_cast<ptrdiff_t>(r.written));
    read += n;
    if (r.flaw) {
      d.flaw = true;
      break;
    }
  }
  if (!d.flaw) d.flaw = !FinishDecode(&state);
  if (d.flaw) {
    d.line = state.line;
    d.column = state.column;
    d.offset = state.offset;
  }
  return d;
}

Decoded Good(const std::string& bytes) { return {bytes, false, 0, 0, 0}; }
Decoded Flaw(const std::string& bytes, uint64_t line, uint64_t column, uint64_t offset) {
  return {bytes, true, line, column, offset};
}

TEST_P(DecodeHexTest, WhatItAcceptsAndWhereItStops) {
  struct Case {
    const char* what;
    std::string text;
    Decoded expected;
  };
  const Case cases[] = {
      {"empty", "", Good("")},
      {"one pair", "41", Good("A")},
      {"hexconv's own text", std::string(60, 'F') + "\n00", Good(std::string(30, '\xFF') + '\0')},
      {"lower and mixed case", "6a6B7C7d", Good("jk|}")},
      {"a final line end", "4142\n", Good("AB")},
      {"CR LF line ends", "4142\r\n43\r\n", Good("ABC")},
      {"empty lines", "\n\n41\n\r\n\n42", Good("AB")},
      {"lines of any length", "41\n424344\n45", Good("ABCDE")},
      {"a space", "41 42", Flaw("A", 1, 3, 2)},
      {"an odd line", "414\n42", Flaw("A", 1, 4, 3)},
      {"an odd line before CR LF", "414\r\n42", Flaw("A", 1, 4, 3)},
      {"a lone CR", "41\r42", Flaw("A", 1, 3, 2)},
      {"a tab on line 2", "4142\n43\t", Flaw("ABC", 2, 3, 7)},
      {"an odd end", "414", Flaw("A", 1, 4, 3)},
      {"a CR at the end", "41\r", Flaw("A", 1, 3, 2)},
      {"CR CR LF", "41\r\r\n", Flaw("A", 1, 3, 2)},
      {"a letter past F", "4G42", Flaw("", 1, 2, 1)},
      {"x", "0x41", Flaw("", 1, 2, 1)},
      {"NUL", std::string("41\0", 3), Flaw("A", 1, 3, 2)},
      {"a byte-order mark", "\xEF\xBB\xBF" "41", Flaw("", 1, 1, 0)},
      {"a byte above 0x7F", "41\x80", Flaw("A", 1, 3, 2)},
      {"a flaw after many lines", "4142\n4344\n45\n4647x", Flaw("ABCDEFG", 4, 5, 17)},
      // A CR is a line end's, never a digit of the line's shape.
      {"an odd line in CR LF after an empty one", "\r\n1\r\n", Flaw("", 2, 2, 3)},
      {"an odd line in CR LF after an even one", "4142\r\n41424\r\n", Flaw("ABAB", 2, 6, 11)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.text), c.expected) << c.what;
    EXPECT_EQ(ReferenceDecode(c.text), c.expected) << "reference: " << c.what;
  }
}

// A text that ends on a lone digit, whatever its value (0 included, which is
// also the value of a pending high half), is a pair cut short: alone, after
// a whole line, or after a run of them, in either line end.
TEST_P(DecodeHexTest, ALoneFinalDigitOfAnyValueIsAFlaw) {
  for (const char digit : std::string("0123456789ABCDEFabcdef")) {
    for (const std::string end : {"\n", "\r\n"}) {
      const std::string one(1, digit);
      const size_t line = 4 + end.size();
      EXPECT_EQ(Decode(one), Flaw("", 1, 2, 1)) << digit;
      EXPECT_EQ(Decode("4142" + end + one), Flaw("AB", 2, 2, line + 1)) << digit;
      EXPECT_EQ(Decode("4142" + end + "4344" + end + "4546" + end + one),
                Flaw("ABCDEF", 4, 2, 3 * line + 1))
          << digit;
    }
  }
}

// A line that began in the last piece goes on in this one: its flaw on the
// first character of the next line is still at column 1, wherever the text is
// cut, with one cut or two.
TEST_P(DecodeHexTest, FlawAtTheStartOfALineAfterACut) {
  const std::string texts[] = {"\n11\nx", "4142\n41\nx4", "\r\n11\r\nG", "4142\r\n4344\r\n\r\n 1",
                               "\n\n\n41\n\n4x"};
  for (const std::string& text : texts) {
    const Decoded whole = ReferenceDecode(text);
    ASSERT_TRUE(whole.flaw) << text;
    for (size_t a = 1; a < text.size(); ++a) {
      ASSERT_EQ(DecodeInPieces(text, {a, text.size()}), whole) << text << " cut at " << a;
      for (size_t b = 1; a + b < text.size(); ++b) {
        ASSERT_EQ(DecodeInPieces(text, {a, b, text.size()}), whole)
            << text << " cut at " << a << " and " << a + b;
      }
    }
  }
}

TEST_P(DecodeHexTest, EveryByteValueInBothCases) {
  Bytes all(256);
  for (size_t b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
  const std::string upper = Reference(all);
  std::string lower = upper;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Decode(upper), Good(std::string(all.begin(), all.end())));
  EXPECT_EQ(Decode(lower), Good(std::string(all.begin(), all.end())));
}

// Texts in which one character is replaced, at every offset of a window wider
// than the widest vector, by every byte value: each decoder finds the same
// first flaw, at the same place, with the same bytes before it.
TEST_P(DecodeHexTest, AnyByteAtAnyOffsetStopsWhereTheReferenceDoes) {
  const std::string base = Reference(RandomBytes(150, 11));  // 5 lines of 61
  const std::string crlf = [&] {
    std::string t;
    for (char c : base) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return t;
  }();
  for (const std::string& text : {base, crlf}) {
    for (size_t at = 0; at < 200; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string bad = text;
        bad[at] = static_cast<char>(b);
        ASSERT_EQ(Decode(bad), ReferenceDecode(bad)) << "byte " << b << " at offset " << at;
      }
    }
  }
}

// Lines of every length, cut into pieces of every size: the same bytes and the
// same place of the flaw, wherever the text was cut.
TEST_P(DecodeHexTest, AnyCutGivesTheSameResult) {
  std::vector<std::string> texts;
  std::string lines;
  for (size_t length = 0; length <= 70; ++length) {
    lines += Reference(RandomBytes(length, static_cast<unsigned>(length))) + "\r\n"[length % 2];
  }
  texts.push_back(lines);                      // odd ones end in a lone CR: a flaw
  texts.push_back(Reference(RandomBytes(1000, 12)) + "\n");
  texts.push_back(Reference(RandomBytes(1000, 13)) + "4");
  std::string crlf = Reference(RandomBytes(200, 14));
  for (size_t i = crlf.find('\n'); i != std::string::npos; i = crlf.find('\n', i + 2)) {
    crlf.insert(i, "\r");
  }
  texts.push_back(crlf);
  for (const std::string& text : texts) {
    const Decoded whole = ReferenceDecode(text);
    ASSERT_EQ(Decode(text), whole);
    for (size_t piece = 1; piece <= 130; ++piece) {
      ASSERT_EQ(DecodeInPieces(text, {piece}), whole) << "pieces of " << piece;
    }
    for (size_t a = 0; a <= 200 && a <= text.size(); ++a) {
      ASSERT_EQ(DecodeInPieces(text, {a, 1, text.size()}), whole) << "cut at " << a;
    }
  }
}

TEST_P(DecodeHexTest, RandomTextsAndCutsMatchTheReference) {
  std::mt19937 rng(2027);
  const std::string alphabet = "0123456789abcdefABCDEF\n\r";
  for (int round = 0; round < 300; ++round) {
    // Mostly good text with a few lines of odd shapes, now and then a flaw.
    std::string text = Reference(RandomBytes(rng() % 3000, static_cast<unsigned>(round)));
    for (int k = rng() % 4; k > 0; --k) {
      if (text.empty()) break;
      text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
    }
    if (rng() % 4 == 0 && !text.empty()) text[rng() % text.size()] = static_cast<char>(rng());
    std::vector<size_t> sizes(1 + rng() % 20);
    for (auto& s : sizes) s = rng() % 300;
    sizes.back() = 1 + rng() % 700;
    ASSERT_EQ(DecodeInPieces(text, sizes), ReferenceDecode(text)) << "round " << round;
  }
}

// The line decoder alone: it counts the lines of the shape asked for, reads
// and writes nothing outside them, wherever they start in memory.
TEST_P(DecodeHexTest, LineDecoderStaysInsideItsLines) {
  for (size_t digits : {0u, 2u, 8u, 30u, 60u, 62u, 64u, 126u, 128u, 130u, 200u}) {
    for (size_t end_length : {0u, 1u, 2u}) {
      const std::string end = std::string("\r\n").substr(2 - end_length);
      std::string text;
      for (size_t i = 0; i < 9; ++i) {
        std::string line = Reference(RandomBytes(digits / 2, static_cast<unsigned>(i)));
        line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
        text += line + end;
      }
      for (size_t lines = 0; lines <= 9; ++lines) {
        const std::vector<char> exact(text.begin(),
                                      text.begin() + static_cast<ptrdiff_t>(lines * (digits + end_length)));
        std::vector<uint8_t> out(lines * digits / 2 + 1, 0xEE);
        ASSERT_EQ(GetParam().decode_lines(exact.data(), digits, end_length, lines, out.data()),
                  lines)
            << digits << " digits, " << lines << " lines";
        ASSERT_EQ(out.back(), 0xEE) << "wrote past the lines";
      }
    }
  }
}

// The line decoder alone, on three lines of a shape around and past its
// vectors' widths, with one bad character at each place of one of them: it
// stops at that line, with the lines before it decoded. The bad bytes sit
// next to the digits' ranges, or are digits with the top bit set or the case
// bit cleared; one goes to each place in turn (17 of them, so that on the
// longest lines each meets every lane of every vector).
TEST_P(DecodeHexTest, LineDecoderStopsAtTheLineWithABadCharacter) {
  const std::string bad_bytes("/:@G`g \x10\x19\xB0\xC1\xE6\x7F\xFF\0\r\n", 17);
  for (size_t digits : {32u, 34u, 60u, 62u, 64u, 66u, 96u, 126u, 128u, 130u, 192u, 258u, 1030u}) {
    for (size_t end_length : {0u, 1u, 2u}) {
      const std::string end = std::string("\r\n").substr(2 - end_length);
      const size_t length = digits + end_length;
      const Bytes bytes = RandomBytes(3 * digits / 2, static_cast<unsigned>(digits));
      std::string good;
      for (size_t i = 0; i < bytes.size(); ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, i % 3 == 0 ? "%02x" : "%02X", bytes[i]);  // both cases
        good += pair;
        if ((i + 1) % (digits / 2) == 0) good += end;
      }
      for (size_t at = 0; at < 3 * length; ++at) {
        std::vector<char> text(good.begin(), good.end());
        char bad = bad_bytes[at % bad_bytes.size()];
        if (bad == text[at]) bad = 'x';  // a line end's own character
        text[at] = bad;
        std::vector<uint8_t> out(3 * digits / 2);
        const size_t bad_line = at / length;
        ASSERT_EQ(GetParam().decode_lines(text.data(), digits, end_length, 3, out.data()), bad_line)
            << digits << " digits, end of " << end_length << ", byte " << int{bad} << " at " << at;
        ASSERT_TRUE(std::equal(out.begin(),
                               out.begin() + static_cast<ptrdiff_t>(bad_line * digits / 2),
                               bytes.begin()))
            << digits << " digits, end of " << end_length << ", bad line " << bad_line;
      }
    }
  }
}

// Lines and columns count in 64 bits on every build: past 2^32 lines, and on
// a line past 4 GiB (which the command-line tests decode whole), the place of
// a flaw is still exact.
TEST_P(DecodeHexTest, PlacesPastFourGiCountInSixtyFourBits) {
  const uint64_t four_gi = uint64_t{1} << 32;
  DecodeState state;
  state.line = four_gi - 1;
  std::vector<uint8_t> out(16);
  const std::string text = "41\n\n4142\n4x";
  const DecodeResult r = DecodeHex(GetParam(), text.data(), text.size(), &state, out.data());
  EXPECT_TRUE(r.flaw);
  EXPECT_EQ(r.written, 3u);
  EXPECT_EQ(state.line, four_gi + 2);
  EXPECT_EQ(state.column, 2u);
  EXPECT_EQ(state.offset, 10u);
}

INSTANTIATE_TEST_SUITE_P(AllDecoders, DecodeHexTest, testing::ValuesIn(SupportedDecoders()),
                         [](const testing::TestParamInfo<Decoder>& info) {
                           return std::string(info.param.name);
                         });

// Text as edited by hand: 24 lines, each a length other than the one before
// it, between min_digits and max_digits, in both cases, with the line ends
// given in turn.
struct ChangingLines {
  const char* what;
  size_t min_digits, max_digits;  // even
  std::vector<std::string> ends;
};

std::string MakeText(const ChangingLines& c) {
  std::mt19937 rng(7);
  std::string text;
  for (size_t line = 0, digits = 1; line < 24; ++line) {
    size_t next;
    do {
      next = c.min_digits + 2 * (rng() % ((c.max_digits - c.min_digits) / 2 + 1));
    } while (next == digits);
    digits = next;
    for (size_t i = 0; i < digits; ++i) text += "0123456789abcdefABCDEF"[rng() % 22];
    text += c.ends[line % c.ends.size()];
  }
  return text;
}

// Lines within the widest vector, across it and past it.
const ChangingLines kChangingLines[] = {
    {"short lines", 0, 30, {"\n"}},
    {"lines about a vector long", 50, 80, {"\r\n"}},
    {"lines of up to 200 digits", 0, 200, {"\n", "\n", "\r\n"}},
};

// A flaw at every offset in turn (a byte that is no digit, a line end that
// leaves an odd line or a lone CR), with the text whole or cut into pieces:
// each decoder stops where the reference does, with the same bytes.
TEST_P(DecodeHexTest, LinesThatChangeLengthEveryLine) {
  const std::string flaws("G\n\r /\x80:\0", 8);
  for (const ChangingLines& c : kChangingLines) {
    const std::string text = MakeText(c);
    ASSERT_EQ(Decode(text), ReferenceDecode(text)) << c.what;
    for (size_t at = 0; at < text.size(); ++at) {
      std::string bad = text;
      bad[at] = flaws[at % flaws.size()] == bad[at] ? 'x' : flaws[at % flaws.size()];
      const Decoded expected = ReferenceDecode(bad);
      for (const std::vector<size_t>& sizes : std::vector<std::vector<size_t>>{
               {bad.size()}, {37}, {64}, {5, 200}}) {
        ASSERT_EQ(DecodeInPieces(bad, sizes), expected)
            << c.what << ", byte " << int{bad[at]} << " at " << at << ", pieces of "
            << sizes.back();
      }
    }
  }
}

// The mixed-line decoder alone, given the text up to each length: it takes
// every whole line there (no two in a row share a shape), and reads and
// writes nothing outside the text and half its length of out.
TEST_P(DecodeHexTest, MixedLineDecoderStaysInsideItsText) {
  for (const ChangingLines& c : kChangingLines) {
    const std::string text = MakeText(c);
    for (size_t n = 0; n <= text.size(); ++n) {
      const std::vector<char> exact(text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
      std::vector<uint8_t> out(n / 2 + 1, 0xEE);
      const LineRun run = GetParam().decode_mixed_lines(exact.data(), n, out.data());
      const size_t last_lf = text.substr(0, n).rfind('\n');
      const std::string lines = last_lf == std::string::npos ? "" : text.substr(0, last_lf + 1);
      const std::string bytes = ReferenceDecode(lines).bytes;
      ASSERT_EQ(run.chars, lines.size()) << c.what << ", " << n << " characters";
      ASSERT_EQ(run.lines, static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')));
      ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(run.bytes)), bytes)
          << c.what << ", " << n << " characters";
      ASSERT_EQ(out.back(), 0xEE) << c.what << ", " << n << " characters: wrote past n / 2";
    }
  }
}

// Each decoder claims exactly the CPUs that have the flags its entry names.
TEST(DecoderList, SupportedWhereTheSystemReportsTheInstructions) {
  ExpectSupportedWhereTheSystemReportsTheFlags("decoders", AllDecoders(), BestDecoder());
}

}  // namespace
}  // namespace hexconv
