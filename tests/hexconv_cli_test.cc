// Runs the built hexconv on files in a fresh temporary folder and checks, in
// this order, the exit status, standard output, the files, and that standard
// error stayed empty. HEXCONV_BIN overrides the binary; HEXCONV_RUNNER is put
// in front of it (words split at spaces), e.g. an emulator.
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
// A Linux binary for another CPU, run by a qemu user-mode emulator: a Linux
// process like any other, but for the argument vector the emulator builds.
const bool kQemuRunner =
    kRunner.rfind("qemu-", 0) == 0 || kRunner.find("/qemu-") != std::string::npos;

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
};

struct RunOptions {
  const std::string* in = nullptr;  // standard input; none (closed) when null
  bool no_program_name = false;     // start with no program name
  std::string cwd;                  // the folder it starts in; the test's own when empty
  std::vector<std::string> tracer;  // a command put before everything, such as strace
  rlim_t address_space = 0;         // RLIMIT_AS in bytes, when not 0
  rlim_t file_size = 0;             // RLIMIT_FSIZE in bytes, SIGXFSZ ignored, when not 0
};

// Runs hexconv with the given arguments after the program name.
Result RunHexconv(const std::vector<std::string>& args, const RunOptions& options = {}) {
  std::vector<std::string> words = options.tracer;
  std::istringstream runner(kRunner);
  for (std::string word; runner >> word;) words.push_back(word);
  // qemu takes the program name it passes on from -0; Linux (since 5.18)
  // turns an empty argument vector into one empty name, which this matches.
  if (options.no_program_name && kQemuRunner) words.insert(words.begin() + 1, {"-0", ""});
  words.push_back(kBin);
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
#ifdef F_SETPIPE_SZ
  fcntl(out[0], F_SETPIPE_SZ, 1 << 20);  // fewer, larger reads of a long output
#endif
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (options.in == nullptr) close(0);
    std::signal(SIGPIPE, SIG_DFL);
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
  const std::string stdin_data = options.in ? *options.in : "";
  size_t stdin_done = 0;
  if (stdin_data.empty()) close(in[1]);
  std::vector<char> buffer(1 << 20);
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {-1, POLLOUT, 0}};
  if (!stdin_data.empty()) fds[2].fd = in[1];
  // Reads one pipe; false at its end.
  const auto read_some = [&](int i) {
    const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
    if (n <= 0) return false;
    (i == 0 ? result.out : result.err).append(buffer.data(), static_cast<size_t>(n));
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  int status = 0;
  rusage usage{};
  // Until hexconv ends, not until its pipes do: a process it started (Wine
  // starts services) may hold them open for long after.
  while (wait4(pid, &status, WNOHANG, &usage) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      ADD_FAILURE() << "killed after running for " << kTimeLimit.count() << " minutes";
      break;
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
                              std::min<size_t>(stdin_data.size() - stdin_done, 65536));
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

class HexconvTest : public testing::Test {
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

TEST_F(HexconvTest, ConvertsFilesOfEveryInterestingLength) {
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
    WriteFile(Path("in.bin"), AsString(c.in));
    WriteFile(Path("out.hex"), std::string(10000, 'x'));  // longer than most outputs
    const Result r = RunHexconv({Path("in.bin"), Path("out.hex")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(SameText(ReadFile(Path("out.hex")), Reference(c.in)));
    EXPECT_TRUE(SameText(ReadFile(Path("in.bin")), AsString(c.in)));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(HexconvTest, ExactSizesOfTheLineLayout) {
  for (auto [n, size] : {std::pair{0, 0}, {30, 61}, {31, 63}, {60, 122}}) {
    WriteFile(Path("in.bin"), std::string(static_cast<size_t>(n), 'z'));
    EXPECT_EQ(RunHexconv({Path("in.bin"), Path("out.hex")}).status, 0);
    EXPECT_EQ(fs::file_size(Path("out.hex")), static_cast<uintmax_t>(size)) << n << " bytes";
  }
}

TEST_F(HexconvTest, ArgumentsAfterTheSecondAreIgnored) {
  WriteFile(Path("in.bin"), "abc");
  const Result r = RunHexconv({Path("in.bin"), Path("out.hex"), Path("third"), "--fourth"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(Path("out.hex")), "616263");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in.bin", "out.hex"}));
  EXPECT_EQ(r.err, "");
}

TEST_F(HexconvTest, TooFewNamesPrintUsageAndTouchNothing) {
  WriteFile(Path("in.bin"), "abc");
  const std::string usage = Line("Usage: " + kBin + " <input file> <output file>");
  const std::string usage_end = Line(" <input file> <output file>");
  for (const auto& args : {std::vector<std::string>{}, {Path("in.bin")}, {Path("out.hex")}}) {
    SCOPED_TRACE(args.size());
    const Result r = RunHexconv(args);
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

TEST_F(HexconvTest, NoProgramNameAtAllIsCalledHexconv) {
  if (kWindowsBin) GTEST_SKIP() << "Wine supplies its own argument vector";
  RunOptions options;
  options.no_program_name = true;
  const Result r = RunHexconv({}, options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, Line("Usage: hexconv <input file> <output file>"));
  EXPECT_EQ(r.err, "");
}

TEST_F(HexconvTest, InputThatCannotBeOpenedLeavesTheOutputAlone) {
  fs::create_directory(Path("folder"));
  for (const std::string& input : {Path("missing.bin"), Path("folder")}) {
    SCOPED_TRACE(input);
    WriteFile(Path("out.hex"), "keep me");
    Result r = RunHexconv({input, Path("out.hex")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line("Cannot open input file " + input));
    EXPECT_EQ(ReadFile(Path("out.hex")), "keep me");
    EXPECT_EQ(r.err, "");

    fs::remove(Path("out.hex"));
    r = RunHexconv({input, Path("out.hex")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(Path("out.hex")));
  }
}

TEST_F(HexconvTest, OutputThatCannotBeOpened) {
  WriteFile(Path("in.bin"), "abc");
  fs::create_directory(Path("folder"));
  for (const std::string& output : {Path("no/such/folder/out.hex"), Path("folder")}) {
    SCOPED_TRACE(output);
    const Result r = RunHexconv({Path("in.bin"), output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line("Cannot open ouput file " + output));
    EXPECT_EQ(ReadFile(Path("in.bin")), "abc");
    EXPECT_TRUE(fs::is_directory(Path("folder")));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(HexconvTest, WriteErrorIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  WriteFile(Path("in.bin"), AsString(RandomBytes(100000, 3)));
  const Result r = RunHexconv({Path("in.bin"), "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot write output file /dev/full"));
  EXPECT_EQ(r.err, "");
}

TEST_F(HexconvTest, ReadErrorIsAFailureAndKeepsTheOutput) {
  // Reading its own memory from address 0 fails: a file that opens but cannot be read.
  if (kWindowsBin || !fs::exists("/proc/self/mem")) GTEST_SKIP() << "Linux only";
  const Result r = RunHexconv({"/proc/self/mem", Path("out.hex")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot read input file /proc/self/mem"));
  EXPECT_TRUE(fs::exists(Path("out.hex")));
  EXPECT_EQ(r.err, "");
}

TEST_F(HexconvTest, SameFileUnderAnyNameIsRefusedAndLeftIntact) {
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
    const Result r = RunHexconv({Path("in.bin"), output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line("Input and output are the same file " + output));
    EXPECT_EQ(ReadFile(Path("in.bin")), "precious");
    EXPECT_EQ(r.err, "");
  }
  // Through a link as the input too.
  const Result r = RunHexconv({Path("soft.bin"), Path("hard.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(Path("in.bin")), "precious");
}

TEST_F(HexconvTest, StandardInputToStandardOutputThroughPipes) {
  if (kWindowsBin || !fs::exists("/dev/stdin")) GTEST_SKIP() << "Linux device names";
  const Bytes in = RandomBytes(200000, 4);  // more than a pipe holds
  const std::string data = AsString(in);
  RunOptions options;
  options.in = &data;
  const Result r = RunHexconv({"/dev/stdin", "/dev/stdout"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(SameText(r.out, Reference(in)));
  EXPECT_EQ(r.err, "");
}

// Names outside any one code page: on Windows they reach the program only
// through the wide command line, and the messages give them back as typed.
TEST_F(HexconvTest, AnyFileNameOpensAndIsPrintedAsGiven) {
  const std::string in = Path("données-日本.bin"), out = Path("sortie-Ωμέγα.hex");
  WriteFile(in, "\x01\xFE");
  Result r = RunHexconv({in, out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(out), "01FE");

  const std::string missing = Path("données-日本-無い.bin");
  r = RunHexconv({missing, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot open input file " + missing));
  r = RunHexconv({in, in});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Input and output are the same file " + in));
  EXPECT_EQ(ReadFile(in), "\x01\xFE");
  EXPECT_EQ(r.err, "");
}

TEST_F(HexconvTest, InputPastFourGibibytesStreamsInBoundedMemory) {
  // A sparse file: zeros up to 4 GiB, then a tail that must come out last.
  const uint64_t zeros = (uint64_t{4} << 30) + 13;
  const std::string tail = "\x01\x23\x45\x67\x89\xAB\xCD\xEF";
  {
    const int fd = open(Path("big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(zeros)),
              static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  const uint64_t n = zeros + tail.size();
  // The output goes to a named pipe that a thread here drains, keeping the
  // size and the last bytes. (Wine resolves /dev/stdout in another process.)
  const std::string fifo = Path("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  uint64_t out_size = 0;
  std::string last;  // the final bytes of the output
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);  // waits for the writer
    std::vector<char> buffer(1 << 20);
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer.data(), buffer.size())) > 0;) {
      out_size += static_cast<uint64_t>(got);
      last.append(buffer.data(), static_cast<size_t>(got));
      if (last.size() > 8192) last.erase(0, last.size() - 1000);
    }
    if (fd >= 0) close(fd);
  });
  const Result r = RunHexconv({Path("big.bin"), fifo});
  // Should hexconv never have opened the pipe, this lets the reader go.
  const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) close(unblock);
  reader.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(out_size, 2 * n + n / 30);

  // Rebuild the end of the text from the column at which the tail begins.
  Bytes end_bytes((zeros % 30) + 30, 0);
  end_bytes.insert(end_bytes.end(), tail.begin(), tail.end());
  const std::string expected = Reference(end_bytes);
  ASSERT_GE(last.size(), expected.size());
  EXPECT_EQ(last.substr(last.size() - expected.size()), expected);
  EXPECT_EQ(r.err, "");
#ifndef HEXCONV_SANITIZED
  if (!kWindowsBin) {
    // A child's peak memory as the system reports it includes the test's own
    // memory at the fork, so the big run is measured against an empty one.
    WriteFile(Path("empty.bin"), "");
    const long baseline_kib = RunHexconv({Path("empty.bin"), Path("empty.hex")}).max_rss_kib;
    EXPECT_LT(r.max_rss_kib, baseline_kib + 4 * 1024) << "peak memory in KiB";
  }
#endif
}

// Names that a C runtime could expand or a parser take for an option reach
// the program as typed: none is expanded, read from standard input or taken
// as an option, and no other file is touched.
TEST_F(HexconvTest, NamesReachTheProgramAsTyped) {
  WriteFile(Path("w1.bin"), "one");
  WriteFile(Path("w2.bin"), "two");
  WriteFile(Path("name with spaces.bin"), "sp");
  RunOptions options;
  options.cwd = dir_.string();
  for (const std::string name : {"w*.bin", "w?.bin", "-", "--version", "-o"}) {
    SCOPED_TRACE(name);
    const Result r = RunHexconv({name, "out.hex"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line("Cannot open input file " + name));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"name with spaces.bin", "w1.bin", "w2.bin"}));
    EXPECT_EQ(r.err, "");
  }
  const Result r = RunHexconv({"name with spaces.bin", "out.hex"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(Path("out.hex")), "7370");
  EXPECT_EQ(ReadFile(Path("w1.bin")), "one");
  EXPECT_EQ(ReadFile(Path("w2.bin")), "two");
  EXPECT_EQ(r.err, "");
}

// Past Windows' classic limit of 260 characters, however the name is spelt.
TEST_F(HexconvTest, NamesLongerThanThreeHundredCharacters) {
  const std::string deep =
      std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
  fs::create_directories(Path(deep));
  WriteFile(Path(deep + "/in.bin"), "abc");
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
    const Result r = RunHexconv({in, out}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(fs::path(dir_) / out), "616263");
    EXPECT_EQ(r.err, "");
  }
  const std::string missing = Path(deep + "/missing.bin");
  const Result r = RunHexconv({missing, deep + "/out.hex"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot open input file " + missing));
}

TEST_F(HexconvTest, NotEnoughMemoryTouchesNoFile) {
  if (!kRunner.empty()) GTEST_SKIP() << "an address-space limit would bind " << kRunner;
#ifdef HEXCONV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
#endif
  WriteFile(Path("in.bin"), "abc");
  WriteFile(Path("out.hex"), "keep me");
  // Raise the limit until hexconv starts at all; the first run that gets as
  // far as its own code must be short of the memory for its buffers.
  RunOptions options;
  for (options.address_space = 1 << 20; options.address_space < (rlim_t{256} << 20);
       options.address_space += 256 << 10) {
    const Result r = RunHexconv({Path("in.bin"), Path("out.hex")}, options);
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
  FAIL() << "hexconv never started";
}

// A write that comes back short must be followed by another, here the one
// that fails at the file-size limit.
TEST_F(HexconvTest, ShortWriteThenFailureAtTheFileSizeLimit) {
  const Bytes in = RandomBytes(100000, 5);
  WriteFile(Path("in.bin"), AsString(in));
  RunOptions options;
  options.file_size = 100000;
  const Result r = RunHexconv({Path("in.bin"), Path("out.hex")}, options);
  if (r.status == 128 + SIGXFSZ && !kRunner.empty()) {
    GTEST_SKIP() << kRunner << " (or an emulator under it) does not keep SIGXFSZ ignored";
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Cannot write output file " + Path("out.hex")));
  EXPECT_TRUE(SameText(ReadFile(Path("out.hex")), Reference(in).substr(0, 100000)));
  EXPECT_EQ(r.err, "");
}

TEST_F(HexconvTest, NullDeviceAsBothInputAndOutput) {
  const std::string null = kWindowsBin ? "NUL" : "/dev/null";
  const Result r = RunHexconv({null, null});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Two file systems number their files each from the start: the same inode
// number on both is two files.
TEST_F(HexconvTest, SameInodeNumberOnTwoFileSystemsIsTwoFiles) {
  if (kWindowsBin) GTEST_SKIP() << "the Wine server opens files outside this test's mounts";
  if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  for (const char* name : {"a", "b"}) {
    fs::create_directory(Path(name));
    ASSERT_EQ(mount("tmpfs", Path(name).c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  }
  WriteFile(Path("a/f"), "abc");
  WriteFile(Path("b/f"), "old");
  struct stat a, b;
  ASSERT_EQ(stat(Path("a/f").c_str(), &a), 0);
  ASSERT_EQ(stat(Path("b/f").c_str(), &b), 0);
  const Result r = RunHexconv({Path("a/f"), Path("b/f")});
  const std::string converted = ReadFile(Path("b/f"));
  for (const char* name : {"a", "b"}) umount2(Path(name).c_str(), MNT_DETACH);
  if (a.st_ino != b.st_ino) {
    GTEST_SKIP() << "this kernel numbered the two files apart: " << a.st_ino << ", " << b.st_ino;
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(converted, "616263");
  EXPECT_EQ(r.err, "");
}

// Why strace cannot make system calls fail for hexconv here, or "" when it can.
std::string NoFaultInjection() {
  if (!kRunner.empty()) return "strace cannot reach into hexconv under " + kRunner;
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    return "strace is missing or may not trace here";
  }
  return "";
}

// strace in front of hexconv, logging to log the calls on path. LeakSanitizer
// cannot work under a tracer: the sanitized build's leak check is off there.
std::vector<std::string> Strace(const std::string& log, const std::string& path,
                                const std::string& call, const std::string& inject) {
  return {"strace", "--quiet=path-resolution",
          "-E",     "ASAN_OPTIONS=detect_leaks=0",
          "-o",     log,
          "-P",     path,
          "-e",     "trace=" + call,
          "-e",     "inject=" + call + ":" + inject};
}

// The value that the first call in a strace log returned.
long long FirstResult(const std::string& log) {
  const std::string first = log.substr(0, log.find('\n'));
  const size_t equals = first.rfind(" = ");
  return equals == std::string::npos ? -1 : std::atoll(first.c_str() + equals + 3);
}

// Each failure of a system call on either file, made by strace, ends as the
// program promises: an interrupted call is made again and the output is
// exact; any other failure gives its message and status 1, and the output
// holds exactly what was converted before it.
TEST_F(HexconvTest, EveryFailingSystemCallOnTheFiles) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  enum Kept { kAll, kFirstRead, kFirstWrite, kOldContent };
  struct Fault {
    const char* call;
    const char* inject;  // strace's inject= after the call's name
    bool on_output;      // else on the input
    int status;
    const char* message;  // before the name; none when empty
    Kept kept;            // what the output holds
  };
  const Fault faults[] = {
      {"read", "error=EIO:when=2", false, 1, "Cannot read input file ", kFirstRead},
      {"write", "error=ENOSPC:when=2", true, 1, "Cannot write output file ", kFirstWrite},
      {"close", "error=EIO", true, 1, "Cannot write output file ", kAll},
      {"ftruncate", "error=EIO", true, 1, "Cannot open ouput file ", kOldContent},
      {"openat", "error=EINTR:when=1", false, 0, "", kAll},
      {"openat", "error=EINTR:when=1", true, 0, "", kAll},
      {"read", "error=EINTR:when=2", false, 0, "", kAll},
      {"write", "error=EINTR:when=2", true, 0, "", kAll},
      {"ftruncate", "error=EINTR:when=1", true, 0, "", kAll},
  };
  const Bytes in = RandomBytes((2 << 20) + 7, 6);  // several reads and writes
  const std::string text = Reference(in);
  WriteFile(Path("in.bin"), AsString(in));
  for (const Fault& f : faults) {
    const std::string file = Path(f.on_output ? "out.hex" : "in.bin");
    SCOPED_TRACE(std::string(f.call) + ":" + f.inject + " on " + file);
    WriteFile(Path("out.hex"), "old content");
    RunOptions options;
    options.tracer = Strace(Path("strace.log"), file, f.call, f.inject);
    const Result r = RunHexconv({Path("in.bin"), Path("out.hex")}, options);
    const std::string log = ReadFile(Path("strace.log"));
    EXPECT_NE(log.find("(INJECTED)"), std::string::npos) << log;
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.out, f.message[0] == '\0' ? "" : Line(f.message + file));
    const std::string out = ReadFile(Path("out.hex"));
    switch (f.kept) {
      case kAll:
        EXPECT_TRUE(SameText(out, text));
        break;
      case kFirstRead: {
        const long long n = FirstResult(log);
        ASSERT_GT(n, 0) << log;
        EXPECT_TRUE(SameText(out, Reference(Bytes(in.begin(), in.begin() + n))));
        break;
      }
      case kFirstWrite: {
        const long long n = FirstResult(log);
        ASSERT_GT(n, 0) << log;
        EXPECT_TRUE(SameText(out, text.substr(0, static_cast<size_t>(n))));
        break;
      }
      case kOldContent:
        EXPECT_EQ(out, "old content");
        break;
    }
    EXPECT_EQ(ReadFile(Path("in.bin")).size(), in.size());
    EXPECT_EQ(r.err, "");
  }
}

// The output's name re-pointed at the input while hexconv opens it: the check
// is on the file actually opened, so the input survives. strace holds the
// open for a few seconds, long enough to move the link in between.
TEST_F(HexconvTest, OutputNameRepointedAtTheInputDuringItsOpen) {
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
  options.tracer = Strace(log, Path("out.hex"), "openat", "delay_enter=3000000");
  const Result r = RunHexconv({Path("in.bin"), Path("out.hex")}, options);
  repoint.join();
  ASSERT_EQ(fs::read_symlink(Path("out.hex")), Path("in.bin")) << "not re-pointed in time";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Line("Input and output are the same file " + Path("out.hex")));
  EXPECT_EQ(ReadFile(Path("in.bin")), "precious");
  EXPECT_EQ(ReadFile(Path("other.hex")), "other");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace hexconv
