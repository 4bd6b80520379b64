// Streams: pipes and FIFOs at both ends and their capacity, standard input
// and output and every other descriptor as a shell set them up, standard
// descriptors left closed, messages into a non-blocking pipe, SIGPIPE, short
// writes, past 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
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

// Standard output named as the output, by any name that reaches its file, is
// written through the shell's own open file, never opened again: after >>
// at the end of what the file held, and in a group of commands after what
// the group wrote before, with what it writes after following on. A socket,
// which no name opens, takes the text too.
TEST_P(StreamsTest, StandardOutputIsWrittenWhereTheShellPutIt) {
  if (kWindowsBin || !fs::exists("/dev/stdout")) GTEST_SKIP() << "Linux device names";
  const Sample sample = SampleOf(RandomBytes(100, 11));
  WriteFile(Path("in"), sample.in);
  // prog in NAME >> log
  for (const std::string& name :
       {std::string("/dev/stdout"), std::string("/proc/self/fd/1"), Path("log")}) {
    SCOPED_TRACE(name);
    WriteFile(Path("log"), "old line\n");
    RunOptions options;
    options.stdout_file = Path("log");
    options.stdout_flags = O_WRONLY | O_APPEND;
    const Result r = Run({Path("in"), name}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameText(ReadFile(Path("log")), "old line\n" + sample.out));
    EXPECT_EQ(r.err, "");
  }
  if (GetParam().decode) {  // a flaw told after the bytes before it, in the same file
    SCOPED_TRACE("a flaw");
    WriteFile(Path("flawed"), "4142x");
    WriteFile(Path("log"), "old line\n");
    RunOptions options;
    options.stdout_file = Path("log");
    const Result r = Run({Path("flawed"), "/dev/stdout"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(Path("log")),
              "old line\nAB" + Line("Not hex text at line 1, column 5 of " + Path("flawed")));
    EXPECT_EQ(r.err, "");
  }
  {  // prog in /dev/stdout 1<log: standard output cannot be written, the name
     // is opened again, as a name that is no standard output is
    SCOPED_TRACE("standard output opened for reading only");
    WriteFile(Path("log"), "old line\n");
    RunOptions options;
    options.stdout_file = Path("log");
    options.stdout_flags = O_RDONLY;
    const Result r = Run({Path("in"), "/dev/stdout"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameText(ReadFile(Path("log")), sample.out));
    EXPECT_EQ(r.err, "");
  }
  {  // { echo header; prog in /dev/stdout; echo; echo trailer; } > out
    SCOPED_TRACE("a group of commands");
    const int fd = open(Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_TRUE(WriteAllTo(fd, "header\n", 7));
    RunOptions options;
    options.stdout_fd = fd;
    const Result r = Run({Path("in"), "/dev/stdout"}, options);
    EXPECT_TRUE(WriteAllTo(fd, "\ntrailer\n", 9));
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameText(ReadFile(Path("out")), "header\n" + sample.out + "\ntrailer\n"));
    EXPECT_EQ(r.err, "");
  }
  {  // standard output a socket, as a service's output to the system journal is
    SCOPED_TRACE("a socket");
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    RunOptions options;
    options.stdout_fd = sockets[1];
    const Result r = Run({Path("in"), "/dev/stdout"}, options);
    close(sockets[1]);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(sockets[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<size_t>(n));
    }
    close(sockets[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameText(received, sample.out));
    EXPECT_EQ(r.err, "");
  }
}

// Standard input named as the input, by its own name (/dev/stdin, a link to
// its descriptor), is read through the shell's own open file from where it
// stands: after what a command before it read
// ({ read -r first; prog /dev/stdin out; } < file). A socket, which no name
// opens, is read too. The file's own name is read from its start.
TEST_P(StreamsTest, StandardInputIsReadFromWhereItStands) {
  if (kWindowsBin || !fs::exists("/dev/stdin")) GTEST_SKIP() << "Linux device names";
  const Sample sample = SampleOf(RandomBytes(100, 12));
  const std::string first = "first line\n";
  WriteFile(Path("file"), first + sample.in);
  for (const char* name : {"/dev/stdin", "/proc/self/fd/0", "/dev/fd/0"}) {
    SCOPED_TRACE(name);
    const int fd = open(Path("file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(lseek(fd, static_cast<off_t>(first.size()), SEEK_SET),
              static_cast<off_t>(first.size()));
    RunOptions options;
    options.stdin_fd = fd;
    const Result r = Run({name, Path("out")}, options);
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(SameText(ReadFile(Path("out")), sample.out));
    EXPECT_EQ(r.err, "");
  }
  {  // while read -r f; do prog "$f" out; done < list, with list among the
     // names: a file named as itself is read whole, as every tool reads it
    SCOPED_TRACE("the file's own name");
    WriteFile(Path("list"), sample.in);
    const int fd = open(Path("list").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);
    RunOptions options;
    options.stdin_fd = fd;
    const Result r = Run({Path("list"), Path("out")}, options);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10) << "the loop's list was read";
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameText(ReadFile(Path("out")), sample.out));
    EXPECT_EQ(r.err, "");
  }
  {  // prog /dev/stdin out 0>>file: standard input cannot be read, the name is
     // opened again, as a name that is no standard input is
    SCOPED_TRACE("standard input opened for writing only");
    WriteFile(Path("whole"), sample.in);
    const int fd = open(Path("whole").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    RunOptions options;
    options.stdin_fd = fd;
    const Result r = Run({"/dev/stdin", Path("out")}, options);
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameText(ReadFile(Path("out")), sample.out));
    EXPECT_EQ(r.err, "");
  }
  {
    SCOPED_TRACE("a socket");
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    ASSERT_TRUE(WriteAllTo(sockets[0], sample.in.data(), sample.in.size()));
    shutdown(sockets[0], SHUT_WR);
    RunOptions options;
    options.stdin_fd = sockets[1];
    const Result r = Run({"/dev/stdin", Path("out")}, options);
    close(sockets[0]);
    close(sockets[1]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(SameText(ReadFile(Path("out")), sample.out));
    EXPECT_EQ(r.err, "");
  }
}

// Standard input or output that its owner made non-blocking (a shell's pipe
// after a program that set O_NONBLOCK, which the open file keeps): the
// program waits for it as for any other, never taking "try again" for a
// failure. Nothing is written into standard input, nor read from standard
// output, for the first tenth of a second, so that the program meets it.
TEST_P(StreamsTest, NonBlockingStandardStreamsAreWaitedFor) {
  if (kWindowsBin || !fs::exists("/dev/stdout")) GTEST_SKIP() << "Linux device names";
  const Sample sample = SampleOf(RandomBytes(3 << 20, 13));  // more than a pipe holds
  WriteFile(Path("in"), sample.in);
  for (const bool output : {true, false}) {
    SCOPED_TRACE(output ? "standard output" : "standard input");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int program_end = ends[output ? 1 : 0], test_end = ends[output ? 0 : 1];
    ASSERT_EQ(fcntl(program_end, F_SETFL, O_NONBLOCK), 0);
    std::string received;
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!output) {
        WriteAllTo(test_end, sample.in.data(), sample.in.size());
        close(test_end);
        return;
      }
      std::vector<char> buffer(1 << 16);
      for (ssize_t n; (n = read(test_end, buffer.data(), buffer.size())) > 0;) {
        received.append(buffer.data(), static_cast<size_t>(n));
      }
      close(test_end);
    });
    RunOptions options;
    (output ? options.stdout_fd : options.stdin_fd) = program_end;
    options.time_limit = std::chrono::seconds(60);
    const Result r = Run(output ? std::vector<std::string>{Path("in"), "/dev/stdout"}
                                : std::vector<std::string>{"/dev/stdin", Path("out")},
                         options);
    close(program_end);
    other.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(SameText(output ? received : ReadFile(Path("out")), sample.out));
    EXPECT_EQ(r.err, "");
  }
}

// The name of any descriptor the shell set up for writing, as /dev/stdout's
// is (/dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N, for
// any N), is written through that descriptor, where the shell put it, neither
// emptied nor dated: after N>>log at the end of what log held, in a group of
// commands ({ echo header >&2; prog in /dev/stderr; echo trailer >&2; } 2>log)
// after what the group wrote before. So is a file's own name where a standard
// descriptor is open on it (prog in log 2>>log). A descriptor from elsewhere
// changes nothing for a file's own name (prog in log 3>>log), and one open
// for reading only (3<log) leaves its name to be opened as any other: both
// empty log first.
TEST_P(StreamsTest, EveryDescriptorIsWrittenWhereTheShellPutIt) {
  if (kWindowsBin || !fs::exists("/dev/stderr")) GTEST_SKIP() << "Linux device names";
  const Sample sample = SampleOf(RandomBytes(100, 20));
  WriteFile(Path("in"), sample.in);
  enum How { kAppended, kAfterAGroup, kReadOnly };
  struct Case {
    std::string name;
    int fd;  // the descriptor that log is open on
    How how;
  };
  const Case cases[] = {
      {"/dev/stderr", 2, kAppended},
      {"/dev/fd/2", 2, kAppended},
      {Path("log"), 2, kAppended},
      {"/dev/fd/3", 3, kAppended},
      {"/proc/self/fd/3", 3, kAppended},
      {"/proc/thread-self/fd/3", 3, kAppended},
      {"/dev/fd/12", 12, kAppended},
      {"/dev/stderr", 2, kAfterAGroup},
      {"/dev/fd/3", 3, kAfterAGroup},
      {Path("log"), 3, kAppended},
      {"/dev/fd/3", 3, kReadOnly},
  };
  for (const Case& c : cases) {
    const char* const how = c.how == kAppended ? ">>log" : c.how == kAfterAGroup ? ">log" : "<log";
    SCOPED_TRACE(c.name + " " + std::to_string(c.fd) + how);
    WriteFile(Path("log"), "old line\n");
    const int flags = c.how == kAppended      ? O_WRONLY | O_APPEND
                      : c.how == kAfterAGroup ? O_WRONLY | O_TRUNC
                                              : O_RDONLY;
    const int fd = open(Path("log").c_str(), flags | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    if (c.how == kAfterAGroup) {
      ASSERT_TRUE(WriteAllTo(fd, "header\n", 7));
    }
    RunOptions options;
    options.descriptors = {{c.fd, fd}};
    const Result r = Run({Path("in"), c.name}, options);
    if (c.how == kAfterAGroup) {
      EXPECT_TRUE(WriteAllTo(fd, "trailer\n", 8));
    }
    close(fd);
    const bool shared = c.how != kReadOnly && (c.name != Path("log") || c.fd < 3);
    const std::string expected = !shared                  ? sample.out
                                 : c.how == kAfterAGroup ? "header\n" + sample.out + "trailer\n"
                                                         : "old line\n" + sample.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(SameText(ReadFile(Path("log")), expected));
    EXPECT_EQ(r.err, "");
  }
  {  // nothing into an empty log: the shell's file keeps its date
    SCOPED_TRACE("an empty input, /dev/stderr 2>>log");
    WriteFile(Path("empty"), "");
    WriteFile(Path("log"), "");
    const auto old = fs::last_write_time(Path("log")) - std::chrono::hours(1);
    fs::last_write_time(Path("log"), old);
    const int fd = open(Path("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    RunOptions options;
    options.descriptors = {{2, fd}};
    const Result r = Run({Path("empty"), "/dev/stderr"}, options);
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(Path("log")), "");
    EXPECT_TRUE(fs::last_write_time(Path("log")) == old) << "the log was dated by the run";
  }
}

// The name of any descriptor the shell set up for reading, as /dev/stdin's
// is, is read through that descriptor from where it stands: after what a
// command before it read ({ read -r first <&3; prog /dev/fd/3 out; } 3<file).
// A file's own name is read whole, whatever descriptor is open on it, and a
// descriptor open for writing only (3>>file) leaves its name to be opened as
// any other, and read whole.
TEST_P(StreamsTest, EveryDescriptorIsReadFromWhereItStands) {
  if (kWindowsBin || !fs::exists("/dev/stdin")) GTEST_SKIP() << "Linux device names";
  // A whole line of either program's input first, which a read took already.
  const Sample first = SampleOf(RandomBytes(30, 21));
  const Sample rest = SampleOf(RandomBytes(100, 22));
  WriteFile(Path("file"), first.in + rest.in);
  struct Case {
    std::string name;
    int fd;  // the descriptor that file is open on, past its first line
    int flags;
  };
  const Case cases[] = {
      {"/dev/fd/3", 3, O_RDONLY},
      {"/proc/self/fd/3", 3, O_RDONLY},
      {"/proc/thread-self/fd/3", 3, O_RDONLY},
      {"/dev/fd/12", 12, O_RDONLY},
      {Path("file"), 3, O_RDONLY},
      {"/dev/fd/3", 3, O_WRONLY | O_APPEND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.fd) + (c.flags == O_RDONLY ? "<file" : ">>file"));
    const int fd = open(Path("file").c_str(), c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const off_t past_first = static_cast<off_t>(first.in.size());
    ASSERT_EQ(lseek(fd, past_first, SEEK_SET), past_first);
    RunOptions options;
    options.descriptors = {{c.fd, fd}};
    const Result r = Run({c.name, Path("out")}, options);
    close(fd);
    const bool shared = c.flags == O_RDONLY && c.name != Path("file");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(SameText(ReadFile(Path("out")), shared ? rest.out : first.out + rest.out));
    EXPECT_EQ(r.err, "");
  }
}

// Whether a strace log shows a write or writev of text on descriptor 1.
bool PrintedOnStandardOutput(const std::string& log, const std::string& text) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if ((line.find(" write(1, ") != std::string::npos ||
         line.find(" writev(1, ") != std::string::npos) &&
        line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A standard descriptor that the shell left closed (<&- >&- 2>&-) stays
// closed: no file the program opens takes its number, where a name of it
// (/dev/stdout), a message or a runtime's report on descriptor 2 would reach
// that file. The program, waiting on a FIFO for its input with its output
// open, is looked at from outside, in /proc/PID/fd.
TEST_P(StreamsTest, ClosedStandardDescriptorsStayClosed) {
  if (kWindowsBin || !fs::exists("/proc/self/fd")) GTEST_SKIP() << "Linux device names";
  if (!kRunner.empty()) {
    GTEST_SKIP() << "the descriptors under " << kRunner << " are the runner's as well";
  }
  const Sample sample = SampleOf(RandomBytes(100, 24));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  std::set<std::string> held;  // the program's descriptors, by number
  PipeWriter writer(Path("fifo"), [&](int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (held.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Error codes throughout: any process may end while it is looked at.
      std::error_code error;
      for (fs::directory_iterator process("/proc", error), end; !error && process != end;
           process.increment(error)) {
        const std::string cmdline = ReadFile(process->path() / "cmdline");
        if (cmdline.find(Path("fifo")) == std::string::npos) continue;
        std::set<std::string> numbers;
        bool output_open = false;
        std::error_code fd_error;
        for (fs::directory_iterator link(process->path() / "fd", fd_error);
             !fd_error && link != end; link.increment(fd_error)) {
          numbers.insert(link->path().filename().string());
          output_open = output_open || fs::read_symlink(link->path(), fd_error) == Path("out");
        }
        if (output_open && !fd_error) held = numbers;
      }
    }
    WriteAllTo(fd, sample.in.data(), sample.in.size());
  });
  RunOptions options;
  options.descriptors = {{0, -1}, {1, -1}, {2, -1}};
  options.time_limit = std::chrono::seconds(120);
  const Result r = Run({Path("fifo"), Path("out")}, options);
  writer.Join();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(SameText(ReadFile(Path("out")), sample.out));
  ASSERT_FALSE(held.empty()) << "the program was not seen with its output open";
  for (const char* number : {"0", "1", "2"}) {
    EXPECT_EQ(held.count(number), 0u) << "the program's own file took descriptor " << number;
  }
}

// The name of a descriptor that the shell did not set up reaches no file of
// the program's. A standard output left closed (>&-) stays closed, whatever
// the program opens: /dev/stdout cannot be opened, and the run ends at once
// with the message of an output that cannot be (seen where strace can tell,
// since it goes nowhere). Once, the input's duplicate or the FIFO took
// descriptor 1, and /dev/stdout reached it: the program read back what it
// wrote, forever. With no descriptor 3 from the shell, /dev/fd/3 is not the
// program's own input either.
TEST_P(StreamsTest, NoDescriptorNameReachesTheProgramsOwnFiles) {
  if (kWindowsBin || !fs::exists("/dev/stdout")) GTEST_SKIP() << "Linux device names";
  // For unhexconv, text whose bytes are text again: reading back its own
  // output, it would wait for a second digit of its own forever.
  const std::string in = GetParam().decode ? "3431" : "hi\n";
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const bool traced = NoFaultInjection().empty();
  struct Case {
    const char* what;
    bool fifo;  // the input a FIFO, else standard input, a pipe
    std::string output;
    bool closed;  // standard output; else descriptor 3
  };
  const Case cases[] = {
      {"/dev/stdin /dev/stdout >&-", false, "/dev/stdout", true},
      {"FIFO /dev/stdout >&-", true, "/dev/stdout", true},
      {"/dev/stdin /dev/fd/3 3>&-", false, "/dev/fd/3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<PipeWriter> writer;
    if (c.fifo) {  // a writer there until every reader has gone, as a shell's would be
      writer.emplace(Path("fifo"), [&in](int fd) {
        WriteAllTo(fd, in.data(), in.size());
        pollfd readers_gone = {fd, 0, 0};
        poll(&readers_gone, 1, 60000);
      });
    }
    RunOptions options;
    const std::string nothing;
    options.in = c.fifo ? &nothing : &in;  // open, as a shell leaves it
    // Closed, however the test was started (ctest leaves it a descriptor 3).
    options.descriptors = {{c.closed ? 1 : 3, -1}};
    options.time_limit = std::chrono::seconds(20);  // reading itself, it never ends
    if (traced) {
      options.tracer =
          Strace(Path("strace.log"), {}, {"write:delay_enter=1", "writev:delay_enter=1"});
    }
    const Result r = Run({c.fifo ? Path("fifo") : "/dev/stdin", c.output}, options);
    if (writer) writer->Join();
    EXPECT_EQ(r.status, 1);
    if (!c.closed) {
      EXPECT_EQ(r.out, Line(CannotOpenOutput() + c.output));
    } else if (traced) {
      const std::string log = ReadFile(Path("strace.log"));
      EXPECT_TRUE(PrintedOnStandardOutput(log, CannotOpenOutput())) << log;
    }
    EXPECT_EQ(r.err, "");
  }
}

// Every message into a standard output left non-blocking is waited for, as
// the data is, and comes whole: the usage line, the open failures, the same
// file, a read or write failure, a flaw. The pipe is full when the program
// starts, and read only after a tenth of a second, 4 KiB a millisecond; so
// unhexconv's flaw after 2 MiB of bytes through /dev/stdout meets it full of
// its own bytes. Once, the line met "try again" and was lost.
TEST_P(StreamsTest, EveryMessageIntoANonBlockingStandardOutputIsWaitedFor) {
  if (kWindowsBin || !fs::exists("/dev/stdout")) GTEST_SKIP() << "Linux device names";
  WriteFile(Path("in"), SampleOf({'a', 'b', 'c'}).in);
  WriteFile(Path("flawed"), "4142x");
  const Bytes bytes = RandomBytes(2 << 20, 23);
  std::string digits = Reference(bytes);
  digits.erase(std::remove(digits.begin(), digits.end(), '\n'), digits.end());
  WriteFile(Path("long"), digits + "x");  // 4 Mi digits on one line, then a flaw
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
    std::string data;  // written before the message
  };
  std::vector<Case> cases = {
      {{Path("in")}, 2, "Usage: " + *GetParam().bin + " <input file> <output file>", ""},
      {{Path("missing"), Path("out")}, 1, "Cannot open input file " + Path("missing"), ""},
      {{Path("in"), Path("none/out")}, 1, CannotOpenOutput() + Path("none/out"), ""},
      {{Path("in"), Path("in")}, 1, "Input and output are the same file " + Path("in"), ""},
      {{"/proc/self/mem", Path("out")}, 1, "Cannot read input file /proc/self/mem", ""},
      {{Path("in"), "/dev/full"}, 1, "Cannot write output file /dev/full", ""},
  };
  if (GetParam().decode) {
    cases.push_back(
        {{Path("flawed"), Path("out")}, 1, "Not hex text at line 1, column 5 of " + Path("flawed"), ""});
    cases.push_back({{Path("long"), "/dev/stdout"},
                     1,
                     "Not hex text at line 1, column 4194305 of " + Path("long"),
                     AsString(bytes)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string page(4096, '.');
    std::string filler;  // until a whole page more finds no room
    while (write(ends[1], page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
      filler += page;
    }
    std::string received;
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      char buffer[4096];
      for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    RunOptions options;
    options.stdout_fd = ends[1];
    options.time_limit = std::chrono::seconds(60);
    const Result r = Run(c.args, options);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(SameText(received, filler + c.data + Line(c.message)));
    EXPECT_EQ(r.err, "");
  }
}

// What one read of a pipe leaves waiting is kept for the next: a CR (only an
// LF may follow it), a first digit, the line and column for unhexconv; the
// place on the line for hexconv. Each piece is written into a FIFO only once
// the program has taken the one before it, so that each is a read of its own.
TEST_F(Streams, WhatAReadLeavesWaitingIsKeptForTheNext) {
  struct Case {
    bool decode;  // unhexconv
    std::vector<std::string> pieces;
    std::string out;    // the output file
    std::string place;  // of the flaw; none when empty
  };
  const Bytes line_but_one = RandomBytes(29, 18);
  Bytes and_two = line_but_one;
  and_two.insert(and_two.end(), {'a', 'b'});
  const Case cases[] = {
      {true, {"41\r", "42"}, "A", "line 1, column 3"},
      {true, {"41\r"}, "A", "line 1, column 3"},
      {true, {"41\r", "\n42"}, "AB", ""},
      {true, {"4", "1\n4", "2"}, "AB", ""},
      {true, {"41\n41", "4", "2x"}, "AAB", "line 2, column 5"},
      {false, {AsString(line_but_one), "ab"}, Reference(and_two), ""},
  };
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  for (const Case& c : cases) {
    std::string what = c.decode ? "unhexconv" : "hexconv";
    for (const std::string& piece : c.pieces) what += " " + testing::PrintToString(piece);
    SCOPED_TRACE(what);
    PipeWriter writer(Path("in.fifo"), [&c](int fd) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // The pipe is empty once the program has read what came before; the
      // end comes after the last piece is read too, or the program, opening
      // the FIFO late, would wait for a writer.
      const auto read_by_now = [&] {
        for (int left = 1; ioctl(fd, FIONREAD, &left) == 0 && left > 0 &&
                           std::chrono::steady_clock::now() < deadline;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      };
      for (const std::string& piece : c.pieces) {
        read_by_now();
        if (!WriteAllTo(fd, piece.data(), piece.size())) return;
      }
      read_by_now();
    });
    RunOptions options;
    options.time_limit = std::chrono::seconds(120);
    const Result r =
        RunProgram(*kPrograms[c.decode ? 1 : 0].bin, {Path("in.fifo"), Path("out")}, options);
    writer.Join();
    const bool flaw = !c.place.empty();
    EXPECT_EQ(r.status, flaw ? 1 : 0);
    EXPECT_EQ(r.out, flaw ? Line("Not hex text at " + c.place + " of " + Path("in.fifo")) : "");
    EXPECT_EQ(ReadFile(Path("out")), c.out);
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
  // which unhexconv reads, writing the bytes to bytes.fifo. The text moves
  // from pipe to pipe by splice, uncopied (read and write took 2 s more CPU).
  PipeReader bytes(Path("bytes.fifo"));
  uint64_t passed = 0;
  PipeWriter text(Path("text.fifo"), [&](int fd) {
    const int from = open(Path("hex.fifo").c_str(), O_RDONLY | O_CLOEXEC);  // waits for hexconv
    for (ssize_t got; from >= 0 && (got = splice(from, nullptr, fd, nullptr, 1 << 20, 0)) > 0;) {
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

// What a pipe of before bytes holds after a run: raised to 1 MiB, the largest
// block either program moves, or to the system's limit where that is less;
// never lowered.
int Raised(int before) { return std::max(std::min(PipeMaxSize(), 1 << 20), before); }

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

// A pipe of this test's own, given to a program by the name /proc/PID/fd/N,
// as the shell's /dev/stdin and /dev/stdout are: as its input, holding data
// (no more than the pipe holds) and no writer; or as its output, whose text
// Output() gives after the run. The test keeps the read end to ask the pipe.
class TestPipe {
 public:
  TestPipe(bool output, const std::string& data) {
    if (pipe2(ends_, O_CLOEXEC) != 0) ADD_FAILURE() << std::strerror(errno);
    name_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(ends_[output ? 1 : 0]);
    if (!output) {
      EXPECT_TRUE(WriteAllTo(ends_[1], data.data(), data.size()));
      CloseWriteEnd();
    }
  }
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;
  ~TestPipe() {
    CloseWriteEnd();
    close(ends_[0]);
  }
  const std::string& name() const { return name_; }
  int capacity() const { return PipeCapacity(ends_[0]); }
  std::string Output() {
    CloseWriteEnd();
    return Drain(ends_[0]);
  }

 private:
  void CloseWriteEnd() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
  }
  int ends_[2] = {-1, -1};
  std::string name_;
};

// A pipe or FIFO of the default 64 KiB given as either file, by a name such as
// the shell's /dev/stdin and /dev/stdout (here /proc/PID/fd/N of this test's
// own pipe) or a FIFO's, ends the run raised (see Raised); the test holds the
// pipe and asks it after the run. An input FIFO gets more than 64 KiB, so that
// its writer is still there when the program opens it.
TEST_P(StreamsTest, PipesAndFifosAreRaisedToTheSystemsLargestCapacity) {
  if (kWindowsBin || !fs::exists("/proc/sys/fs/pipe-max-size")) {
    GTEST_SKIP() << "Linux pipes, whose capacity a process may raise";
  }
  const std::string why_not = NoPipeOf(static_cast<size_t>(Raised(0)));
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  for (const bool output : {true, false}) {
    for (const bool fifo : {false, true}) {
      SCOPED_TRACE(std::string(output ? "output " : "input ") + (fifo ? "FIFO" : "pipe"));
      const Sample sample = SampleOf(RandomBytes(output || !fifo ? 3000 : 200000, 14));
      WriteFile(Path("in"), sample.in);
      std::optional<TestPipe> pipe;
      std::optional<PipeWriter> writer;
      int fifo_end = -1;  // a read end of the test's own, which keeps the FIFO to be asked
      std::string name;
      if (fifo) {
        name = Path("pipe");
        ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        if (!output) {
          writer.emplace(name,
                         [&sample](int fd) { WriteAllTo(fd, sample.in.data(), sample.in.size()); });
        }
        fifo_end = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo_end, 0);
      } else {
        pipe.emplace(output, sample.in);
        name = pipe->name();
      }
      const auto capacity = [&] { return pipe ? pipe->capacity() : PipeCapacity(fifo_end); };
      const int before = capacity();
      ASSERT_GT(before, 0);
      const Result r = Run({output ? Path("in") : name, output ? name : Path("out")});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(capacity(), Raised(before));
      const std::string text = !output ? ReadFile(Path("out"))
                               : pipe  ? pipe->Output()
                                       : Drain(fifo_end);
      EXPECT_TRUE(SameText(text, sample.out));
      if (fifo_end >= 0) close(fifo_end);
      if (writer) writer->Join();
      fs::remove(Path("pipe"));
    }
  }
}

// What the system's limit says is read, not assumed, and never taken past
// 1 MiB. In a mount namespace of this test's own, another limit is bound over
// /proc/sys/fs/pipe-max-size: at 16 KiB a 64 KiB pipe at either end is left
// as it is (a pipe larger than the limit is never lowered; only a privileged
// process can make one for real); at 4 MiB it is raised to 1 MiB only, which
// the real limit here allows. With no limit to read (a tmpfs over
// /proc/sys/fs), or a FIFO in its place, which a program must not wait on,
// the pipe is left as it is; and so it is when a writer holds that FIFO and a
// limit waits in it: only a regular file is read, and the limit stays there.
TEST_P(StreamsTest, PipeSizeFollowsTheSystemsLimitUpTo1MiB) {
  if (kWindowsBin || !fs::exists("/proc/sys/fs/pipe-max-size")) {
    GTEST_SKIP() << "Linux pipes, whose capacity a process may raise";
  }
  const int real_limit = PipeMaxSize();
  if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  const Sample sample = SampleOf(RandomBytes(3000, 17));
  WriteFile(Path("in"), sample.in);
  ASSERT_EQ(mkfifo(Path("limit.fifo").c_str(), 0600), 0);
  enum Limit { kFile, kNoFile, kFifo, kFifoHoldingALimit };
  struct Case {
    Limit limit;
    int size;  // the limit in the file, or waiting in the FIFO
  };
  const Case cases[] = {
      {kFile, 16384}, {kFile, 4 << 20}, {kNoFile, 0}, {kFifo, 0}, {kFifoHoldingALimit, 1 << 20}};
  for (const Case& c : cases) {
    // 1 MiB not to be had here
    if (c.limit == kFile && c.size > real_limit && real_limit < (1 << 20)) continue;
    const char* const mounted = c.limit == kNoFile ? "/proc/sys/fs" : "/proc/sys/fs/pipe-max-size";
    if (c.limit == kFile) {
      WriteFile(Path("limit"), std::to_string(c.size) + "\n");
      ASSERT_EQ(mount(Path("limit").c_str(), mounted, nullptr, MS_BIND, nullptr), 0)
          << std::strerror(errno);
      ASSERT_EQ(PipeMaxSize(), c.size);
    } else if (c.limit == kNoFile) {
      ASSERT_EQ(mount("none", mounted, "tmpfs", 0, nullptr), 0) << std::strerror(errno);
      ASSERT_FALSE(fs::exists("/proc/sys/fs/pipe-max-size"));
    } else {
      ASSERT_EQ(mount(Path("limit.fifo").c_str(), mounted, nullptr, MS_BIND, nullptr), 0)
          << std::strerror(errno);
    }
    // Both ends of the FIFO, held by the test: a writer, and the limit's text.
    const std::string waiting = std::to_string(c.size) + "\n";
    const int held = c.limit == kFifoHoldingALimit
                         ? open(Path("limit.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)
                         : -1;
    if (c.limit == kFifoHoldingALimit) {
      ASSERT_GE(held, 0) << std::strerror(errno);
    }
    for (const bool output : {true, false}) {
      SCOPED_TRACE((c.limit == kFile     ? std::to_string(c.size)
                    : c.limit == kNoFile ? std::string("no pipe-max-size")
                    : c.limit == kFifo   ? std::string("a FIFO as pipe-max-size")
                                         : "a FIFO holding " + std::to_string(c.size) +
                                             " and a writer as pipe-max-size") +
                   (output ? " output" : " input"));
      if (held >= 0) {
        Drain(held);
        ASSERT_TRUE(WriteAllTo(held, waiting.data(), waiting.size()));
      }
      TestPipe pipe(output, sample.in);
      const int before = pipe.capacity();
      RunOptions options;
      options.time_limit = std::chrono::seconds(20);
      const Result r =
          Run({output ? Path("in") : pipe.name(), output ? pipe.name() : Path("out")}, options);
      EXPECT_EQ(r.status, 0) << "a program that waits for the limit to be written never ends";
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(pipe.capacity(), c.limit == kFile ? Raised(before) : before);
      EXPECT_TRUE(SameText(output ? pipe.Output() : ReadFile(Path("out")), sample.out));
      if (held >= 0) {
        EXPECT_EQ(Drain(held), waiting) << "the limit in the FIFO was read";
      }
    }
    if (held >= 0) close(held);
    ASSERT_EQ(umount(mounted), 0) << std::strerror(errno);
  }
}

// A pipe the system will not enlarge (the user's pipe quota spent: EPERM; or
// EBUSY), at either end, stays as it is, and nothing else changes: the whole
// output, status 0, nothing printed.
TEST_P(StreamsTest, PipeThatCannotBeEnlargedIsUsedAsItIs) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const Sample sample = SampleOf(RandomBytes(3000, 15));
  WriteFile(Path("in"), sample.in);
  for (const bool output : {true, false}) {
    for (const char* error : {"EPERM", "EBUSY"}) {
      SCOPED_TRACE(std::string(output ? "output " : "input ") + error);
      TestPipe pipe(output, sample.in);
      const int before = pipe.capacity();
      RunOptions options;
      // The first fcntl asks the size, the second sets it. Standard input is
      // open, as a shell leaves it: were it closed, an fcntl would first move
      // the program's file off descriptor 0.
      const std::string nothing;
      options.in = &nothing;
      options.tracer =
          Strace(Path("strace.log"), {}, {"fcntl:error=" + std::string(error) + ":when=2"});
      const Result r =
          Run({output ? Path("in") : pipe.name(), output ? pipe.name() : Path("out")}, options);
      const std::string log = ReadFile(Path("strace.log"));
      const size_t set = log.find("F_SETPIPE_SZ");
      ASSERT_NE(set, std::string::npos) << log;
      EXPECT_NE(log.substr(set, log.find('\n', set) - set).find("(INJECTED)"), std::string::npos)
          << log;
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(pipe.capacity(), before);
      EXPECT_TRUE(SameText(output ? pipe.Output() : ReadFile(Path("out")), sample.out));
    }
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
    options.tracer =
        Strace(Path("strace.log"), {}, {"fcntl:delay_enter=1", "openat:delay_enter=1"});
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
