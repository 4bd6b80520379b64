// The writer thread: the runs that start it, a failed write told in the
// stream's order, the end of the input waking it and a written slot waking the
// reader, a thread that cannot start or cannot be had for want of memory, the
// inputs that keep to one thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

namespace hexconv {
namespace {

// This room's tests run once for each program: Writer/WriterTest.*.
class WriterTest : public CliTest {};
INSTANTIATE_TEST_SUITE_P(Writer, WriterTest, testing::ValuesIn(kPrograms), ProgramName);

// This room's tests of one program, or of both in one test: Writer.*.
class Writer : public FolderTest {};

// Where the process may use more than one CPU, the runs that the rule in
// src/run.cc picks write on a second thread: from a file of three whole reads
// and more (1,474,560 bytes for hexconv, 3 MiB of text for unhexconv; one
// byte less keeps to one thread), unhexconv into a file or a pipe, and
// hexconv into a pipe. hexconv into a file, anything into /dev/null, and a
// program bound to one CPU (its affinity, whatever the number of CPUs online)
// keep to the first thread. strace tells which thread made each write to the
// output.
TEST_F(Writer, SecondThreadWritesWhereTheRuleSaysItPays) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  int first_cpu = 0;
  while (!CPU_ISSET(first_cpu, &cpus)) ++first_cpu;
  const size_t encode_reads = size_t{30} * 16384, decode_reads = size_t{1} << 20;
  enum Into { kFile, kPipe, kNullDevice };
  struct Case {
    bool decode;  // unhexconv
    Into into;
    size_t input;  // bytes for hexconv, characters of text for unhexconv
    bool one_cpu;  // bound to one CPU
    bool second_thread;
  };
  const size_t large = 4 << 20;  // four reads and more
  const Case cases[] = {
      {true, kFile, large, false, true},
      {true, kPipe, large, false, true},
      {false, kPipe, large / 2, false, true},
      {false, kFile, large / 2, false, false},
      {true, kNullDevice, large, false, false},
      {false, kNullDevice, large / 2, false, false},
      // The rule's edge: three whole reads, and one byte less.
      {false, kPipe, 3 * encode_reads, false, true},
      {false, kPipe, 3 * encode_reads - 1, false, false},
      {true, kFile, 3 * decode_reads, false, true},
      {true, kFile, 3 * decode_reads - 1, false, false},
      {true, kFile, 3 * decode_reads, true, false},
      {false, kPipe, large / 2, true, false},
  };
  const char* const into_names[] = {"a file", "a pipe", "/dev/null"};
  bool skipped = false;
  for (const Case& c : cases) {
    const Program& program = kPrograms[c.decode ? 1 : 0];
    SCOPED_TRACE(std::string(program.name) + " into " + into_names[c.into] + ", " +
                 std::to_string(c.input) + (c.one_cpu ? ", on one CPU" : ""));
    if (c.second_thread && CPU_COUNT(&cpus) < 2) {
      skipped = true;  // where every run keeps to one thread
      continue;
    }
    // For unhexconv, hexconv's text of the most bytes that fit, and a line
    // end or two after it to make up the length: the same bytes.
    size_t bytes = c.input;
    while (c.decode && 2 * bytes + bytes / 30 > c.input) --bytes;
    const Bytes in = RandomBytes(bytes, 14);
    std::string text = Reference(in);
    if (c.decode) text.append(c.input - text.size(), '\n');
    ASSERT_EQ(c.decode ? text.size() : in.size(), c.input);
    WriteFile(Path("in"), c.decode ? text : AsString(in));
    const std::string expected = c.decode ? AsString(in) : text;
    const std::string output = c.into == kFile   ? Path("out")
                               : c.into == kPipe ? "/dev/stdout"
                                                 : "/dev/null";
    RunOptions options;
    options.tracer = {"strace", "-f",
                      "-E",     "ASAN_OPTIONS=detect_leaks=0",
                      "-o",     Path("strace.log"),
                      "-e",     "trace=" + Calls("execve,openat,fcntl,write")};
    // Standard input open, as a shell leaves it: were it closed, the output's
    // open would be moved off descriptor 0, and written under another number.
    const std::string nothing;
    options.in = &nothing;
    options.time_limit = std::chrono::seconds(60);  // a lost wake-up hangs the run
    if (c.one_cpu) options.cpu = first_cpu;
    const Result r = RunProgram(*program.bin, {Path("in"), output}, options);
    const std::string log = ReadFile(Path("strace.log"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameText(r.out, c.into == kPipe ? expected : ""));
    if (c.into == kFile) {
      EXPECT_TRUE(SameText(ReadFile(Path("out")), expected));
    }
    EXPECT_EQ(r.err, "");
    // The output's descriptor: its open, or for /dev/stdout, standard
    // output's own, taken again.
    const size_t open = FindCall(
        log, c.into == kPipe ? "fcntl(1, F_DUPFD_CLOEXEC" : "openat(AT_FDCWD, \"" + output + "\"");
    ASSERT_NE(open, std::string::npos) << log;
    const size_t fd_at = log.find(" = ", open);
    ASSERT_NE(fd_at, std::string::npos) << log;
    const std::set<long> process = Callers(log, "execve(");
    const std::set<long> writers =
        Callers(log, "write(" + std::to_string(std::atoi(log.c_str() + fd_at + 3)) + ", ");
    ASSERT_EQ(process.size(), 1u) << log;
    if (c.second_thread) {
      EXPECT_EQ(writers.size(), 1u) << log;
      EXPECT_EQ(writers.count(*process.begin()), 0u) << "written by the process's own thread\n"
                                                     << log;
    } else {
      EXPECT_EQ(writers, process) << log;
    }
  }
  if (skipped) {
    GTEST_SKIP() << "this process may use only one CPU, where every run keeps to one thread: "
                    "only the runs of one thread were checked";
  }
}

// The threads of a strace -f -y log that made one of the calls on the file at
// path (strace names each descriptor's file: "read(3</tmp/in>, ").
std::set<long> ThreadsOn(const std::string& log, const std::vector<std::string>& calls,
                         const std::string& path) {
  std::set<long> ids;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    for (const std::string& call : calls) {
      const size_t at = line.find(" " + call + "(");
      if (at == std::string::npos) continue;
      const size_t fd = at + call.size() + 2;
      const size_t name = line.find_first_not_of("0123456789", fd);
      if (name > fd && line.compare(name, path.size() + 2, "<" + path + ">") == 0) {
        ids.insert(std::atol(line.c_str()));
      }
    }
  }
  return ids;
}

// Under Wine the same rule holds, on what Windows tells: the input's size as
// a disk file's, and the output's kind (a FIFO is a pipe, NUL a character
// device). Wine's threads are the system's threads, so strace follows the
// Wine process: where the rule picks a second thread, the output is written
// by a thread that never read the input; otherwise by the one that did.
TEST_F(Writer, SecondThreadWritesUnderWineWhereTheRuleSaysItPays) {
  if (!kWindowsBin || kRunner.find("wine") == std::string::npos) {
    GTEST_SKIP()
        << "Windows programs under Wine; natively, SecondThreadWritesWhereTheRuleSaysItPays";
  }
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  enum Into { kFile, kFifo, kNullDevice };
  struct Case {
    bool decode;  // unhexconv
    Into into;
    bool second_thread;
  };
  const Case cases[] = {
      {true, kFile, true},   {true, kFifo, true},        {false, kFifo, true},
      {false, kFile, false}, {true, kNullDevice, false}, {false, kNullDevice, false},
  };
  const Bytes bytes = RandomBytes(2 << 20, 19);  // four reads and more; 4 MiB of text too
  const std::string text = Reference(bytes);
  ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
  const char* const into_names[] = {"a file", "a FIFO", "NUL"};
  bool skipped = false;
  for (const Case& c : cases) {
    const Program& program = kPrograms[c.decode ? 1 : 0];
    SCOPED_TRACE(std::string(program.name) + " into " + into_names[c.into]);
    if (c.second_thread && CPU_COUNT(&cpus) < 2) {
      skipped = true;
      continue;
    }
    WriteFile(Path("in"), c.decode ? text : AsString(bytes));
    fs::remove(Path("out"));
    const std::string expected = c.decode ? AsString(bytes) : text;
    const std::string output = c.into == kFile   ? Path("out")
                               : c.into == kFifo ? Path("out.fifo")
                               : kWindowsBin     ? "NUL"
                                                 : "/dev/null";
    std::optional<PipeReader> reader;
    if (c.into == kFifo) reader.emplace(Path("out.fifo"));
    RunOptions options;
    options.tracer = {
        "strace", "-f", "-y", "-o", Path("strace.log"), "-e", "trace=read,pread64,write,pwrite64"};
    options.time_limit = std::chrono::seconds(120);
    const Result r = RunProgram(*program.bin, {Path("in"), output}, options);
    if (reader) reader->Join();
    const std::string log = ReadFile(Path("strace.log"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    if (c.into == kFile) {
      EXPECT_TRUE(SameText(ReadFile(Path("out")), expected));
    }
    if (reader) {
      EXPECT_EQ(reader->size(), expected.size());
      const std::string& last = reader->last();
      EXPECT_TRUE(last.size() <= expected.size() &&
                  SameText(last, expected.substr(expected.size() - last.size())));
    }
    EXPECT_EQ(r.err, "");
    const std::string written =
        c.into == kNullDevice ? "/dev/null" : fs::canonical(output).string();
    const std::set<long> readers = ThreadsOn(log, {"read", "pread64"}, fs::canonical(Path("in")));
    const std::set<long> writers = ThreadsOn(log, {"write", "pwrite64"}, written);
    ASSERT_EQ(readers.size(), 1u) << "the threads that read the input\n" << log;
    ASSERT_EQ(writers.size(), 1u) << "the threads that wrote the output\n" << log;
    if (c.second_thread) {
      EXPECT_NE(writers, readers) << "written by the thread that reads\n" << log;
    } else {
      EXPECT_EQ(writers, readers) << log;
    }
  }
  if (skipped) {
    GTEST_SKIP() << "this process may use only one CPU, where every run keeps to one thread: "
                    "only the runs of one thread were checked";
  }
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
TEST_P(WriterTest, FailedWriteIsToldOverWhatTheReaderMeetsAfterIt) {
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
TEST_F(Writer, UnhexconvTellsAFailedWriteOverALaterFlaw) {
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
       "Cannot write output file " + Path("out.bin"),
       ""},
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

// Each thread that waits for the other is woken: the writer, waiting for more
// once it has written every block, by the end of the input, when the reads
// are slower than the writes; and the reader, waiting for room once it has
// filled both slots, by a written slot, when the writes are slower. strace
// holds each read, or each write, a tenth of a second: the other thread does
// its part in far less. A lost wake-up leaves the run waiting forever. Each
// run of three whole reads, the least that starts the thread, ends in about
// half a second: one still going after 10 seconds has lost it, and is killed
// and named.
TEST_P(WriterTest, EachWaitingThreadIsWoken) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const size_t chunk = GetParam().decode ? size_t{1} << 20 : size_t{30} * 16384;  // one read
  // Whole lines of text for unhexconv, at least three reads of it.
  const size_t bytes = GetParam().decode ? (3 * chunk + 60) / 61 * 30 : 3 * chunk;
  const Sample sample = SampleOf(RandomBytes(bytes, 21));
  WriteFile(Path("in"), sample.in);
  struct Case {
    std::string held;  // strace's inject=
    std::vector<std::string> paths;
    const char* lost;
  };
  // The output's writes are the only writes: they need no path to be told by.
  const Case cases[] = {
      {"read:delay_enter=100000",
       {Path("in")},
       "the end of the input did not wake the writer waiting for more"},
      {"write:delay_enter=100000", {}, "a written slot did not wake the reader waiting for room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    RunOptions options;
    options.tracer = Strace(Path("strace.log"), c.paths, {c.held});
    options.time_limit = std::chrono::seconds(10);
    // Into a pipe, which both programs write on a second thread.
    const Result r = Run({Path("in"), "/dev/stdout"}, options);
    EXPECT_NE(ReadFile(Path("strace.log")).find("(DELAYED)"), std::string::npos);
    EXPECT_NE(r.status, 128 + SIGKILL) << "a lost wake-up: " << c.lost;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameText(r.out, sample.out));
    EXPECT_EQ(r.err, "");
  }
}

// A thread that cannot be started leaves the run to the one it has: the
// output is whole and nothing is told. Inputs of fewer than three reads start
// no thread at all, even where a larger one would, and neither does an input
// that can wait, such as a pipe: a failed write there would leave the reader
// waiting on it for good.
TEST_P(WriterTest, ThreadThatCannotStartAndSmallInputsKeepToOneThread) {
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
  // A full pipe's read is 64 KiB, and a thread only starts after a full
  // first read: the piped input's pipe is made to hold a whole chunk at once.
  const std::string no_pipe = NoPipeOf(chunk);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + " " + c.injections[0]);
    if (c.piped && !no_pipe.empty()) continue;
    // Whole lines of text for unhexconv, at least c.input characters.
    const size_t bytes = GetParam().decode ? (c.input + 60) / 61 * 30 : c.input;
    const Sample sample = SampleOf(RandomBytes(bytes, 12));
    WriteFile(Path("in"), sample.in);
    RunOptions options;
    options.tracer = Strace(Path("strace.log"), {}, c.injections);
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
      EXPECT_EQ(log.find(" clone"), std::string::npos) << log;
    }
  }
  if (!no_pipe.empty()) GTEST_SKIP() << "the piped input was not tried: " << no_pipe;
}

// A thread that finds no memory for its state (operator new throws) leaves
// the run to the one it has, as one the system refuses: the output is whole
// and nothing is told. glibc's malloc is told to ask the system for every
// block (each an mmap of its own), and strace refuses every mmap and brk after
// those a first run counts up to the input's open, which comes after the
// buffers: the thread's state is the first memory asked for after it.
TEST_P(WriterTest, ThreadWithoutMemoryForItLeavesTheRunToOneThread) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
#ifdef HEXCONV_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes allocate memory of their own";
#endif
  const Sample sample = SampleOf(RandomBytes(2 << 20, 15));  // four reads and more
  WriteFile(Path("in"), sample.in);
  const std::vector<std::string> memory_calls = {"brk", "mmap", "mmap2"};  // mmap2: 32-bit x86
  const auto traced = [&](const std::vector<std::string>& injections) {
    RunOptions options;
    options.tracer = {"strace", "-f",
                      "-o",     Path("strace.log"),
                      "-E",     "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0",
                      "-e",     "trace=openat,clone,clone3,brk,mmap,mmap2"};
    for (const std::string& injection : injections) {
      options.tracer.insert(options.tracer.end(), {"-e", "inject=" + injection});
    }
    return options;
  };
  // Into a pipe, which both programs write on a second thread.
  Result r = Run({Path("in"), "/dev/stdout"}, traced({}));
  ASSERT_EQ(r.status, 0);
  const std::string counted = ReadFile(Path("strace.log"));
  if (counted.find(" clone") == std::string::npos) {
    GTEST_SKIP() << "the run started no thread here: this process may use only one CPU";
  }
  std::istringstream lines(counted);
  std::vector<int> before_the_input(memory_calls.size());
  bool opened = false;
  std::string after_the_input;  // the first memory call after the input's open
  for (std::string line; std::getline(lines, line);) {
    if (line.find("openat(AT_FDCWD, \"" + Path("in") + "\"") != std::string::npos) opened = true;
    for (size_t i = 0; i < memory_calls.size(); ++i) {
      if (line.find(" " + memory_calls[i] + "(") == std::string::npos) continue;
      if (!opened) ++before_the_input[i];
      if (opened && after_the_input.empty()) after_the_input = line;
    }
  }
  ASSERT_TRUE(opened) << counted;
  if (after_the_input.find("MAP_STACK") != std::string::npos) {
    GTEST_SKIP() << "this C library's malloc takes the thread's state from memory it holds, "
                    "which no failing system call can refuse alone";
  }
  // glibc takes a brk that returns an error number for a new break above the
  // old one: a break of 0 is the refusal it sees.
  std::vector<std::string> refusals;
  for (size_t i = 0; i < memory_calls.size(); ++i) {
    refusals.push_back(memory_calls[i] + (i == 0 ? ":retval=0" : ":error=ENOMEM") +
                       ":when=" + std::to_string(before_the_input[i] + 1) + "+");
  }
  r = Run({Path("in"), "/dev/stdout"}, traced(refusals));
  const std::string log = ReadFile(Path("strace.log"));
  EXPECT_NE(log.find("(INJECTED)"), std::string::npos) << log;
  EXPECT_EQ(log.find("MAP_STACK"), std::string::npos) << "the thread's stack was asked for\n"
                                                      << log;
  EXPECT_EQ(log.find(" clone"), std::string::npos) << log;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(SameText(r.out, sample.out));
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace hexconv
