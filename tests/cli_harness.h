// The harness of the command-line tests: runs the built hexconv and unhexconv
// on files in a fresh temporary folder and gives the rooms (tests/cli_*_test.cc,
// one concern each, all in the one cli_test program) what they share.
// A test checks, in this order, the exit status, standard output, the files,
// and that standard error stayed empty. What both programs share (the command
// line, the files, the checks and the messages) is one set of tests run for
// each: a room's fixture derives from CliTest and is instantiated for
// kPrograms.
// HEXCONV_BIN overrides the hexconv binary, and unhexconv is taken from the
// same folder; HEXCONV_RUNNER is put in front of both (words split at spaces),
// e.g. an emulator.
#ifndef HEXCONV_TESTS_CLI_HARNESS_H_
#define HEXCONV_TESTS_CLI_HARNESS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "reference.h"

namespace hexconv {

namespace fs = std::filesystem;

// The environment variable's value, or fallback when it is unset or empty.
const char* EnvOr(const char* name, const char* fallback);

extern const std::string kBin;     // hexconv: HEXCONV_BIN, else the one built here
extern const std::string kRunner;  // HEXCONV_RUNNER; empty when none
extern const bool kWindowsBin;     // kBin's name ends in .exe
extern const std::string kUnBin;   // unhexconv, beside kBin
// A Linux binary for another CPU, run by a qemu user-mode emulator: a Linux
// process like any other, but for the argument vector the emulator builds.
extern const bool kQemuRunner;

// Whether the binary at path is a 32-bit program: an ELF file of class 1, or
// a PE file for the i386.
bool Is32BitBinary(const std::string& path);

// A message line as the program prints it: Windows ends lines of text with CR LF.
std::string Line(const std::string& text);

// A run that has not ended by then is killed, with whatever it started (the
// program behind a tracer), and reported: a test fails with its name instead
// of hanging.
constexpr auto kTimeLimit = std::chrono::minutes(10);

struct Result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;
  long max_rss_kib = 0;
  long page_faults = 0;  // minor ones: each first touch of a page
};

constexpr size_t kMostDescriptors = 8;

struct RunOptions {
  const std::string* in = nullptr;  // standard input; none (closed) when null
  bool no_program_name = false;     // start with no program name
  std::string cwd;                  // the folder it starts in; the test's own when empty
  std::vector<std::string> tracer;  // a command put before everything, such as strace
  rlim_t address_space = 0;         // RLIMIT_AS in bytes, when not 0
  rlim_t file_size = 0;             // RLIMIT_FSIZE in bytes, SIGXFSZ ignored, when not 0
  size_t in_piece = 65536;          // standard input is written this much at a time
  size_t in_pipe_size = 0;          // when not 0, standard input's pipe holds this much,
                                    // and is that full when the program starts
  bool no_reader = false;           // standard output a pipe that nobody reads
  std::string stdout_file;          // standard output this file instead, opened so:
  int stdout_flags = O_WRONLY | O_APPEND;
  // Standard input or output this open file of the test's instead, shared
  // with the program as a shell shares one with a group of commands: what the
  // program reads or writes moves the test's offset too. -1 when none.
  int stdin_fd = -1;
  int stdout_fd = -1;
  // Descriptors given to the program as a shell's redirections give them,
  // after all of the above: {3, fd} puts the test's open file fd at 3 (as
  // 3>>log), {1, -1} closes 1 (>&-). Any number, standard ones included; at
  // most kMostDescriptors of them.
  std::vector<std::pair<int, int>> descriptors;
  int umask = 022;
  int cpu = -1;                     // when not -1, the only CPU the program may use
  std::chrono::seconds time_limit = kTimeLimit;  // then it is killed and reported
  // Standard output is left unread for this many rounds of 10 ms at the
  // start, and the program is stopped and continued in each: a write blocked
  // on the full pipe comes back short.
  int stop_rounds = 0;
};

// Runs the program bin with the given arguments after its name, behind
// kRunner, and waits for it to end (not for its pipes to close). SIGPIPE is
// ignored in the test from then on; the program gets it as usual. Standard
// input is fed and the output read at once, whatever the pipes hold. No
// program outlives the test process: killed in whatever way, it takes the
// run's process group with it.
Result RunProgram(const std::string& bin, const std::vector<std::string>& args,
                  const RunOptions& options = {});

// The file's bytes; empty when it cannot be read, and what was read before a
// read that failed.
std::string ReadFile(const fs::path& path);
// Makes or replaces the file, holding exactly content.
void WriteFile(const fs::path& path, const std::string& content);
std::string AsString(const Bytes& bytes);

// Compares two texts without printing them whole, however long they are: on
// a difference it gives both sizes, the first offset that differs and the
// bytes around it.
testing::AssertionResult SameText(const std::string& actual, const std::string& expected);

// A fresh temporary folder for each test.
class FolderTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The names in the folder, so a test can tell that nothing was created.
  std::vector<std::string> Listing() const;

  fs::path dir_;
};

struct Program {
  const char* name;
  const std::string* bin;
  bool decode;  // hex text to bytes
};

void PrintTo(const Program& program, std::ostream* os);

// An input for a program and the output it must give.
struct Sample {
  std::string in, out;
};

// The tests of what both programs share, run once for each: a room derives
// its fixture from this one and instantiates it with
//   INSTANTIATE_TEST_SUITE_P(Room, RoomTest, testing::ValuesIn(kPrograms), ProgramName);
class CliTest : public FolderTest, public testing::WithParamInterface<Program> {
 protected:
  Result Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
  // The input that stands for bytes, and the output the program makes of it:
  // for hexconv the bytes and their text, for unhexconv the other way round.
  Sample SampleOf(const Bytes& bytes) const;
  std::string CannotOpenOutput() const;
};

extern const Program kPrograms[2];
// The program's name, ending each parameterised test's name.
std::string ProgramName(const testing::TestParamInfo<Program>& info);

// Under ThreadSanitizer the programs' fstat is the sanitizer's, which makes
// the fstat system call where the C library makes newfstatat: strace counts
// the two apart for when=, and an injection into the n-th call of the kind
// meets another call. Those injections are left out there.
#ifdef HEXCONV_THREAD_SANITIZED
constexpr bool kFstatCountedApart = true;
#else
constexpr bool kFstatCountedApart = false;
#endif

// Why strace cannot make system calls fail for the programs here, or "" when
// it can.
std::string NoFaultInjection();

// The names under which the programs may make a system call: a 32-bit x86
// program spells some apart (ftruncate64, fcntl64, _llseek, mmap2; statx for
// newfstatat), and the one test program drives the programs of every target.
// Calls maps a strace set ("fcntl,openat") to one with every spelling, which
// strace takes whatever the personality; FindCall finds the first of the
// call's spellings in a log ("fcntl(1, F_DUPFD_CLOEXEC" finds
// "fcntl64(1, F_DUPFD_CLOEXEC" too), at or after from, or npos.
std::string Calls(const std::string& set);
size_t FindCall(const std::string& log, const std::string& call, size_t from = 0);

// strace in front of a program, logging to log the calls on the given paths
// and making each of the injections ("call:how", in strace's inject= syntax)
// happen. It follows every thread (-f): the writes may come from the
// programs' writer thread, and strace counts each thread's calls apart for
// when=. LeakSanitizer cannot work under a tracer: the sanitized build's leak
// check is off there.
std::vector<std::string> Strace(const std::string& log, const std::vector<std::string>& paths,
                                const std::vector<std::string>& injections);

// What every call of the given name in a strace log returned, in the order of
// the calls (one thread makes them). A call that another thread's line cut in
// two ("<unfinished ...>") tells its result on its "<... call resumed>" line.
std::vector<long long> Results(const std::string& log, const std::string& call);

// The value that the first call of the given name in a strace log returned.
long long FirstResult(const std::string& log, const std::string& call);

// The ids of the threads that made the calls in a strace -f log (which begins
// each line with the caller's thread id) that begin with call: a name and its
// "(", perhaps with its first arguments, as "write(4, ". A process's own id is
// that of its first thread, the one that makes its execve.
std::set<long> Callers(const std::string& log, const std::string& call);

// Reads a named pipe to its end in a thread of its own, keeping the size and
// the last bytes; the pipe is let go at the end even if nobody opened it.
class PipeReader {
 public:
  explicit PipeReader(std::string fifo);
  // Waits for the end; call once the writer has ended.
  void Join();
  uint64_t size() const { return size_; }
  const std::string& last() const { return last_; }

 private:
  std::string fifo_;
  std::thread thread_;
  uint64_t size_ = 0;
  std::string last_;  // the final bytes read
};

// Writes into a named pipe, from a thread of its own, what produce writes to
// the descriptor it is given (opened close-on-exec, as every descriptor of
// these helpers is: a program that held a write end would wait for itself). The write end is open
// before the constructor returns: Wine opens a pipe's read end without waiting for a writer, and a
// pipe with no writer yet would read as empty. A read end held here keeps the
// writer from failing while the real reader starts; once that reader has
// ended, Release lets whatever is left fail, and Join waits for the thread.
class PipeWriter {
 public:
  PipeWriter(const std::string& fifo, std::function<void(int)> produce);
  void Release();
  void Join();

 private:
  int hold_;
  std::thread thread_;
};

// Why this process cannot have a pipe of size bytes now, or "" when it can:
// past the user's pipe quota (pipe-user-pages-soft), a pipe of an unprivileged
// user is born small and cannot be raised. A test that needs a raised pipe
// asks this first, and skips with the reason.
std::string NoPipeOf(size_t size);

// Writes all of data to fd; false when the reader has gone.
bool WriteAllTo(int fd, const char* data, size_t size);

// A loop device over an image file, which stands for a disk: made by losetup
// (root only), and detached when it goes, whichever way the test ends. Only
// the device made here is ever detached. name() is empty when none could be
// made.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image);
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice() { Detach(); }
  const std::string& name() const { return name_; }
  // Detaches it now, so that its image holds what was written; false when
  // losetup could not.
  bool Detach();

 private:
  std::string name_;
};

}  // namespace hexconv

#endif  // HEXCONV_TESTS_CLI_HARNESS_H_
