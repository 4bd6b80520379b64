// unhexconv's reading of hex text: it undoes hexconv, decodes strictly and names
// the place of the first flaw, counting columns past 4 GiB.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace hexconv {
namespace {

// This room's tests of one program, or of both in one test: Unhexconv.*.
class Unhexconv : public FolderTest {};

// hexconv's own text gives its bytes back, at every length around the line
// end and past a read: a test for each length, so that the shards of a slow
// runner (an emulator, Wine) share them.
class UnhexconvAtLength : public FolderTest, public testing::WithParamInterface<size_t> {};

TEST_P(UnhexconvAtLength, UnhexconvUndoesHexconv) {
  const size_t n = GetParam();
  const std::string in = AsString(RandomBytes(n, static_cast<unsigned>(n)));
  WriteFile(Path("in.bin"), in);
  const Result encoded = RunProgram(kBin, {Path("in.bin"), Path("text.hex")});
  const Result decoded = RunProgram(kUnBin, {Path("text.hex"), Path("back.bin")});
  ASSERT_EQ(encoded.status, 0);
  ASSERT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.out, "");
  ASSERT_TRUE(SameText(ReadFile(Path("back.bin")), in));
}

std::vector<size_t> RoundTripLengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  lengths.push_back(size_t{1} << 20);
  return lengths;
}

INSTANTIATE_TEST_SUITE_P(Unhexconv, UnhexconvAtLength, testing::ValuesIn(RoundTripLengths()));

// What unhexconv accepts, and where it stops on what it does not, with the
// bytes of every pair before the flaw in the output.
TEST_F(Unhexconv, UnhexconvDecodesStrictlyAndNamesTheFlaw) {
  struct Case {
    const char* what;
    std::string text;
    std::string bytes;
    std::string place;  // of the flaw; none when empty
  };
  // The first read ends after 11, in the middle of line 2^20 - 1; the flaw
  // opens the next line, in the second read.
  const size_t read = size_t{1} << 20;
  const std::string after_a_read = std::string(read - 3, '\n') + "\n11\nx";
  // What the first read leaves waiting is kept for the second: a CR, which
  // only an LF may follow; a first digit, and the column.
  const std::string cr_ending_a_read = std::string(read - 1, '\n') + "\r42";
  const std::string pair_cut_by_a_read = std::string(read - 3, '\n') + "414" + "2x";
  // A place of many digits: line 10,000,000, column 10,000,001, 20 MB of text.
  // The message has room for both counts at 20 digits, the most 64 bits take;
  // 16 is what a test can afford.
  const std::string far_place = std::string(9999999, '\n') + std::string(10000000, '0') + "x";
  // A hundred of hexconv's lines in one read and, after them, lines of
  // another shape: the run of its lines stops on the first that differs.
  const std::string hundred = AsString(RandomBytes(3000, 22));
  const std::string hundred_lines = Reference(RandomBytes(3000, 22));
  std::string lower_crlf;  // the same lines in lower case, each ended by CR LF
  for (const char c : hundred_lines) {
    if (c == '\n') lower_crlf += '\r';
    lower_crlf += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const Case cases[] = {
      {"hexconv's lines, then empty lines", hundred_lines + std::string(200, '\n'), hundred, ""},
      {"hexconv's lines, then one with a flaw", hundred_lines + std::string(59, 'F') + "x\n" +
       hundred_lines, hundred + std::string(29, '\xFF'), "line 101, column 60"},
      {"hexconv's lines in lower case, each ended by CR LF", lower_crlf, hundred, ""},
      {"hexconv's text", std::string(60, 'F') + "\n00", std::string(30, '\xFF') + '\0', ""},
      {"lower case, CR LF, empty lines, a final line end", "6a6B\r\n\n7c\n\r\n", "jk|", ""},
      {"a space", "41 42", "A", "line 1, column 3"},
      {"an odd line", "414\n42", "A", "line 1, column 4"},
      {"a lone CR", "41\r42", "A", "line 1, column 3"},
      {"a tab on line 2", "4142\n43\t", "ABC", "line 2, column 3"},
      {"an odd end", "4142434", "ABC", "line 1, column 8"},
      {"a byte-order mark", "\xEF\xBB\xBF" "41", "", "line 1, column 1"},
      {"a flaw opening a line after a read", after_a_read, "\x11",
       "line " + std::to_string(read) + ", column 1"},
      {"a CR ending the first read", cr_ending_a_read, "",
       "line " + std::to_string(read) + ", column 1"},
      {"a pair cut by the first read, a flaw after it", pair_cut_by_a_read, "AB",
       "line " + std::to_string(read - 2) + ", column 5"},
      {"a flaw far down a long line", far_place, std::string(5000000, '\0'),
       "line 10000000, column 10000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("in.hex"), c.text);
    WriteFile(Path("out.bin"), "old content");
    const Result r = RunProgram(kUnBin, {Path("in.hex"), Path("out.bin")});
    const bool flaw = !c.place.empty();
    EXPECT_EQ(r.status, flaw ? 1 : 0);
    EXPECT_EQ(r.out, flaw ? Line("Not hex text at " + c.place + " of " +
                                 Path("in.hex"))
                          : "");
    EXPECT_TRUE(SameText(ReadFile(Path("out.bin")), c.bytes));
    EXPECT_EQ(r.err, "");
  }
  // "-" is a file's name like any other.
  RunOptions options;
  options.cwd = dir_.string();
  WriteFile(Path("-"), "2D");
  const Result r = RunProgram(kUnBin, {"-", "dash.bin"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(Path("dash.bin")), "-");
}

// A line past 4 GiB: its column counts in 64 bits on every build. The text
// comes through a named pipe, the bytes go to another.
TEST_F(Unhexconv, UnhexconvCountsColumnsPastFourGibibytes) {
#ifdef HEXCONV_SANITIZED
  GTEST_SKIP() << "slow under the sanitizers; the same code runs it unsanitized";
#endif
  if (!kRunner.empty() && !Is32BitBinary(kUnBin)) {
    GTEST_SKIP() << "a 64-bit program under " << kRunner << ": it counts as the native one does";
  }
  if (kWindowsBin) {
    GTEST_SKIP() << "the count is the shared decoder's, which the 32-bit Linux build checks; "
                    "Windows' own reading past 4 GiB is the 4.5 GiB round trip's";
  }
  const uint64_t digits = (uint64_t{4} << 30) + 6;
  ASSERT_EQ(mkfifo(Path("text.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(Path("bytes.fifo").c_str(), 0600), 0);
  PipeReader bytes(Path("bytes.fifo"));
  PipeWriter text(Path("text.fifo"), [&](int fd) {
    const std::string block(1 << 20, '0');
    for (uint64_t left = digits; left > 0;) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      if (!WriteAllTo(fd, block.data(), size)) return;
      left -= size;
    }
    WriteAllTo(fd, "x", 1);
  });
  const Result r = RunProgram(kUnBin, {Path("text.fifo"), Path("bytes.fifo")});
  text.Join();
  bytes.Join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Not hex text at line 1, column " + std::to_string(digits + 1) + " of " +
                        Path("text.fifo")));
  EXPECT_EQ(bytes.size(), digits / 2);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace hexconv
