// Streams: pipes and FIFOs at both ends and their capacity, SIGPIPE, short
// writes, past 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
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


// The capacity of the pipe behind fd; -1 when it cannot be told.
int PipeCapacity(int fd) {
#ifdef F_GETPIPE_SZ
  return fcntl(fd, F_GETPIPE_SZ);
#else
  (void)fd;
  return -1;
#endif
}

// The most an unprivileged process may raise a pipe to.
int PipeMaxSize() {
  return static_cast<int>(std::strtol(ReadFile("/proc/sys/fs/pipe-max-size").c_str(), nullptr, 10));
}

// Everything in a pipe whose writers have all gone, read without waiting.
std::string Drain(int fd) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string data;
  char buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

// A pipe or FIFO of the default 64 KiB given as either file, by a name such as
// the shell's /dev/stdin and /dev/stdout (here /proc/PID/fd/N of this test's
// own pipe) or a FIFO's, ends the run at the largest capacity the system gives
// any process, or larger if it was; the test holds the pipe and asks it after
// the run; one already larger is left so. An input FIFO gets more than 64 KiB, so that its writer is still
// there when the program opens it.
TEST_P(StreamsTest, PipesAndFifosAreRaisedToTheSystemsLargestCapacity) {
  if (kWindowsBin || !fs::exists("/proc/sys/fs/pipe-max-size")) {
    GTEST_SKIP() << "Linux pipes, whose capacity a process may raise";
  }
  const std::string proc_fd = "/proc/" + std::to_string(getpid()) + "/fd/";
  struct Case {
    bool output;  // else the input
    bool fifo;    // else a pipe
    bool larger;  // already twice the system's limit, as root may make it
  };
  const Case cases[] = {{true, false, false}, {false, false, false}, {true, true, false},
                        {false, true, false}, {true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output ? "output " : "input ") + (c.fifo ? "FIFO" : "pipe") +
                 (c.larger ? " already larger" : ""));
    const Sample sample = SampleOf(RandomBytes(c.output || !c.fifo ? 3000 : 200000, 14));
    WriteFile(Path("in"), sample.in);
    int ends[2] = {-1, -1};  // the test's read end, write end
    std::optional<PipeWriter> writer;
    std::string name;
    if (c.fifo) {
      name = Path("pipe");
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
      if (!c.output) {
        writer.emplace(name, [&sample](int fd) {
          WriteAllTo(fd, sample.in.data(), sample.in.size());
        });
      }
      // A read end of the test's own, which keeps the pipe to be asked.
      ends[0] = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else {
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      name = proc_fd + std::to_string(ends[c.output ? 1 : 0]);
      if (c.larger && fcntl(ends[0], F_SETPIPE_SZ, 2 * PipeMaxSize()) < 0) {
        close(ends[0]);
        close(ends[1]);
        std::cout << "skipped: a pipe past the system's limit needs privilege\n";
        continue;
      }
      if (!c.output) {
        ASSERT_TRUE(WriteAllTo(ends[1], sample.in.data(), sample.in.size()));
        close(ends[1]);
        ends[1] = -1;
      }
    }
    const int before = PipeCapacity(ends[0]);
    ASSERT_GT(before, 0);
    const Result r = Run({c.output ? Path("in") : name, c.output ? name : Path("out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(PipeCapacity(ends[0]), std::max(PipeMaxSize(), before));
    if (ends[1] >= 0) close(ends[1]);
    EXPECT_TRUE(SameText(c.output ? Drain(ends[0]) : ReadFile(Path("out")), sample.out));
    close(ends[0]);
    if (writer) writer->Join();
    fs::remove(Path("pipe"));
  }
}

// A pipe the system will not enlarge (the user's pipe quota spent: EPERM; or
// EBUSY) stays as it is, and nothing else changes: the whole output, status
// 0, nothing printed.
TEST_P(StreamsTest, PipeThatCannotBeEnlargedIsUsedAsItIs) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const Sample sample = SampleOf(RandomBytes(3000, 15));
  WriteFile(Path("in"), sample.in);
  for (const char* error : {"EPERM", "EBUSY"}) {
    SCOPED_TRACE(error);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    RunOptions options;
    // The first fcntl asks the size, the second sets it.
    options.tracer = Strace(Path("strace.log"), {}, {"fcntl:error=" + std::string(error) + ":when=2"});
    const std::string name = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(ends[1]);
    const Result r = Run({Path("in"), name}, options);
    const std::string log = ReadFile(Path("strace.log"));
    EXPECT_NE(log.find("F_SETPIPE_SZ"), std::string::npos) << log;
    EXPECT_NE(log.find("(INJECTED)"), std::string::npos) << log;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(PipeCapacity(ends[0]), 65536);
    close(ends[1]);
    EXPECT_TRUE(SameText(Drain(ends[0]), sample.out));
    close(ends[0]);
  }
}

// Only pipes are enlarged: a regular file, /dev/null or a terminal at either
// end costs no system call for it, and the system's limit is not even read.
TEST_P(StreamsTest, NothingButAPipeIsEnlarged) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string terminal_name = ptsname(terminal);
  const Sample sample = SampleOf(RandomBytes(3000, 16));
  WriteFile(Path("in"), sample.in);
  struct Case {
    std::string in, out;
    std::string stdout_file;  // standard output, when not the test's pipe
  };
  const Case cases[] = {
      {Path("in"), Path("out"), ""},
      {Path("in"), "/dev/null", ""},
      {"/dev/null", Path("out"), ""},
      {Path("in"), "/dev/stdout", terminal_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " " + c.out + " " + c.stdout_file);
    RunOptions options;
    // Traced, not made to fail: a delay of a microsecond.
    options.tracer = Strace(Path("strace.log"), {}, {"fcntl:delay_enter=1", "openat:delay_enter=1"});
    options.stdout_file = c.stdout_file;
    options.stdout_flags = O_WRONLY | O_NOCTTY;
    const Result r = Run({c.in, c.out}, options);
    const std::string log = ReadFile(Path("strace.log"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log.find("PIPE_SZ"), std::string::npos) << log;
    EXPECT_EQ(log.find("pipe-max-size"), std::string::npos) << log;
    EXPECT_EQ(r.err, "");
  }
  close(terminal);
}

}  // namespace
}  // namespace hexconv
