// Streams: pipes and FIFOs at both ends, SIGPIPE, short writes, past 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

namespace hexconv {
namespace {

// This room's tests run once for each program: Streams/StreamsTest.*.
class StreamsTest : public CliTest {};
INSTANTIATE_TEST_SUITE_P(Streams, StreamsTest, testing::ValuesIn(kPrograms), ProgramName);

// This room's tests of one program, or of both in one test: Streams.*.
class Streams : public FolderTest {};

// Through pipes, written in large pieces and in pieces of a few bytes, which
// the program reads as they come: any cut of the input gives the same output.
TEST_P(StreamsTest, StandardInputToStandardOutputThroughPipes) {
  if (kWindowsBin || !fs::exists("/dev/stdin")) GTEST_SKIP() << "Linux device names";
  for (size_t piece : {size_t{65536}, size_t{3}}) {
    SCOPED_TRACE(piece);
    const Sample sample = SampleOf(RandomBytes(piece > 3 ? 200000 : 3000, 4));
    RunOptions options;
    options.in = &sample.in;
    options.in_piece = piece;
    const Result r = Run({"/dev/stdin", "/dev/stdout"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameText(r.out, sample.out));
    EXPECT_EQ(r.err, "");
  }
}

// A sparse input of zeros past 4.5 GiB with a tail that must come out last, as
// text from hexconv and as the same bytes again from unhexconv reading that
// text: nothing counts in 32 bits, on 32-bit builds either. The two run at
// once, joined by a named pipe (Wine resolves /dev/stdout in another process).
TEST_F(Streams, PastFourGibibytesBothWaysInBoundedMemory) {
#ifdef HEXCONV_SANITIZED
  GTEST_SKIP() << "a minute and a half under the sanitizers; the same code runs it unsanitized";
#endif
  if (kQemuRunner && !Is32BitBinary(kBin)) {
    GTEST_SKIP() << "a minute under " << kRunner << " for a 64-bit program, which counts and "
                 << "streams as the native one does";
  }
  const uint64_t zeros = (uint64_t{9} << 29) + 13;  // 4.5 GiB
  const std::string tail = "\x01\x23\x45\x67\x89\xAB\xCD\xEF";
  {
    const int fd = open(Path("big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(zeros)),
              static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  const uint64_t n = zeros + tail.size();
  for (const char* fifo : {"hex.fifo", "text.fifo", "bytes.fifo"}) {
    ASSERT_EQ(mkfifo(Path(fifo).c_str(), 0600), 0);
  }
  // hexconv writes hex.fifo; a thread here passes the text on to text.fifo,
  // which unhexconv reads, writing the bytes to bytes.fifo.
  PipeReader bytes(Path("bytes.fifo"));
  uint64_t passed = 0;
  PipeWriter text(Path("text.fifo"), [&](int fd) {
    const int from = open(Path("hex.fifo").c_str(), O_RDONLY | O_CLOEXEC);  // waits for hexconv
    std::vector<char> buffer(1 << 20);
    for (ssize_t got; from >= 0 && (got = read(from, buffer.data(), buffer.size())) > 0;) {
      if (!WriteAllTo(fd, buffer.data(), static_cast<size_t>(got))) break;
      passed += static_cast<uint64_t>(got);
    }
    if (from >= 0) close(from);
  });
  Result encoded;
  std::thread encoder([&] { encoded = RunProgram(kBin, {Path("big.bin"), Path("hex.fifo")}); });
  const Result decoded = RunProgram(kUnBin, {Path("text.fifo"), Path("bytes.fifo")});
  // Should unhexconv have stopped early, what is left fails, and hexconv ends.
  text.Release();
  encoder.join();
  // Should hexconv never have opened its output, this lets the thread go.
  const int unblock = open(Path("hex.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (unblock >= 0) close(unblock);
  text.Join();
  bytes.Join();
  EXPECT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.out, "");
  EXPECT_EQ(encoded.err, "");
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.out, "");
  EXPECT_EQ(decoded.err, "");
  EXPECT_EQ(passed, 2 * n + n / 30) << "the text that reached unhexconv";
  EXPECT_EQ(bytes.size(), n);
  ASSERT_GE(bytes.last().size(), tail.size() + 16);
  EXPECT_EQ(bytes.last().substr(bytes.last().size() - tail.size() - 16),
            std::string(16, '\0') + tail);
#ifndef HEXCONV_SANITIZED
  if (!kWindowsBin) {
    // A child's peak memory as the system reports it includes the test's own
    // memory at the fork, so the big runs are measured against an empty one.
    WriteFile(Path("empty.bin"), "");
    const long baseline_kib = RunProgram(kBin, {Path("empty.bin"), Path("empty.hex")}).max_rss_kib;
    EXPECT_LT(encoded.max_rss_kib, baseline_kib + 4 * 1024) << "hexconv's peak memory in KiB";
    EXPECT_LT(decoded.max_rss_kib, baseline_kib + 4 * 1024) << "unhexconv's peak memory in KiB";
  }
#endif
}

// Writing into a pipe whose reader has gone ends the run by SIGPIPE, as for
// any tool, whichever thread wrote; nothing is printed.
TEST_P(StreamsTest, PipeWithoutAReaderEndsTheRunBySigpipe) {
  if (kWindowsBin || !fs::exists("/dev/stdout")) GTEST_SKIP() << "Linux signals and device names";
  WriteFile(Path("in.bin"), SampleOf(RandomBytes((2 << 20) + 7, 11)).in);
  RunOptions options;
  options.no_reader = true;
  const Result r = Run({Path("in.bin"), "/dev/stdout"}, options);
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(r.err, "");
}

// A write into a full pipe that the program is stopped and continued in comes
// back short; the program goes on with the rest, neither giving up nor
// sending again what went through.
TEST_P(StreamsTest, ShortWritesIntoAPipeAreFollowedByTheRest) {
  if (kWindowsBin || !fs::exists("/dev/stdout")) GTEST_SKIP() << "Linux device names";
  const Sample sample = SampleOf(RandomBytes(3 << 20, 9));  // more than the 1 MiB pipe holds
  WriteFile(Path("in.bin"), sample.in);
  RunOptions options;
  options.stop_rounds = 30;
  const Result r = Run({Path("in.bin"), "/dev/stdout"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(SameText(r.out, sample.out));
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace hexconv
