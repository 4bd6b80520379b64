// Runs the built hexconv and unhexconv on files in a fresh temporary folder and
// checks, in this order, the exit status, standard output, the files, and that
// standard error stayed empty. What both programs share (the command line, the
// files, the checks and the messages) is one set of tests run for each.
// HEXCONV_BIN overrides the hexconv binary, and unhexconv is taken from the
// same folder; HEXCONV_RUNNER is put in front of both (words split at spaces),
// e.g. an emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reference.h"

namespace hexconv {
namespace {

namespace fs = std::filesystem;

const char* EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

const std::string kBin = EnvOr("HEXCONV_BIN", HEXCONV_BUILT_BIN);
const std::string kRunner = EnvOr("HEXCONV_RUNNER", "");
const bool kWindowsBin = kBin.size() > 4 && kBin.compare(kBin.size() - 4, 4, ".exe") == 0;
const std::string kUnBin =
    (fs::path(kBin).parent_path() / (kWindowsBin ? "unhexconv.exe" : "unhexconv")).string();
// A Linux binary for another CPU, run by a qemu user-mode emulator: a Linux
// process like any other, but for the argument vector the emulator builds.
const bool kQemuRunner =
    kRunner.rfind("qemu-", 0) == 0 || kRunner.find("/qemu-") != std::string::npos;

// Whether the binary at path is a 32-bit program: an ELF file of class 1, or
// a PE file for the i386.
bool Is32BitBinary(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string head(4096, '\0');
  file.read(&head[0], static_cast<std::streamsize>(head.size()));
  if (head.compare(0, 4, "\x7f" "ELF") == 0) return head[4] == 1;
  if (head.compare(0, 2, "MZ") != 0 || head.size() < 0x40) return false;
  uint32_t pe = 0;
  std::memcpy(&pe, &head[0x3C], sizeof pe);  // little-endian, as the host is
  return pe + 6 <= head.size() && head.compare(pe, 4, std::string("PE\0\0", 4)) == 0 &&
         static_cast<uint8_t>(head[pe + 4]) == 0x4C && static_cast<uint8_t>(head[pe + 5]) == 0x01;
}

// A message line as the program prints it: Windows ends lines of text with CR LF.
std::string Line(const std::string& text) { return text + (kWindowsBin ? "\r\n" : "\n"); }

// A run that has not ended by then is killed and reported: a test fails with
// its name instead of hanging.
constexpr auto kTimeLimit = std::chrono::minutes(10);

struct Result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;
  long max_rss_kib = 0;
  long page_faults = 0;  // minor ones: each first touch of a page
};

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
  int umask = 022;
  std::chrono::seconds time_limit = kTimeLimit;  // then it is killed and reported
  // Standard output is left unread for this many rounds of 10 ms at the
  // start, and the program is stopped and continued in each: a write blocked
  // on the full pipe comes back short.
  int stop_rounds = 0;
};

// Runs the program bin with the given arguments after its name.
Result RunProgram(const std::string& bin, const std::vector<std::string>& args,
                  const RunOptions& options = {}) {
  std::vector<std::string> words = options.tracer;
  std::istringstream runner(kRunner);
  for (std::string word; runner >> word;) words.push_back(word);
  // qemu takes the program name it passes on from -0; Linux (since 5.18)
  // turns an empty argument vector into one empty name, which this matches.
  if (options.no_program_name && kQemuRunner) words.insert(words.begin() + 1, {"-0", ""});
  words.push_back(bin);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  // A child that stops reading its input must not kill the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Closed before the child starts, so that its first write meets no reader.
  if (options.no_reader) close(out[0]);
#ifdef F_SETPIPE_SZ
  fcntl(out[0], F_SETPIPE_SZ, 1 << 20);  // fewer, larger reads of a long output
#endif
  const std::string stdin_data = options.in ? *options.in : "";
  size_t stdin_done = 0;
  if (options.in_pipe_size != 0) {
#ifdef F_SETPIPE_SZ
    const int size = fcntl(in[1], F_SETPIPE_SZ, static_cast<int>(options.in_pipe_size));
    const size_t first = std::min(stdin_data.size(), options.in_pipe_size);
    if (size < 0 || static_cast<size_t>(size) < first ||
        write(in[1], stdin_data.data(), first) != static_cast<ssize_t>(first)) {
      ADD_FAILURE() << "cannot fill a pipe of " << options.in_pipe_size << " bytes";
    }
    stdin_done = first;
#else
    ADD_FAILURE() << "no F_SETPIPE_SZ here";
#endif
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (options.in == nullptr) close(0);
    if (!options.stdout_file.empty()) {
      const int fd = open(options.stdout_file.c_str(), options.stdout_flags);
      if (fd < 0 || dup2(fd, 1) != 1) _exit(126);
      close(fd);
    }
    std::signal(SIGPIPE, SIG_DFL);
    umask(static_cast<mode_t>(options.umask));
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.address_space != 0) {
      const rlimit limit = {options.address_space, options.address_space};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size != 0) {
      const rlimit limit = {options.file_size, options.file_size};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::signal(SIGXFSZ, SIG_IGN);
    }
    char* empty[] = {nullptr};
    execvp(argv[0], options.no_program_name && !kQemuRunner ? empty : argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);

  Result result;
  const bool stdin_written = stdin_done == stdin_data.size();
  if (stdin_written) close(in[1]);
  std::vector<char> buffer(1 << 20);
  pollfd fds[3] = {{options.no_reader ? -1 : out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {-1, POLLOUT, 0}};
  if (!stdin_written) fds[2].fd = in[1];
  // Reads one pipe; false at its end.
  const auto read_some = [&](int i) {
    const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
    if (n <= 0) return false;
    (i == 0 ? result.out : result.err).append(buffer.data(), static_cast<size_t>(n));
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  int status = 0;
  rusage usage{};
  int stop_rounds = options.stop_rounds;
  // Until hexconv ends, not until its pipes do: a process it started (Wine
  // starts services) may hold them open for long after.
  while (wait4(pid, &status, WNOHANG, &usage) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      ADD_FAILURE() << "killed after running for " << options.time_limit.count() << " seconds";
      break;
    }
    if (stop_rounds > 0) {
      --stop_rounds;
      kill(pid, SIGSTOP);
      kill(pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (poll(fds, 3, 10) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0 && !read_some(i)) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(in[1], stdin_data.data() + stdin_done,
                              std::min(stdin_data.size() - stdin_done, options.in_piece));
      if (n > 0) stdin_done += static_cast<size_t>(n);
      if (n <= 0 || stdin_done == stdin_data.size()) {
        close(in[1]);
        fds[2].fd = -1;
      }
    }
  }
  // What hexconv wrote is all in the pipes now.
  for (int i = 0; i < 3; ++i) {
    if (fds[i].fd < 0) continue;
    fcntl(fds[i].fd, F_SETFL, O_NONBLOCK);
    if (i < 2) {
      while (read_some(i)) {
      }
    }
    close(fds[i].fd);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.max_rss_kib = usage.ru_maxrss;
  result.page_faults = usage.ru_minflt;
  return result;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Compares two texts without printing them whole, however long they are: on
// a difference it gives both sizes, the first offset that differs and the
// bytes around it.
inline testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const size_t from = at < 16 ? 0 : at - 16;
  const auto around = [from](const std::string& text) {
    return testing::PrintToString(text.substr(std::min(from, text.size()), 40));
  };
  return testing::AssertionFailure()
         << "texts of " << actual.size() << " and " << expected.size()
         << " bytes first differ at offset " << at << "; from offset " << from
         << "\n  actual:   " << around(actual) << "\n  expected: " << around(expected);
}

// A fresh temporary folder for each test.
class FolderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hexconv-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The names in the folder, so a test can tell that nothing was created.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

struct Program {
  const char* name;
  const std::string* bin;
  bool decode;  // hex text to bytes
};

void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

// An input for a program and the output it must give.
struct Sample {
  std::string in, out;
};

// The tests of what both programs share, run once for each.
class CliTest : public FolderTest, public testing::WithParamInterface<Program> {
 protected:
  Result Run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    return RunProgram(*GetParam().bin, args, options);
  }
  // The input that stands for bytes, and the output the program makes of it:
  // for hexconv the bytes and their text, for unhexconv the other way round.
  Sample SampleOf(const Bytes& bytes) const {
    return GetParam().decode ? Sample{Reference(bytes), AsString(bytes)}
                             : Sample{AsString(bytes), Reference(bytes)};
  }
  std::string CannotOpenOutput() const {
    return GetParam().decode ? "Cannot open output file " : "Cannot open ouput file ";
  }
};

const Program kPrograms[] = {{"hexconv", &kBin, false}, {"unhexconv", &kUnBin, true}};
INSTANTIATE_TEST_SUITE_P(BothPrograms, CliTest, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(CliTest, ConvertsFilesOfEveryInterestingLength) {
  struct Case {
    const char* what;
    Bytes in;
  };
  Bytes all_values(256);
  for (size_t b = 0; b < 256; ++b) all_values[b] = static_cast<uint8_t>(b);
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0xA5}},
      {"one full line", Bytes(30, 0xFF)},
      {"a line and one byte", Bytes(31, 0x00)},
      {"two full lines", RandomBytes(60, 1)},
      {"line ends and end-of-file bytes", {0x0D, 0x0A, 0x1A, 0x0A, 0x0D, 0x1A}},
      {"every byte value", all_values},
      // Several reads, the last one short and ending inside a line.
      {"two megabytes and seven bytes", RandomBytes((2 << 20) + 7, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Sample sample = SampleOf(c.in);
    WriteFile(Path("in.bin"), sample.in);
    WriteFile(Path("out.hex"), std::string(10000, 'x'));  // longer than most outputs
    const Result r = Run({Path("in.bin"), Path("out.hex")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(SameText(ReadFile(Path("out.hex")), sample.out));
    EXPECT_TRUE(SameText(ReadFile(Path("in.bin")), sample.in));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(FolderTest, ExactSizesOfHexconvsLineLayout) {
  for (auto [n, size] : {std::pair{0, 0}, {30, 61}, {31, 63}, {60, 122}}) {
    WriteFile(Path("in.bin"), std::string(static_cast<size_t>(n), 'z'));
    EXPECT_EQ(RunProgram(kBin, {Path("in.bin"), Path("out.hex")}).status, 0);
    EXPECT_EQ(fs::file_size(Path("out.hex")), static_cast<uintmax_t>(size)) << n << " bytes";
  }
}

TEST_P(CliTest, ArgumentsAfterTheSecondAreIgnored) {
  const Sample abc = SampleOf({'a', 'b', 'c'});
  WriteFile(Path("in.bin"), abc.in);
  const Result r = Run({Path("in.bin"), Path("out.hex"), Path("third"), "--fourth"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(Path("out.hex")), abc.out);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in.bin", "out.hex"}));
  EXPECT_EQ(r.err, "");
}

TEST_P(CliTest, TooFewNamesPrintUsageAndTouchNothing) {
  WriteFile(Path("in.bin"), "abc");
  const std::string usage = Line("Usage: " + *GetParam().bin + " <input file> <output file>");
  const std::string usage_end = Line(" <input file> <output file>");
  for (const auto& args : {std::vector<std::string>{}, {Path("in.bin")}, {Path("out.hex")}}) {
    SCOPED_TRACE(args.size());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2);
    if (!kWindowsBin) {
      EXPECT_EQ(r.out, usage);
    } else {  // Wine gives the program name in its own form (Z:\...)
      EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
      EXPECT_TRUE(r.out.size() >= usage_end.size() &&
                  r.out.substr(r.out.size() - usage_end.size()) == usage_end)
          << r.out;
    }
    EXPECT_EQ(Listing(), std::vector<std::string>{"in.bin"});
    EXPECT_EQ(ReadFile(Path("in.bin")), "abc");
    EXPECT_EQ(r.err, "");
  }
}

TEST_P(CliTest, NoProgramNameAtAllIsCalledByItsOwnName) {
  if (kWindowsBin) GTEST_SKIP() << "Wine supplies its own argument vector";
  RunOptions options;
  options.no_program_name = true;
  const Result r = Run({}, options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, Line("Usage: " + std::string(GetParam().name) + " <input file> <output file>"));
  EXPECT_EQ(r.err, "");
}

TEST_P(CliTest, InputThatCannotBeOpenedLeavesTheOutputAlone) {
  fs::create_directory(Path("folder"));
  for (const std::string& input : {Path("missing.bin"), Path("folder")}) {
    SCOPED_TRACE(input);
    WriteFile(Path("out.hex"), "keep me");
    Result r = Run({input, Path("out.hex")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line("Cannot open input file " + input));
    EXPECT_EQ(ReadFile(Path("out.hex")), "keep me");
    EXPECT_EQ(r.err, "");

    fs::remove(Path("out.hex"));
    r = Run({input, Path("out.hex")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(Path("out.hex")));
  }
}

TEST_P(CliTest, OutputThatCannotBeOpened) {
  WriteFile(Path("in.bin"), "abc");
  fs::create_directory(Path("folder"));
  for (const std::string& output : {Path("no/such/folder/out.hex"), Path("folder")}) {
    SCOPED_TRACE(output);
    const Result r = Run({Path("in.bin"), output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line(CannotOpenOutput() + output));
    EXPECT_EQ(ReadFile(Path("in.bin")), "abc");
    EXPECT_TRUE(fs::is_directory(Path("folder")));
    EXPECT_EQ(r.err, "");
  }
}

TEST_P(CliTest, WriteErrorIsAFailure) {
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
TEST_P(CliTest, ReadErrorIsAFailure) {
  if (kWindowsBin || !fs::exists("/proc/self/mem")) GTEST_SKIP() << "Linux only";
  const Result r = Run({"/proc/self/mem", Path("out.hex")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot read input file /proc/self/mem"));
  EXPECT_TRUE(fs::exists(Path("out.hex")));
  EXPECT_EQ(r.err, "");
}

TEST_P(CliTest, SameFileUnderAnyNameIsRefusedAndLeftIntact) {
  WriteFile(Path("in.bin"), "precious");
  fs::create_directory(Path("sub"));
  fs::create_hard_link(Path("in.bin"), Path("hard.bin"));
  fs::create_symlink(Path("in.bin"), Path("soft.bin"));
  fs::create_symlink("../soft.bin", Path("sub/soft2.bin"));  // relative, to a link
  const std::string outputs[] = {
      Path("in.bin"),        dir_.string() + "/./in.bin",
      Path("sub/../in.bin"), dir_.string() + "//in.bin",
      Path("hard.bin"),      Path("soft.bin"),
      Path("sub/soft2.bin"),
  };
  for (const auto& output : outputs) {
    SCOPED_TRACE(output);
    const Result r = Run({Path("in.bin"), output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line("Input and output are the same file " + output));
    EXPECT_EQ(ReadFile(Path("in.bin")), "precious");
    EXPECT_EQ(r.err, "");
  }
  // Through a link as the input too.
  const Result r = Run({Path("soft.bin"), Path("hard.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(Path("in.bin")), "precious");
}

// Through pipes, written in large pieces and in pieces of a few bytes, which
// the program reads as they come: any cut of the input gives the same output.
TEST_P(CliTest, StandardInputToStandardOutputThroughPipes) {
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

// Names outside any one code page: on Windows they reach the program only
// through the wide command line, and the messages give them back as typed.
TEST_P(CliTest, AnyFileNameOpensAndIsPrintedAsGiven) {
  const std::string in = Path("données-日本.bin"), out = Path("sortie-Ωμέγα.hex");
  const Sample sample = SampleOf({0x01, 0xFE});
  WriteFile(in, sample.in);
  Result r = Run({in, out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(out), sample.out);

  const std::string missing = Path("données-日本-無い.bin");
  r = Run({missing, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot open input file " + missing));
  r = Run({in, in});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Input and output are the same file " + in));
  EXPECT_EQ(ReadFile(in), sample.in);
  EXPECT_EQ(r.err, "");
}

// Reads a named pipe to its end in a thread of its own, keeping the size and
// the last bytes; the pipe is let go at the end even if nobody opened it.
class PipeReader {
 public:
  explicit PipeReader(std::string fifo) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this] {
      const int fd = open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the writer
      std::vector<char> buffer(1 << 20);
      for (ssize_t got; fd >= 0 && (got = read(fd, buffer.data(), buffer.size())) > 0;) {
        size_ += static_cast<uint64_t>(got);
        last_.append(buffer.data(), static_cast<size_t>(got));
        if (last_.size() > 8192) last_.erase(0, last_.size() - 1000);
      }
      if (fd >= 0) close(fd);
    });
  }
  // Waits for the end; call once the writer has ended.
  void Join() {
    const int unblock = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (unblock >= 0) close(unblock);
    thread_.join();
  }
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
// these helpers is: a program that held a write end would wait for itself). The write end is open before the constructor
// returns: Wine opens a pipe's read end without waiting for a writer, and a
// pipe with no writer yet would read as empty. A read end held here keeps the
// writer from failing while the real reader starts; once that reader has
// ended, Release lets whatever is left fail, and Join waits for the thread.
class PipeWriter {
 public:
  PipeWriter(const std::string& fifo, std::function<void(int)> produce) {
    std::signal(SIGPIPE, SIG_IGN);
    hold_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // a reader is there: no wait
    thread_ = std::thread([fd, produce] {
      if (fd < 0) return;
      produce(fd);
      close(fd);
    });
  }
  void Release() {
    if (hold_ >= 0) close(hold_);
    hold_ = -1;
  }
  void Join() {
    Release();
    thread_.join();
  }

 private:
  int hold_;
  std::thread thread_;
};

// Writes all of data to fd; false when the reader has gone.
bool WriteAllTo(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// A sparse input of zeros past 4.5 GiB with a tail that must come out last, as
// text from hexconv and as the same bytes again from unhexconv reading that
// text: nothing counts in 32 bits, on 32-bit builds either. The two run at
// once, joined by a named pipe (Wine resolves /dev/stdout in another process).
TEST_F(FolderTest, PastFourGibibytesBothWaysInBoundedMemory) {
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

// hexconv's own text gives its bytes back, at every length around the line
// end and past a read.
TEST_F(FolderTest, UnhexconvUndoesHexconv) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  lengths.push_back(size_t{1} << 20);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const std::string in = AsString(RandomBytes(n, static_cast<unsigned>(n)));
    WriteFile(Path("in.bin"), in);
    const Result encoded = RunProgram(kBin, {Path("in.bin"), Path("text.hex")});
    const Result decoded = RunProgram(kUnBin, {Path("text.hex"), Path("back.bin")});
    ASSERT_EQ(encoded.status, 0);
    ASSERT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, "");
    ASSERT_TRUE(SameText(ReadFile(Path("back.bin")), in));
  }
}

// Which encoder and decoder the programs choose here, as the probe built from
// the same sources beside them tells: printed, so that a stage's log shows
// which kernels its runs used, and, when HEXCONV_KERNEL names one, the one
// that both must be (a runner that emulates a CPU picks them).
TEST(Kernels, ChosenUnderThisRunner) {
  const std::string probe =
      (fs::path(kBin).parent_path() / (kWindowsBin ? "kernel_probe.exe" : "kernel_probe")).string();
  ASSERT_TRUE(fs::exists(probe)) << probe;
  const Result r = RunProgram(probe, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string said = r.out.substr(0, r.out.find_first_of("\r\n"));
  std::printf("kernels %s: %s\n", kRunner.empty() ? "natively" : ("under " + kRunner).c_str(),
              said.c_str());
  const std::string wanted = EnvOr("HEXCONV_KERNEL", "");
  if (!wanted.empty()) {
    EXPECT_EQ(said, "encoder " + wanted + ", decoder " + wanted);
  }
}

// What unhexconv accepts, and where it stops on what it does not, with the
// bytes of every pair before the flaw in the output.
TEST_F(FolderTest, UnhexconvDecodesStrictlyAndNamesTheFlaw) {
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
  const Case cases[] = {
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
    EXPECT_EQ(ReadFile(Path("out.bin")), c.bytes);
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
TEST_F(FolderTest, UnhexconvCountsColumnsPastFourGibibytes) {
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

// Names that a C runtime could expand or a parser take for an option reach
// the program as typed: none is expanded, read from standard input or taken
// as an option, and no other file is touched.
TEST_P(CliTest, NamesReachTheProgramAsTyped) {
  WriteFile(Path("w1.bin"), "one");
  WriteFile(Path("w2.bin"), "two");
  const Sample sample = SampleOf({'s', 'p'});
  WriteFile(Path("name with spaces.bin"), sample.in);
  RunOptions options;
  options.cwd = dir_.string();
  for (const std::string name : {"w*.bin", "w?.bin", "-", "--version", "-o"}) {
    SCOPED_TRACE(name);
    const Result r = Run({name, "out.hex"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line("Cannot open input file " + name));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"name with spaces.bin", "w1.bin", "w2.bin"}));
    EXPECT_EQ(r.err, "");
  }
  const Result r = Run({"name with spaces.bin", "out.hex"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(Path("out.hex")), sample.out);
  EXPECT_EQ(ReadFile(Path("w1.bin")), "one");
  EXPECT_EQ(ReadFile(Path("w2.bin")), "two");
  EXPECT_EQ(r.err, "");
}

// Past Windows' classic limit of 260 characters, however the name is spelt.
// Wine has no such limit: there the system names themselves are checked by
// the Windows name test.
TEST_P(CliTest, NamesLongerThanThreeHundredCharacters) {
  const std::string deep =
      std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
  fs::create_directories(Path(deep));
  const Sample abc = SampleOf({'a', 'b', 'c'});
  WriteFile(Path(deep + "/in.bin"), abc.in);
  RunOptions options;
  options.cwd = dir_.string();
  const std::pair<std::string, std::string> cases[] = {
      {deep + "/in.bin", deep + "/relative.hex"},
      {Path(deep + "/in.bin"), Path(deep + "/absolute.hex")},
      {Path(deep + "/../" + std::string(100, 'c') + "/in.bin"),
       deep + "/./../" + std::string(100, 'c') + "/dots.hex"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(out);
    const Result r = Run({in, out}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(fs::path(dir_) / out), abc.out);
    EXPECT_EQ(r.err, "");
  }
  const std::string missing = Path(deep + "/missing.bin");
  const Result r = Run({missing, deep + "/out.hex"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot open input file " + missing));
}

TEST_P(CliTest, NotEnoughMemoryTouchesNoFile) {
  if (!kRunner.empty()) GTEST_SKIP() << "an address-space limit would bind " << kRunner;
#ifdef HEXCONV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
#endif
  WriteFile(Path("in.bin"), SampleOf({'a', 'b', 'c'}).in);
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
    return;
  }
  FAIL() << GetParam().name << " never started";
}

// The file-size limit cuts a write short; the write after it fails. (That a
// short write followed by success goes on from where it stopped, the fault
// table shows.)
TEST_P(CliTest, WriteFailureAtTheFileSizeLimit) {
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

TEST_P(CliTest, NullDeviceAsBothInputAndOutput) {
  const std::string null = kWindowsBin ? "NUL" : "/dev/null";
  const Result r = Run({null, null});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Two file systems number their files each from the start: the same inode
// number on both is two files.
TEST_P(CliTest, SameInodeNumberOnTwoFileSystemsIsTwoFiles) {
  if (kWindowsBin) GTEST_SKIP() << "the Wine server opens files outside this test's mounts";
  if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  for (const char* name : {"a", "b"}) {
    fs::create_directory(Path(name));
    ASSERT_EQ(mount("tmpfs", Path(name).c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  }
  const Sample abc = SampleOf({'a', 'b', 'c'});
  WriteFile(Path("a/f"), abc.in);
  WriteFile(Path("b/f"), "old");
  struct stat a, b;
  ASSERT_EQ(stat(Path("a/f").c_str(), &a), 0);
  ASSERT_EQ(stat(Path("b/f").c_str(), &b), 0);
  const Result r = Run({Path("a/f"), Path("b/f")});
  const std::string converted = ReadFile(Path("b/f"));
  for (const char* name : {"a", "b"}) umount2(Path(name).c_str(), MNT_DETACH);
  if (a.st_ino != b.st_ino) {
    GTEST_SKIP() << "this kernel numbered the two files apart: " << a.st_ino << ", " << b.st_ino;
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(converted, abc.out);
  EXPECT_EQ(r.err, "");
}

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
std::string NoFaultInjection() {
  if (!kRunner.empty()) return "strace cannot reach into the programs under " + kRunner;
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    return "strace is missing or may not trace here";
  }
  return "";
}

// strace in front of a program, logging to log the calls on the given paths
// and making each of the injections ("call:how", in strace's inject= syntax)
// happen. It follows every thread (-f): the writes may come from the
// programs' writer thread, and strace counts each thread's calls apart for
// when=. LeakSanitizer cannot work under a tracer: the sanitized build's leak
// check is off there.
std::vector<std::string> Strace(const std::string& log, const std::vector<std::string>& paths,
                                const std::vector<std::string>& injections) {
  std::vector<std::string> words = {"strace", "-f", "--quiet=attach,path-resolution", "-E",
                                    "ASAN_OPTIONS=detect_leaks=0", "-o", log};
  for (const std::string& path : paths) words.insert(words.end(), {"-P", path});
  std::string calls;
  for (const std::string& injection : injections) {
    calls += (calls.empty() ? "" : ",") + injection.substr(0, injection.find(':'));
  }
  words.insert(words.end(), {"-e", "trace=" + calls});
  for (const std::string& injection : injections) words.insert(words.end(), {"-e", "inject=" + injection});
  return words;
}

// What every call of the given name in a strace log returned, in the order of
// the calls (one thread makes them). A call that another thread's line cut in
// two ("<unfinished ...>") tells its result on its "<... call resumed>" line.
std::vector<long long> Results(const std::string& log, const std::string& call) {
  std::vector<long long> results;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" " + call + "(") == std::string::npos &&
        line.find("<... " + call + " resumed>") == std::string::npos) {
      continue;
    }
    if (line.find("<unfinished ...>") != std::string::npos) continue;
    const size_t equals = line.rfind(" = ");
    results.push_back(equals == std::string::npos ? -1 : std::atoll(line.c_str() + equals + 3));
  }
  return results;
}

// The value that the first call of the given name in a strace log returned.
long long FirstResult(const std::string& log, const std::string& call) {
  const std::vector<long long> results = Results(log, call);
  return results.empty() ? -1 : results[0];
}

// Each failure of a system call on either file, made by strace, ends as the
// program promises: an interrupted call is made again, a short write is
// followed by the rest, and the output is exact; any other failure gives its
// message and status 1, and the output holds exactly what was converted
// before it. Failing to tell what a file is refuses the run before anything
// is written. When two calls fail, the first failure's message is the one.
TEST_P(CliTest, EveryFailingSystemCallOnTheFiles) {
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
  // name's, the same-file check's, then the one before it is emptied.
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
      {{"%fstat:error=EIO:when=2"}, kOutput, 1, kCannotOpenOutput, kOldContent},
      {{"%fstat:error=EIO:when=3"}, kOutput, 1, kCannotOpenOutput, kOldContent},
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
TEST_F(FolderTest, UnhexconvTellsTheFirstFailure) {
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

// The programs write on a second thread while they read and convert the next
// block, and a write may fail while the reader meets a failure of its own
// further on. The stream's order decides: a failed write of a block is told
// over a read error after it, and the output holds what a run of one thread
// leaves. strace delays the write so that the reader runs ahead (it counts
// each thread's calls apart for when=). Nothing is read once the failure is
// known: with the next read held back until the write has failed, no read
// follows it. Where a program keeps to one thread (on one CPU; hexconv into
// a file), all holds the same.
TEST_P(CliTest, FailedWriteIsToldOverWhatTheReaderMeetsAfterIt) {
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
TEST_F(FolderTest, UnhexconvTellsAFailedWriteOverALaterFlaw) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const Bytes bytes = RandomBytes(2 << 20, 10);
  std::string text = Reference(bytes);  // about 4 MiB: the flaw is in the second 1 MiB read
  const size_t flaw_at = (3 << 19) + 5;
  text[flaw_at] = 'x';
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
TEST_P(CliTest, ThreadThatCannotStartAndSmallInputsKeepToOneThread) {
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
TEST_P(CliTest, PipeWithoutAReaderEndsTheRunBySigpipe) {
  if (kWindowsBin || !fs::exists("/dev/stdout")) GTEST_SKIP() << "Linux signals and device names";
  WriteFile(Path("in.bin"), SampleOf(RandomBytes((2 << 20) + 7, 11)).in);
  RunOptions options;
  options.no_reader = true;
  const Result r = Run({Path("in.bin"), "/dev/stdout"}, options);
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(r.err, "");
}

// The output's name re-pointed at the input while the program opens it: the
// check is on the file actually opened, so the input survives. strace holds
// the open for a few seconds, long enough to move the link in between.
TEST_P(CliTest, OutputNameRepointedAtTheInputDuringItsOpen) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  WriteFile(Path("in.bin"), "precious");
  WriteFile(Path("other.hex"), "other");
  fs::create_symlink(Path("other.hex"), Path("out.hex"));
  const std::string log = Path("strace.log");
  WriteFile(log, "");
  std::thread repoint([&] {
    const std::string entered = "openat(AT_FDCWD, \"" + Path("out.hex") + "\"";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (ReadFile(log).find(entered) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fs::create_symlink(Path("in.bin"), Path("new-link"));
    fs::rename(Path("new-link"), Path("out.hex"));
  });
  RunOptions options;
  options.tracer = Strace(log, {Path("out.hex")}, {"openat:delay_enter=3000000"});
  const Result r = Run({Path("in.bin"), Path("out.hex")}, options);
  repoint.join();
  ASSERT_EQ(fs::read_symlink(Path("out.hex")), Path("in.bin")) << "not re-pointed in time";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Input and output are the same file " + Path("out.hex")));
  EXPECT_EQ(ReadFile(Path("in.bin")), "precious");
  EXPECT_EQ(ReadFile(Path("other.hex")), "other");
  EXPECT_EQ(r.err, "");
}

// A new output and an empty one are never truncated: on ext4 that would force
// their data to disk at close, 2.5 times as slow. A 1 MiB conversion touches
// few fresh pages: its buffers share one huge page where the system has them.
TEST_P(CliTest, NoTruncationOfAnEmptyOutputAndFewPageFaults) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const Sample sample = SampleOf(RandomBytes(1 << 20, 7));
  WriteFile(Path("in.bin"), sample.in);
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "an empty output" : "a new output");
    fs::remove(Path("out.hex"));
    if (exists) WriteFile(Path("out.hex"), "");
    RunOptions options;
    options.tracer = {"strace", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", Path("strace.log"),
                      "-e", "trace=ftruncate"};
    const Result r = Run({Path("in.bin"), Path("out.hex")}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(Path("strace.log")).find("ftruncate("), std::string::npos)
        << ReadFile(Path("strace.log"));
    EXPECT_TRUE(SameText(ReadFile(Path("out.hex")), sample.out));
  }
#ifdef HEXCONV_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory makes page faults of their own";
#endif
  const std::string huge = ReadFile("/sys/kernel/mm/transparent_hugepage/enabled");
  if (huge.find("[never]") != std::string::npos || huge.empty()) {
    GTEST_SKIP() << "this system gives no huge pages";
  }
  fs::remove(Path("out.hex"));
  const Result r = Run({Path("in.bin"), Path("out.hex")});
  EXPECT_EQ(r.status, 0);
  // Every 4 KiB page of the buffers touched one by one would be about 500.
  EXPECT_LT(r.page_faults, 250) << "minor page faults";
}

// A new output is made with the permissions that umask leaves of 0666, as
// with any tool that creates a file.
TEST_P(CliTest, NewOutputTakesItsModeFromTheUmask) {
  if (kWindowsBin) GTEST_SKIP() << "Windows files have no such mode";
  WriteFile(Path("in.bin"), SampleOf({1, 2, 3}).in);
  RunOptions options;
  options.umask = 002;
  const Result r = Run({Path("in.bin"), Path("out.hex")}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fs::status(Path("out.hex")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write | fs::perms::others_read);
}

// A write into a full pipe that the program is stopped and continued in comes
// back short; the program goes on with the rest, neither giving up nor
// sending again what went through.
TEST_P(CliTest, ShortWritesIntoAPipeAreFollowedByTheRest) {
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

// After a run the output is dated like a replaced file, even when an empty
// input left an empty output as it was: make must see it as new.
TEST_P(CliTest, OutputIsDatedByTheRun) {
  for (const char* old_content : {"", "old content"}) {
    SCOPED_TRACE(old_content);
    WriteFile(Path("in.bin"), "");
    WriteFile(Path("out.hex"), old_content);
    const timespec times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, Path("out.hex").c_str(), times, 0), 0);
    const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
    const Result r = Run({Path("in.bin"), Path("out.hex")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(Path("out.hex")), "");
    EXPECT_GT(fs::last_write_time(Path("out.hex")), before);
  }
}

// A failure is told by the status even when nobody reads the message: the
// message meeting a closed pipe does not end the program by SIGPIPE.
TEST_P(CliTest, FailureIsStatusOneWhenNobodyReadsTheMessage) {
  RunOptions options;
  options.no_reader = true;
  EXPECT_EQ(Run({Path("missing.bin"), Path("out.hex")}, options).status, 1);
  EXPECT_EQ(Run({}, options).status, 2);
}

// Standard output may be the input itself, appended to (>>) or written over
// from its start (1<>): a refused run then writes nothing there, its message
// included, and its status alone tells. Standard output anywhere else gets the
// message as ever.
TEST_P(CliTest, NoMessageIsWrittenIntoTheInput) {
  if (kWindowsBin) {
    GTEST_SKIP() << "Wine's standard output tells no file (GetFileInformationByHandle fails on "
                    "it): the message is printed there as ever";
  }
  const std::string in = SampleOf(RandomBytes(100, 4)).in;
  fs::create_symlink(Path("in"), Path("link"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string text;  // the input's content; the sample's when empty
    int status;
    std::string message;  // as printed where standard output is another file
  };
  std::vector<Case> cases = {
      {"the same file", {Path("in"), Path("in")}, "", 1,
       "Input and output are the same file " + Path("in")},
      {"standard output as the output", {Path("in"), "/dev/stdout"}, "", 1, ""},
      {"a missing folder", {Path("in"), Path("none/out")}, "", 1,
       CannotOpenOutput() + Path("none/out")},
      {"the input through a link", {Path("link"), Path("none/out")}, "", 1,
       CannotOpenOutput() + Path("none/out")},
      {"a write error", {Path("in"), "/dev/full"}, "", 1, "Cannot write output file /dev/full"},
      {"one name only", {Path("in")}, "", 2,
       "Usage: " + *GetParam().bin + " <input file> <output file>"},
  };
  if (GetParam().decode) {
    cases.push_back({"a flaw", {Path("in"), Path("out")}, "4142\n4", 1,
                     "Not hex text at line 2, column 2 of " + Path("in")});
  }
  for (const Case& c : cases) {
    const std::string text = c.text.empty() ? in : c.text;
    for (const int flags : {O_WRONLY | O_APPEND, O_RDWR}) {
      SCOPED_TRACE(std::string(c.what) + (flags == O_RDWR ? ", 1<>" : ", >>"));
      WriteFile(Path("in"), text);
      RunOptions options;
      options.stdout_file = Path("in");
      options.stdout_flags = flags;
      const Result r = Run(c.args, options);
      EXPECT_EQ(r.status, c.status);
      EXPECT_TRUE(SameText(ReadFile(Path("in")), text));
      EXPECT_EQ(r.err, "");

      if (c.message.empty()) continue;  // a log would be the output itself
      WriteFile(Path("log"), "");
      options.stdout_file = Path("log");
      EXPECT_EQ(Run(c.args, options).status, c.status);
      EXPECT_EQ(ReadFile(Path("log")), Line(c.message));
    }
  }
  // A FIFO named as the input, which standard output writes into: what a
  // message would put there, the test, holding the FIFO open, would read.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const int held = open(Path("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  for (const std::string& output : {Path("fifo"), Path("none/out")}) {
    SCOPED_TRACE("a FIFO, output " + output);
    RunOptions options;
    options.stdout_file = Path("fifo");
    options.stdout_flags = O_WRONLY;
    EXPECT_EQ(Run({Path("fifo"), output}, options).status, 1);
    char message[256];
    EXPECT_EQ(read(held, message, sizeof message), -1);
  }
  close(held);
  // Where standard output cannot be told (its fstat fails: the 4th call of
  // the kind on the input's name or on a descriptor of it, after the FIFO
  // check, the open input's and the input's name's own), the message is
  // printed as ever.
  if (!NoFaultInjection().empty() || kFstatCountedApart) return;
  WriteFile(Path("in"), in);
  RunOptions options;
  options.stdout_file = Path("in");
  options.tracer = Strace(Path("strace.log"), {Path("in")}, {"%fstat:error=EIO:when=4"});
  const Result r = Run({Path("in"), Path("none/out")}, options);
  EXPECT_NE(ReadFile(Path("strace.log")).find("newfstatat(1, "), std::string::npos);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(SameText(ReadFile(Path("in")), in + Line(CannotOpenOutput() + Path("none/out"))));
}

// One FIFO named twice would wait forever for a writer at its other end.
TEST_P(CliTest, OneFifoAsBothFilesIsRefused) {
  if (kWindowsBin) GTEST_SKIP() << "a Windows program opens no FIFO by a Linux name";
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  fs::create_symlink(Path("pipe"), Path("link"));
  RunOptions options;
  options.time_limit = std::chrono::seconds(30);  // what waiting forever would be
  const Result r = Run({Path("pipe"), Path("link")}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Input and output are the same file " + Path("link")));
  EXPECT_EQ(r.err, "");
}

// One disk under two names: writing the text over it would destroy it. An
// image on a loop device stands for the disk, where this test may make one.
TEST_P(CliTest, OneDiskAsBothFilesIsRefused) {
  if (kWindowsBin) GTEST_SKIP() << "Linux block devices";
  if (geteuid() != 0) GTEST_SKIP() << "making a loop device needs root";
  const std::string image = Path("disk.img");
  WriteFile(image, AsString(RandomBytes(65536, 8)));
  const std::string before = ReadFile(image);
  FILE* losetup = popen(("losetup --find --show " + image + " 2>/dev/null").c_str(), "r");
  char device[256] = "";
  if (losetup == nullptr || std::fgets(device, sizeof device, losetup) == nullptr) {
    if (losetup != nullptr) pclose(losetup);
    GTEST_SKIP() << "no loop device can be made here";
  }
  pclose(losetup);
  const std::string name = std::string(device).substr(0, std::strcspn(device, "\n"));
  // A second name of the same device, as udev makes them.
  fs::create_symlink(name, Path("disk-link"));
  const Result r = Run({name, Path("disk-link")});
  // Standard output on the disk that is the input: no message goes there.
  RunOptions options;
  options.stdout_file = Path("disk-link");
  options.stdout_flags = O_RDWR;
  const Result quiet = Run({name, Path("none/out")}, options);
  EXPECT_EQ(std::system(("losetup -d " + name).c_str()), 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Input and output are the same file " + Path("disk-link")));
  EXPECT_EQ(quiet.status, 1);
  EXPECT_TRUE(SameText(ReadFile(image), before));
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace hexconv
