// Streams: pipes and FIFOs at both ends, SIGPIPE, short writes, past 4 GiB,
// and the writer thread (a failed write told in the stream's order, a thread
// that cannot start, the inputs that keep to one thread).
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

// The programs write on a second thread while they read and convert the next
// block, and a write may fail while the reader meets a failure of its own
// further on. The stream's order decides: a failed write of a block is told
// over a read error after it, and the output holds what a run of one thread
// leaves. strace delays the write so that the reader runs ahead (it counts
// each thread's calls apart for when=). Nothing is read once the failure is
// known: with the next read held back until the write has failed, no read
// follows it. Where a program keeps to one thread (on one CPU; hexconv into
// a file), all holds the same.
TEST_P(StreamsTest, FailedWriteIsToldOverWhatTheReaderMeetsAfterIt) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  struct Case {
    std::vector<std::string> on_input, on_output;  // strace's inject=
    bool cannot_write;                             // else the read error
    size_t writes_kept;                            // whole writes the output holds
    size_t reads_at_most;                          // of the input, the failed one included
  };
  const Case cases[] = {
      {{"read:error=EIO:when=2"}, {"write:error=ENOSPC:delay_enter=300000:when=1"}, true, 0, 99},
      {{"read:error=EIO:when=3"}, {"write:error=ENOSPC:delay_enter=300000:when=2"}, true, 1, 99},
      {{"read:delay_enter=300000:when=2"}, {"write:error=ENOSPC:when=1"}, true, 0, 2},
      {{"read:error=EIO:when=3"}, {"write:delay_enter=300000:when=1"}, false, 2, 99},
      // The last write fails while the reader has met the end of the input.
      {{}, {"write:error=ENOSPC:delay_enter=300000:when=5"}, true, 4, 99},
  };
  const Sample sample = SampleOf(RandomBytes((2 << 20) + 7, 6));  // several reads and writes
  WriteFile(Path("in.bin"), sample.in);
  for (const Case& c : cases) {
    std::vector<std::string> injections = c.on_input;
    injections.insert(injections.end(), c.on_output.begin(), c.on_output.end());
    std::string what;
    for (const std::string& injection : injections) what += injection + " ";
    SCOPED_TRACE(what);
    WriteFile(Path("out.hex"), "old content");
    RunOptions options;
    options.tracer = Strace(Path("strace.log"), {Path("in.bin"), Path("out.hex")}, injections);
    const Result r = Run({Path("in.bin"), Path("out.hex")}, options);
    const std::string log = ReadFile(Path("strace.log"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line(c.cannot_write ? "Cannot write output file " + Path("out.hex")
                                         : "Cannot read input file " + Path("in.bin")));
    // The output holds what the writes before the failed one wrote.
    const std::vector<long long> writes = Results(log, "write");
    ASSERT_GE(writes.size(), c.writes_kept) << log;
    size_t kept = 0;
    for (size_t i = 0; i < c.writes_kept; ++i) kept += static_cast<size_t>(writes[i]);
    EXPECT_TRUE(SameText(ReadFile(Path("out.hex")), sample.out.substr(0, kept)));
    EXPECT_LE(Results(log, "read").size(), c.reads_at_most) << log;
    EXPECT_EQ(r.err, "");
  }
}

// A write that fails before a flaw is told over the flaw, even when the flaw
// is in a later read's text than the failed write's bytes; the flaw is told
// only once every byte before it is written, and a failed close after that
// keeps its place behind the flaw.
TEST_F(Streams, UnhexconvTellsAFailedWriteOverALaterFlaw) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const Bytes bytes = RandomBytes(2 << 20, 10);
  std::string text = Reference(bytes);  // about 4 MiB: the flaw is in the second 1 MiB read
  const size_t flaw_at = (3 << 19) + 5;
  text.at(flaw_at) = 'x';  // not text[flaw_at]: GCC 12 warns, wrongly, of a write past it
  const Decoded decoded = ReferenceDecode(text);
  ASSERT_TRUE(decoded.flaw);
  WriteFile(Path("flaw.hex"), text);
  const std::string flaw_message = "Not hex text at line " + std::to_string(decoded.line) +
                                   ", column " + std::to_string(decoded.column) + " of " +
                                   Path("flaw.hex");
  struct Case {
    std::vector<std::string> injections;
    std::string message;
    std::string out;
  };
  const Case cases[] = {
      {{"write:error=ENOSPC:delay_enter=300000:when=1"},
       "Cannot write output file " + Path("out.bin"), ""},
      {{"write:delay_enter=300000:when=1"}, flaw_message, decoded.bytes},
      {{"write:delay_enter=300000:when=1", "close:error=EIO"}, flaw_message, decoded.bytes},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& injection : c.injections) what += injection + " ";
    SCOPED_TRACE(what);
    RunOptions options;
    options.tracer = Strace(Path("strace.log"), {Path("out.bin")}, c.injections);
    const Result r = RunProgram(kUnBin, {Path("flaw.hex"), Path("out.bin")}, options);
    EXPECT_NE(ReadFile(Path("strace.log")).find("(DELAYED)"), std::string::npos);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line(c.message));
    EXPECT_TRUE(SameText(ReadFile(Path("out.bin")), c.out));
    EXPECT_EQ(r.err, "");
  }
}

// A thread that cannot be started leaves the run to the one it has: the
// output is whole and nothing is told. Inputs of fewer than three reads start
// no thread at all, even where a larger one would, and neither does an input
// that can wait, such as a pipe: a failed write there would leave the reader
// waiting on it for good.
TEST_P(StreamsTest, ThreadThatCannotStartAndSmallInputsKeepToOneThread) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
#ifdef HEXCONV_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes start threads of their own";
#endif
  const size_t chunk = GetParam().decode ? size_t{1} << 20 : size_t{30} * 16384;  // one read
  struct Case {
    size_t input;                         // bytes in, or characters for unhexconv
    std::vector<std::string> injections;  // strace's inject=
    bool piped;                           // given on standard input, a pipe
  };
  const std::vector<std::string> none = {"clone3:delay_enter=1", "clone:delay_enter=1"};
  const Case cases[] = {
      {4 * chunk + 7, {"clone3:error=EAGAIN", "clone:error=EAGAIN"}, false},
      {chunk, none, false},
      {3 * chunk - 64, none, false},
      {4 * chunk + 7, none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + " " + c.injections[0]);
    // Whole lines of text for unhexconv, at least c.input characters.
    const size_t bytes = GetParam().decode ? (c.input + 60) / 61 * 30 : c.input;
    const Sample sample = SampleOf(RandomBytes(bytes, 12));
    WriteFile(Path("in"), sample.in);
    RunOptions options;
    options.tracer = Strace(Path("strace.log"), {}, c.injections);
    // A full pipe's read is 64 KiB, and a thread only starts after a full
    // first read: the pipe is made to hold a whole chunk at once.
    options.in = c.piped ? &sample.in : nullptr;
    options.in_piece = chunk;
    options.in_pipe_size = c.piped ? chunk : 0;
    // Into a pipe: where a larger file's run writes on a second thread.
    const Result r = Run({c.piped ? "/dev/stdin" : Path("in"), "/dev/stdout"}, options);
    const std::string log = ReadFile(Path("strace.log"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameText(r.out, sample.out));
    EXPECT_EQ(r.err, "");
    if (c.input < 3 * chunk || c.piped) {
      EXPECT_EQ(log.find("clone"), std::string::npos) << log;
    }
  }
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
