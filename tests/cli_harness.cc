// The harness of the command-line tests: running a program, files, texts,
// strace and named pipes (the contracts are in cli_harness.h).
#include "cli_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>

namespace hexconv {

const char* EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

const std::string kBin = EnvOr("HEXCONV_BIN", HEXCONV_BUILT_BIN);
const std::string kRunner = EnvOr("HEXCONV_RUNNER", "");
const bool kWindowsBin = kBin.size() > 4 && kBin.compare(kBin.size() - 4, 4, ".exe") == 0;
const std::string kUnBin =
    (fs::path(kBin).parent_path() / (kWindowsBin ? "unhexconv.exe" : "unhexconv")).string();
const bool kQemuRunner =
    kRunner.rfind("qemu-", 0) == 0 || kRunner.find("/qemu-") != std::string::npos;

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

std::string Line(const std::string& text) { return text + (kWindowsBin ? "\r\n" : "\n"); }

namespace {

// The process groups of the runs under way, kept by a process of their own
// that outlives the test process by a moment: however the test process ends
// (killed by a time limit's SIGKILL too), the pipe to the keeper meets its
// end, and the keeper kills every group still listed, with whatever its
// program started (the program behind a tracer that died, Wine's helpers).
// The keeper is a group of its own that ignores the signals a terminal or a
// time limit sends, holds no file of the test's, and calls only what is safe
// after a fork in a process with threads.
class GroupKeeper {
 public:
  void Add(pid_t group) { Tell(1, group); }
  void Remove(pid_t group) { Tell(0, group); }

 private:
  void Tell(int32_t add, pid_t group) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != getpid()) Start();  // first use, or a copy of the test made by fork
    const int32_t record[2] = {add, static_cast<int32_t>(group)};
    if (to_keeper_ >= 0) (void)!write(to_keeper_, record, sizeof record);  // atomic: < PIPE_BUF
  }

  void Start() {
    if (to_keeper_ >= 0) close(to_keeper_);  // the keeper of the process this one was forked from
    to_keeper_ = -1;
    owner_ = getpid();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t keeper = fork();
    if (keeper == 0) Keep(ends[0]);
    close(ends[0]);
    if (keeper < 0) {
      close(ends[1]);
      return;
    }
    to_keeper_ = ends[1];
  }

  [[noreturn]] static void Keep(int from_test) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) {
      sigaction(signal, &ignore, nullptr);
    }
    setpgid(0, 0);
    dup2(from_test, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
    {
      rlimit files = {};
      getrlimit(RLIMIT_NOFILE, &files);
      for (rlim_t fd = 3; fd < files.rlim_cur && fd < 65536; ++fd) close(static_cast<int>(fd));
    }
    pid_t live[256];
    size_t count = 0;
    for (;;) {
      int32_t record[2];
      const ssize_t n = read(0, record, sizeof record);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(sizeof record)) break;  // the test process has ended
      if (record[0] != 0) {
        if (count < 256) live[count++] = record[1];
        continue;
      }
      for (size_t i = 0; i < count; ++i) {
        if (live[i] == record[1]) {
          live[i] = live[--count];
          break;
        }
      }
    }
    for (size_t i = 0; i < count; ++i) kill(-live[i], SIGKILL);
    _exit(0);
  }

  std::mutex mutex_;
  pid_t owner_ = -1;  // the process whose keeper to_keeper_ leads to
  int to_keeper_ = -1;
};

GroupKeeper& Keeper() {
  static GroupKeeper* const keeper = new GroupKeeper;  // never destroyed: a run may end late
  return *keeper;
}

}  // namespace

Result RunProgram(const std::string& bin, const std::vector<std::string>& args,
                  const RunOptions& options) {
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
  // Above every number the program is to get them at, where the child
  // first moves them, so that none is put in place over another.
  int above = 3;
  for (const auto& [number, fd] : options.descriptors) above = std::max(above, number + 1);
  if (options.descriptors.size() > kMostDescriptors) {
    ADD_FAILURE() << "more than " << kMostDescriptors << " descriptors to give";
    return {};
  }
  const pid_t test_process = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    return {};
  }
  if (pid == 0) {
    // A process group of its own, which a run past its time limit is killed
    // with: a program behind a tracer would outlive a tracer killed alone.
    setpgid(0, 0);
#ifdef __linux__
    // It dies with the thread that started it, which waits for it, even
    // when the test process is killed; should that have happened before this
    // call, the child has a new parent already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test_process) _exit(126);
#endif
    if (options.cpu >= 0) {
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      CPU_SET(options.cpu, &cpus);
      if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(126);
    }
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (options.in == nullptr) close(0);
    if (options.stdin_fd >= 0 && dup2(options.stdin_fd, 0) != 0) _exit(126);
    if (options.stdout_fd >= 0 && dup2(options.stdout_fd, 1) != 1) _exit(126);
    if (!options.stdout_file.empty()) {
      const int fd = open(options.stdout_file.c_str(), options.stdout_flags);
      if (fd < 0 || dup2(fd, 1) != 1) _exit(126);
      close(fd);
    }
    // Copies first, close-on-exec, then each put at its number (dup2 makes
    // it one the program inherits), as a shell does.
    int copies[kMostDescriptors];
    for (size_t i = 0; i < options.descriptors.size(); ++i) {
      const int fd = options.descriptors[i].second;
      copies[i] = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, above);
      if (fd >= 0 && copies[i] < 0) _exit(126);
    }
    for (size_t i = 0; i < options.descriptors.size(); ++i) {
      const int number = options.descriptors[i].first;
      if (copies[i] < 0) {
        close(number);
      } else if (dup2(copies[i], number) != number) {
        _exit(126);
      }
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
  setpgid(pid, pid);  // should the child not have made its group yet
  Keeper().Add(pid);
  close(in[0]);
  close(out[1]);
  close(err[1]);

  Result result;
  const bool stdin_written = stdin_done == stdin_data.size();
  if (stdin_written) close(in[1]);
  // Standard input is fed as the pipe takes it, never waiting on it: the
  // program may be waiting for its output to be read, which this thread does.
  if (!stdin_written) fcntl(in[1], F_SETFL, O_NONBLOCK);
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
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);  // should it not have made its group yet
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
      const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
      if ((n <= 0 && !full) || stdin_done == stdin_data.size()) {
        close(in[1]);
        fds[2].fd = -1;
      }
    }
  }
  Keeper().Remove(pid);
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
  // read(2), not a stream: a stream throws where a read fails, as one of
  // /proc/PID/ does (ESRCH) once the process has ended.
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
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

void FolderTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "hexconv-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void FolderTest::TearDown() { fs::remove_all(dir_); }

std::vector<std::string> FolderTest::Listing() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

Result CliTest::Run(const std::vector<std::string>& args, const RunOptions& options) const {
  return RunProgram(*GetParam().bin, args, options);
}

Sample CliTest::SampleOf(const Bytes& bytes) const {
  return GetParam().decode ? Sample{Reference(bytes), AsString(bytes)}
                           : Sample{AsString(bytes), Reference(bytes)};
}

std::string CliTest::CannotOpenOutput() const {
  return GetParam().decode ? "Cannot open output file " : "Cannot open ouput file ";
}

const Program kPrograms[2] = {{"hexconv", &kBin, false}, {"unhexconv", &kUnBin, true}};

std::string ProgramName(const testing::TestParamInfo<Program>& info) {
  return std::string(info.param.name);
}

std::string NoFaultInjection() {
  if (!kRunner.empty()) return "strace cannot reach into the programs under " + kRunner;
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    return "strace is missing or may not trace here";
  }
  return "";
}

// Each call that a 32-bit x86 program makes under another name, and that name.
const std::pair<std::string_view, std::string_view> kSpelledApart[] = {
    {"fcntl", "fcntl64"}, {"ftruncate", "ftruncate64"}, {"lseek", "_llseek"},
    {"mmap", "mmap2"},    {"newfstatat", "statx"},
};

std::string Calls(const std::string& set) {
  std::string calls;
  std::istringstream names(set);
  for (std::string name; std::getline(names, name, ',');) {
    calls += (calls.empty() ? "" : ",") + name;
    for (const auto& [call, spelling] : kSpelledApart) {
      if (name == call) calls += "," + std::string(spelling);
    }
  }
  return calls;
}

size_t FindCall(const std::string& log, const std::string& call, size_t from) {
  size_t found = log.find(call, from);
  const size_t name_end = call.find('(');
  for (const auto& [name, spelling] : kSpelledApart) {
    if (call.compare(0, name_end, name) != 0 || name.size() != name_end) continue;
    found = std::min(found, log.find(std::string(spelling) + call.substr(name_end), from));
  }
  return found;
}

std::vector<std::string> Strace(const std::string& log, const std::vector<std::string>& paths,
                                const std::vector<std::string>& injections) {
  std::vector<std::string> words = {"strace", "-f", "--quiet=attach,path-resolution", "-E",
                                    "ASAN_OPTIONS=detect_leaks=0", "-o", log};
  for (const std::string& path : paths) words.insert(words.end(), {"-P", path});
  std::string calls;
  for (const std::string& injection : injections) {
    calls += (calls.empty() ? "" : ",") + injection.substr(0, injection.find(':'));
  }
  words.insert(words.end(), {"-e", "trace=" + Calls(calls)});
  for (const std::string& injection : injections) {
    const size_t how = injection.find(':');
    words.insert(words.end(),
                 {"-e", "inject=" + Calls(injection.substr(0, how)) + injection.substr(how)});
  }
  return words;
}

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

long long FirstResult(const std::string& log, const std::string& call) {
  const std::vector<long long> results = Results(log, call);
  return results.empty() ? -1 : results[0];
}

std::set<long> Callers(const std::string& log, const std::string& call) {
  std::set<long> ids;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" " + call) != std::string::npos) ids.insert(std::atol(line.c_str()));
  }
  return ids;
}

PipeReader::PipeReader(std::string fifo) : fifo_(std::move(fifo)) {
  thread_ = std::thread([this] {
    const int fd = open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the writer
    std::vector<char> buffer(1 << 20);
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer.data(), buffer.size())) > 0;) {
      size_ += static_cast<uint64_t>(got);
      if (got >= 1000) {  // only the final 1000 bytes are kept
        last_.assign(buffer.data() + got - 1000, 1000);
      } else {
        last_.append(buffer.data(), static_cast<size_t>(got));
        if (last_.size() > 8192) last_.erase(0, last_.size() - 1000);
      }
    }
    if (fd >= 0) close(fd);
  });
}

void PipeReader::Join() {
  const int unblock = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (unblock >= 0) close(unblock);
  thread_.join();
}

PipeWriter::PipeWriter(const std::string& fifo, std::function<void(int)> produce) {
  std::signal(SIGPIPE, SIG_IGN);
  hold_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // a reader is there: no wait
  thread_ = std::thread([fd, produce] {
    if (fd < 0) return;
    produce(fd);
    close(fd);
  });
}

void PipeWriter::Release() {
  if (hold_ >= 0) close(hold_);
  hold_ = -1;
}

void PipeWriter::Join() {
  Release();
  thread_.join();
}

std::string NoPipeOf(size_t size) {
#ifdef F_SETPIPE_SZ
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
  const int got = fcntl(ends[0], F_SETPIPE_SZ, static_cast<int>(size));
  const int error = errno;
  close(ends[0]);
  close(ends[1]);
  if (got >= 0 && static_cast<size_t>(got) >= size) return "";
  return "the system gives this user no pipe of " + std::to_string(size) +
         " bytes now (its pipe quota spent?): " + std::strerror(error);
#else
  return "no F_SETPIPE_SZ here, to make a pipe of " + std::to_string(size) + " bytes";
#endif
}

bool WriteAllTo(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

LoopDevice::LoopDevice(const std::string& image) {
  FILE* losetup = popen(("losetup --find --show " + image + " 2>/dev/null").c_str(), "r");
  if (losetup == nullptr) return;
  char device[256] = "";
  if (std::fgets(device, sizeof device, losetup) != nullptr) {
    name_ = std::string(device).substr(0, std::strcspn(device, "\n"));
  }
  pclose(losetup);
}

bool LoopDevice::Detach() {
  if (name_.empty()) return true;
  const bool detached = std::system(("losetup -d " + name_).c_str()) == 0;
  name_.clear();
  return detached;
}

}  // namespace hexconv
