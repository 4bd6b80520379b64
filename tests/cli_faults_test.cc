// Failures on the way, each ending as the programs promise: write and read
// errors, too little memory, the file-size limit, every system call on the
// files made to fail by strace, and which of two failures is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_harness.h"

namespace hexconv {
namespace {

// This room's tests run once for each program: Faults/FaultsTest.*.
class FaultsTest : public CliTest {};
INSTANTIATE_TEST_SUITE_P(Faults, FaultsTest, testing::ValuesIn(kPrograms), ProgramName);

// This room's tests of one program, or of both in one test: Faults.*.
class Faults : public FolderTest {};

TEST_P(FaultsTest, WriteErrorIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  WriteFile(Path("in.bin"), SampleOf(RandomBytes(100000, 3)).in);
  const Result r = Run({Path("in.bin"), "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot write output file /dev/full"));
  EXPECT_EQ(r.err, "");
}

// A file that opens but cannot be read: reading its own memory from address 0
// fails. That it keeps what came before the failure, the fault table shows
// (natively, where strace can make a later read fail).
TEST_P(FaultsTest, ReadErrorIsAFailure) {
  if (kWindowsBin || !fs::exists("/proc/self/mem")) GTEST_SKIP() << "Linux only";
  const Result r = Run({"/proc/self/mem", Path("out.hex")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot read input file /proc/self/mem"));
  EXPECT_TRUE(fs::exists(Path("out.hex")));
  EXPECT_EQ(r.err, "");
}

// Short of memory, the program touches no file. The least limit that starts it
// is found in steps of 256 KiB; 5 MiB more holds the 4 MiB of its buffers, its
// first memory after the start, but not the 6 MiB mapped to find a huge-page
// boundary in them: there it converts only by mapping the buffers alone.
TEST_P(FaultsTest, NotEnoughMemoryTouchesNoFile) {
  if (!kRunner.empty()) GTEST_SKIP() << "an address-space limit would bind " << kRunner;
#ifdef HEXCONV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
#endif
  const Sample abc = SampleOf({'a', 'b', 'c'});
  WriteFile(Path("in.bin"), abc.in);
  WriteFile(Path("out.hex"), "keep me");
  // Raise the limit until the program starts at all; the first run that gets as
  // far as its own code must be short of the memory for its buffers.
  RunOptions options;
  for (options.address_space = 1 << 20; options.address_space < (rlim_t{256} << 20);
       options.address_space += 256 << 10) {
    const Result r = Run({Path("in.bin"), Path("out.hex")}, options);
    ASSERT_EQ(ReadFile(Path("out.hex")), "keep me") << options.address_space << " bytes";
    ASSERT_NE(r.status, 0) << "converted at " << options.address_space << " bytes without "
                           << "ever running short";
    if (r.status != 1) continue;  // it could not start
    EXPECT_EQ(r.out, Line("Not enough memory to convert " + Path("in.bin")));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.bin", "out.hex"}));
    EXPECT_EQ(r.err, "");
    std::printf("short of memory with an address space of %llu KiB\n",
                static_cast<unsigned long long>(options.address_space >> 10));
    break;
  }
  ASSERT_LT(options.address_space, rlim_t{256} << 20) << GetParam().name << " never started";
  options.address_space += 5 << 20;
  const Result r = Run({Path("in.bin"), Path("out.hex")}, options);
  EXPECT_EQ(r.status, 0) << "not converted with an address space of "
                         << (options.address_space >> 10) << " KiB: the buffers were not "
                         << "mapped alone where the larger mapping could not be had";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(Path("out.hex")), abc.out);
  EXPECT_EQ(r.err, "");
}

// The file-size limit cuts a write short; the write after it fails. (That a
// short write followed by success goes on from where it stopped, the fault
// table shows.)
TEST_P(FaultsTest, WriteFailureAtTheFileSizeLimit) {
  const Sample sample = SampleOf(RandomBytes(300000, 5));
  WriteFile(Path("in.bin"), sample.in);
  RunOptions options;
  options.file_size = 100000;
  const Result r = Run({Path("in.bin"), Path("out.hex")}, options);
  if (r.status == 128 + SIGXFSZ && !kRunner.empty()) {
    GTEST_SKIP() << kRunner << " (or an emulator under it) does not keep SIGXFSZ ignored";
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot write output file " + Path("out.hex")));
  EXPECT_TRUE(SameText(ReadFile(Path("out.hex")), sample.out.substr(0, 100000)));
  EXPECT_EQ(r.err, "");
}

// Each failure of a system call on either file, made by strace, ends as the
// program promises: an interrupted call is made again, a short write is
// followed by the rest, and the output is exact; any other failure gives its
// message and status 1, and the output holds exactly what was converted
// before it. Failing to tell what a file is refuses the run before anything
// is written. When two calls fail, the first failure's message is the one.
TEST_P(FaultsTest, EveryFailingSystemCallOnTheFiles) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  enum Kept { kAll, kFirstRead, kFirstWrite, kAfterShortWrite, kOldContent };
  enum Message { kNone, kCannotOpenInput, kCannotOpenOutput, kCannotRead, kCannotWrite };
  enum Files { kInput, kOutput, kBoth };
  struct Fault {
    std::vector<std::string> injections;  // strace's inject=
    Files on;
    int status;
    Message message;
    Kept kept;  // what the output holds
  };
  // The %fstat calls on the input are: its name's (the FIFO check), the open
  // file's (is it a folder), then the same-file check's; on the output: its
  // name's (the FIFO check), its name's again (is it standard output's file?
  // standard input is closed here, so the input's name is not compared with
  // it), the same-file check's, then the one before it is emptied. A name
  // that cannot be looked up is no standard stream: it is opened as ever.
  const Fault faults[] = {
      {{"read:error=EIO:when=2"}, kInput, 1, kCannotRead, kFirstRead},
      {{"write:error=ENOSPC:when=2"}, kOutput, 1, kCannotWrite, kFirstWrite},
      {{"write:retval=1000:when=1"}, kOutput, 0, kNone, kAfterShortWrite},
      {{"close:error=EIO"}, kOutput, 1, kCannotWrite, kAll},
      {{"read:error=EIO:when=2", "close:error=EIO"}, kBoth, 1, kCannotRead, kFirstRead},
      {{"ftruncate:error=EIO"}, kOutput, 1, kCannotOpenOutput, kOldContent},
      {{"%fstat:error=EIO:when=1"}, kInput, 0, kNone, kAll},
      {{"%fstat:error=EIO:when=2"}, kInput, 1, kCannotOpenInput, kOldContent},
      {{"%fstat:error=EIO:when=3"}, kInput, 1, kCannotOpenOutput, kOldContent},
      {{"%fstat:error=EIO:when=2"}, kOutput, 0, kNone, kAll},
      {{"%fstat:error=EIO:when=3"}, kOutput, 1, kCannotOpenOutput, kOldContent},
      {{"%fstat:error=EIO:when=4"}, kOutput, 1, kCannotOpenOutput, kOldContent},
      {{"openat:error=EINTR:when=1"}, kInput, 0, kNone, kAll},
      {{"openat:error=EINTR:when=1"}, kOutput, 0, kNone, kAll},
      {{"read:error=EINTR:when=2"}, kInput, 0, kNone, kAll},
      {{"write:error=EINTR:when=2"}, kOutput, 0, kNone, kAll},
      {{"ftruncate:error=EINTR:when=1"}, kOutput, 0, kNone, kAll},
  };
  const Bytes bytes = RandomBytes((2 << 20) + 7, 6);  // several reads and writes
  const Sample sample = SampleOf(bytes);
  WriteFile(Path("in.bin"), sample.in);
  for (const Fault& f : faults) {
    if (kFstatCountedApart && f.injections[0].rfind("%fstat", 0) == 0) continue;
    std::vector<std::string> paths;
    if (f.on != kOutput) paths.push_back(Path("in.bin"));
    if (f.on != kInput) paths.push_back(Path("out.hex"));
    std::string what;
    for (const std::string& injection : f.injections) what += injection + " ";
    SCOPED_TRACE(what + "on " + paths.back());
    WriteFile(Path("out.hex"), "old content");
    RunOptions options;
    options.tracer = Strace(Path("strace.log"), paths, f.injections);
    const Result r = Run({Path("in.bin"), Path("out.hex")}, options);
    const std::string log = ReadFile(Path("strace.log"));
    EXPECT_NE(log.find("(INJECTED)"), std::string::npos) << log;
    EXPECT_EQ(r.status, f.status);
    switch (f.message) {
      case kNone: EXPECT_EQ(r.out, ""); break;
      case kCannotOpenInput: EXPECT_EQ(r.out, Line("Cannot open input file " + Path("in.bin"))); break;
      case kCannotOpenOutput: EXPECT_EQ(r.out, Line(CannotOpenOutput() + Path("out.hex"))); break;
      case kCannotRead: EXPECT_EQ(r.out, Line("Cannot read input file " + Path("in.bin"))); break;
      case kCannotWrite: EXPECT_EQ(r.out, Line("Cannot write output file " + Path("out.hex"))); break;
    }
    const std::string out = ReadFile(Path("out.hex"));
    switch (f.kept) {
      case kAll:
        EXPECT_TRUE(SameText(out, sample.out));
        break;
      case kFirstRead: {
        const long long n = FirstResult(log, "read");
        ASSERT_GT(n, 0) << log;
        // The output of the text read so far: a pair cut by the read's end
        // is not part of it.
        const std::string first = sample.in.substr(0, static_cast<size_t>(n));
        EXPECT_TRUE(SameText(out, GetParam().decode
                                      ? ReferenceDecode(first).bytes
                                      : Reference(Bytes(first.begin(), first.end()))));
        break;
      }
      case kFirstWrite: {
        const long long n = FirstResult(log, "write");
        ASSERT_GT(n, 0) << log;
        EXPECT_TRUE(SameText(out, sample.out.substr(0, static_cast<size_t>(n))));
        break;
      }
      case kAfterShortWrite:  // strace skipped the call and told of 1000 bytes written
        EXPECT_TRUE(SameText(out, sample.out.substr(1000)));
        break;
      case kOldContent:
        EXPECT_TRUE(SameText(out, "old content"));
        break;
    }
    EXPECT_EQ(ReadFile(Path("in.bin")).size(), sample.in.size());
    EXPECT_EQ(r.err, "");
  }
}

// When the text holds a flaw and the output's close fails too, the flaw came
// first and is the one told; the bytes before it were written. When the write
// of those bytes fails, the output does not hold them: that is told instead.
TEST_F(Faults, UnhexconvTellsTheFirstFailure) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  WriteFile(Path("flaw.hex"), "4142\n43x");
  const std::pair<std::string, std::string> cases[] = {
      {"close:error=EIO", Line("Not hex text at line 2, column 3 of " + Path("flaw.hex"))},
      {"write:error=ENOSPC", Line("Cannot write output file " + Path("out.bin"))},
  };
  for (const auto& [injection, message] : cases) {
    SCOPED_TRACE(injection);
    RunOptions options;
    options.tracer = Strace(Path("strace.log"), {Path("out.bin")}, {injection});
    const Result r = RunProgram(kUnBin, {Path("flaw.hex"), Path("out.bin")}, options);
    EXPECT_NE(ReadFile(Path("strace.log")).find("(INJECTED)"), std::string::npos);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, message);
    EXPECT_EQ(ReadFile(Path("out.bin")), injection[0] == 'c' ? "ABC" : "");
    EXPECT_EQ(r.err, "");
  }
}

// The processes that process pid started and that still run, and theirs,
// each with the time it started (to tell it from a later one of that id).
std::vector<std::pair<pid_t, std::string>> Descendants(pid_t pid) {
  std::vector<std::pair<pid_t, std::string>> found;
  std::vector<pid_t> parents = {pid};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task")) {
      std::istringstream children(ReadFile(task.path() / "children"));
      for (pid_t child; children >> child;) {
        parents.push_back(child);
        found.emplace_back(child, "");
      }
    }
  }
  for (auto& [child, started] : found) {
    const std::string stat = ReadFile("/proc/" + std::to_string(child) + "/stat");
    std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 2)));
    for (int field = 3; field <= 22 && fields >> started; ++field) {
    }
  }
  return found;
}

// Whether the process still runs: neither gone nor a zombie, and started when
// it was seen.
bool StillRuns(pid_t pid, const std::string& started) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] == 'Z') return false;
  std::istringstream fields(stat.substr(end + 2));
  std::string value;
  for (int field = 3; field <= 22 && fields >> value; ++field) {
  }
  return value == started;
}

// A test process killed by a time limit takes the programs it started with it,
// whatever they wait for: here a program that reads a FIFO which a writer
// holds open and never writes, alone or behind strace. A copy of the test
// process made by fork starts it, and is killed with SIGKILL, which it cannot
// see coming; seconds later nothing it started runs.
TEST_F(Faults, ProgramsEndWithTheTestProcessThatStartedThem) {
  if (!fs::exists("/proc/self/task/" + std::to_string(getpid()) + "/children")) {
    GTEST_SKIP() << "no /proc/PID/task/TID/children here to find the programs by";
  }
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  const int hold = open(Path("in.fifo").c_str(), O_RDWR | O_CLOEXEC);  // a writer, silent
  ASSERT_GE(hold, 0);
  std::vector<std::vector<std::string>> tracers = {{}};
  if (NoFaultInjection().empty()) tracers.push_back(Strace(Path("strace.log"), {}, {"read:delay_enter=1"}));
  for (const std::vector<std::string>& tracer : tracers) {
    SCOPED_TRACE(tracer.empty() ? "alone" : "behind strace");
    fs::remove(Path("out"));
    const pid_t copy = fork();
    if (copy == 0) {
      RunOptions options;
      options.tracer = tracer;
      RunProgram(kUnBin, {Path("in.fifo"), Path("out")}, options);
      _exit(0);
    }
    ASSERT_GT(copy, 0);
    // The program has opened its input once it has made its output.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(Path("out")) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::pair<pid_t, std::string>> started = Descendants(copy);
    kill(copy, SIGKILL);
    int status = 0;
    waitpid(copy, &status, 0);
    ASSERT_TRUE(fs::exists(Path("out"))) << "the program never started";
    EXPECT_GE(started.size(), tracer.empty() ? 1u : 2u) << "the program was not found";
    for (const auto& [pid, time] : started) {
      bool runs = true;
      for (int round = 0; round < 500 && (runs = StillRuns(pid, time)); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_FALSE(runs) << "process " << pid << " outlived the test process that started it: "
                         << ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
      if (runs) kill(pid, SIGKILL);  // a process this test started, through its copy
    }
  }
  close(hold);
}

}  // namespace
}  // namespace hexconv
