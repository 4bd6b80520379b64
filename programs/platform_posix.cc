#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform.h"

namespace hexconv {
namespace {

// Large reads and writes are cut to this, which every POSIX system accepts.
constexpr size_t kMaxIo = size_t{1} << 30;

#ifdef MADV_HUGEPAGE
constexpr size_t kHugePage = size_t{2} << 20;

// What a block of size bytes maps: whole huge pages, so that it starts on one.
constexpr size_t MappedSize(size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }
#endif

char* MapMemory(size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(block);
}

// Every descriptor the program makes is numbered 3 or above: a standard
// descriptor that the shell left closed (>&-) stays closed. Were it to take
// the program's next file, the stream's own name (/dev/stdout) would reach
// that file, and a message for standard output would be written into it: a
// run reading /dev/stdin into /dev/stdout read back what it wrote, forever,
// and unhexconv put its flaw's message into its own output. The other way,
// /dev/null opened on each closed one at start, would let /dev/stdout reach
// that /dev/null, and a run with no standard output would report success
// with its text thrown away; a closed one left closed fails every name of it
// as the system fails it, with the message of a file that cannot be opened.
int AboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

// What a pipe is raised to at most: the largest block either program moves
// at once (unhexconv reads 1 MiB, hexconv writes 976 KiB, 999,424 bytes). A
// 64 KiB pipe takes such a block in 16 turns of writer and reader, a 1 MiB
// pipe in one; 256 KiB measured slower (bench/README.md). More would only
// spend the user's pipe quota (pipe-user-pages-soft), past which every new
// pipe of the user's is born small, where a system allows larger pipes.
constexpr long kPipeCapacity = long{1} << 20;

// Raises a pipe's capacity to kPipeCapacity, or to the most an unprivileged
// process may ask for (/proc/sys/fs/pipe-max-size) where that is less. A pipe
// already that large or larger is left as it is, and so is one the system will
// not enlarge (the user's pipe quota spent, no such call, no /proc): the run
// goes on with it. The limit is read only from a regular file, opened so that
// it cannot block: anything else in its place (a FIFO bound over it, say) is
// taken as no limit to read, and the pipe is left as it is.
// A pipe whose other end raises it between the two calls may still be set
// back to this size: the system has no call that raises without lowering.
void EnlargePipe(int fd) {
#ifdef F_SETPIPE_SZ
  static const int most = [] {
    const int proc = AboveStandard(
        open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (proc < 0) return 0;
    struct stat st;
    char text[24] = {};
    ssize_t n = -1;
    if (fstat(proc, &st) == 0 && S_ISREG(st.st_mode)) {
      do {
        n = read(proc, text, sizeof text - 1);
      } while (n < 0 && errno == EINTR);
    }
    close(proc);
    const long value = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    return static_cast<int>(std::clamp(value, 0L, kPipeCapacity));
  }();
  if (most == 0) return;
  const int now = fcntl(fd, F_GETPIPE_SZ);
  if (now >= 0 && now < most) fcntl(fd, F_SETPIPE_SZ, most);
#else
  (void)fd;
#endif
}

// Whether a call that failed with errno may be made again: one cut by a
// signal, and one on a descriptor that its owner made non-blocking (standard
// input or output shares the shell's open file, and its O_NONBLOCK, with
// this process) once the descriptor is ready for events.
bool Retry(int fd, short events) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd ready = {fd, events, 0};
  int n;
  do {
    n = poll(&ready, 1, -1);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

int OpenRetrying(const char* name, int flags) {
  int fd;
  do {
    fd = open(name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return AboveStandard(fd);
}

// The descriptor whose own link the name is, /proc/<this process>/fd/<N>,
// reached through any symbolic links (/dev/stdin, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, /proc/thread-self/fd/N), rather than the name of what N is
// open on; -1 for any other name.
int DescriptorNamed(const char* name) {
#ifdef __linux__
  const std::string process = "/proc/" + std::to_string(getpid()) + "/";
  std::string path = name;
  for (int links = 0; links < 40; ++links) {
    // The folder's real path, and the last part as it is: the link itself.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return -1;
    std::string full = real;
    std::free(real);
    if (full.back() != '/') full += '/';
    full += slash == std::string::npos ? path : path.substr(slash + 1);
    // /proc/PID/fd/N, or a thread's /proc/PID/task/TID/fd/N
    if (full.compare(0, process.size(), process) == 0) {
      std::string rest = full.substr(process.size());
      if (rest.compare(0, 5, "task/") == 0) {
        const size_t tid_end = rest.find_first_not_of("0123456789", 5);
        rest = tid_end > 5 && tid_end != std::string::npos && rest[tid_end] == '/'
                   ? rest.substr(tid_end + 1)
                   : std::string();
      }
      // as the system spells N: decimal digits, no leading zero
      if (rest.size() > 3 && rest.size() < 3 + 10 && rest.compare(0, 3, "fd/") == 0 &&
          rest.find_first_not_of("0123456789", 3) == std::string::npos &&
          (rest[3] != '0' || rest.size() == 4)) {
        const long n = std::strtol(rest.c_str() + 3, nullptr, 10);
        if (n <= INT_MAX) return static_cast<int>(n);
      }
    }
    char target[4096];
    const ssize_t n = readlink(full.c_str(), target, sizeof target - 1);
    if (n <= 0) return -1;
    target[n] = '\0';
    path = target[0] == '/' ? std::string(target) : full.substr(0, full.rfind('/') + 1) + target;
  }
#else
  (void)name;
#endif
  return -1;
}

// What to do with a name that reaches a descriptor: open the name as any
// other, or refuse it as a file that cannot be opened.
constexpr int kOpenTheName = -1;
constexpr int kRefuse = -2;

// A descriptor of the program's own on the open file behind descriptor fd,
// which the shell set up: one the program was started with, open for the
// access wanted (O_RDONLY or O_WRONLY). A descriptor that is the program's
// own is refused: every one it makes is close-on-exec, and exec closed every
// such one the program was started with (with no descriptor 3 from the
// shell, /dev/fd/3 may be the program's own input, /dev/stdin's pipe, which
// the output must not write into). Where fd is closed, or open the wrong way
// (1<file, 0>>file), the name is opened as any other.
int Share(int fd, int access) {
  const int descriptor_flags = fcntl(fd, F_GETFD);
  if (descriptor_flags < 0) return kOpenTheName;
  if ((descriptor_flags & FD_CLOEXEC) != 0) return kRefuse;
  const int mode = fcntl(fd, F_GETFL);
  if (mode < 0 || ((mode & O_ACCMODE) != access && (mode & O_ACCMODE) != O_RDWR)) {
    return kOpenTheName;
  }
  const int shared = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  return shared >= 0 ? shared : kRefuse;
}

// Whether named, a name's stat, is the very file, pipe, socket or device that
// fd is open on, as the same-file check compares files (a device by the
// device it names).
bool SameAs(const struct stat& named, int fd) {
  struct stat opened;
  if (fstat(fd, &opened) != 0 || (named.st_mode & S_IFMT) != (opened.st_mode & S_IFMT)) {
    return false;
  }
  return S_ISCHR(named.st_mode) || S_ISBLK(named.st_mode)
             ? named.st_rdev == opened.st_rdev
             : named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// The shell's own open file, when the name is a descriptor's own link (any
// descriptor) or, for the output, the name of what a standard descriptor is
// open on: opened again, it would be a new open file, with the shell's offset
// and append lost, and a socket cannot be opened by name at all. Otherwise
// kOpenTheName or kRefuse, as Share says. A file's own name counts only for
// the output, and only at the standard descriptors: on the input side it is
// read from its start, as every tool reads it, even where standard input is
// that file (while read -r f; do hexconv "$f" ...; done < list, with list
// among them, would otherwise take the rest of the loop's list), and a
// descriptor inherited from elsewhere does not change what a plain name does.
int Shared(const char* name, int access) {
  const int named = DescriptorNamed(name);
  if (named >= 0) return Share(named, access);
  struct stat st;
  if (access != O_WRONLY || stat(name, &st) != 0) return kOpenTheName;
  // By the file alone, a descriptor that cannot be shared is passed over:
  // the name is opened as any other.
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    const int shared = SameAs(st, fd) ? Share(fd, access) : kOpenTheName;
    if (shared >= 0) return shared;
  }
  return kOpenTheName;
}

}  // namespace

File OpenInput(const char* name) {
  int fd = Shared(name, O_RDONLY);
  if (fd == kRefuse) return kNoFile;
  if (fd == kOpenTheName) fd = OpenRetrying(name, O_RDONLY);
  if (fd < 0) return kNoFile;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return kNoFile;
  }
  if (S_ISFIFO(st.st_mode)) EnlargePipe(fd);
  return fd;
}

File OpenOutput(const char* name, bool* inherited) {
  const int fd = Shared(name, O_WRONLY);
  *inherited = fd >= 0;
  if (fd == kRefuse) return kNoFile;
  return fd >= 0 ? fd : OpenRetrying(name, O_WRONLY | O_CREAT);
}

bool NamesOneFifo(const char* input, const char* output) {
  struct stat in, out;
  return stat(input, &in) == 0 && stat(output, &out) == 0 && S_ISFIFO(in.st_mode) &&
         S_ISFIFO(out.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// A file is its device and inode number: the same inode number on two file
// systems is two files. A disk is its device number, whatever name reached it.
Sameness CompareFiles(File input, File output) {
  struct stat in, out;
  if (fstat(input, &in) != 0 || fstat(output, &out) != 0) return Sameness::kUnknown;
  if (S_ISREG(in.st_mode) && S_ISREG(out.st_mode)) {
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino ? Sameness::kSame
                                                              : Sameness::kDifferent;
  }
  if (S_ISBLK(in.st_mode) && S_ISBLK(out.st_mode)) {
    return in.st_rdev == out.st_rdev ? Sameness::kSame : Sameness::kDifferent;
  }
  return Sameness::kDifferent;
}

bool StandardOutputIs(const char* input) {
  struct stat in, out;
  if (stat(input, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
  if (S_ISBLK(in.st_mode) && S_ISBLK(out.st_mode)) return in.st_rdev == out.st_rdev;
  return (S_ISREG(in.st_mode) || S_ISFIFO(in.st_mode)) &&
         (in.st_mode & S_IFMT) == (out.st_mode & S_IFMT) && in.st_dev == out.st_dev &&
         in.st_ino == out.st_ino;
}

bool PrepareOutput(File output, bool inherited) {
  struct stat st;
  if (fstat(output, &st) != 0) return false;
  if (S_ISFIFO(st.st_mode)) EnlargePipe(output);
  if (!S_ISREG(st.st_mode) || inherited) return true;
  // An empty file is not truncated: on ext4 that marks it to have all its
  // data forced to disk at close (as for a file rewritten in place), and a
  // new 2 GB output then took 2.5 times as long. Its times are set instead.
  // Only a run's date depends on that, never its bytes: a failure is let be.
  if (st.st_size == 0) {
    futimens(output, nullptr);
    return true;
  }
  int result;
  do {
    result = ftruncate(output, 0);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

ptrdiff_t ReadSome(File file, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = read(file, buffer, std::min(size, kMaxIo));
  } while (n < 0 && Retry(file, POLLIN));
  return n;
}

bool WriteAll(File file, const void* buffer, size_t size) {
  const char* p = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t n = write(file, p, std::min(size, kMaxIo));
    if (n < 0 && Retry(file, POLLOUT)) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

char* AllocateBuffers(size_t size) {
#ifdef MADV_HUGEPAGE
  size = MappedSize(size);
  // Map a huge page more than the size to find a huge-page boundary inside;
  // unmap the rest. Where the address space is too tight for that, the block
  // is all mapped.
  char* mapped;
  try {
    mapped = MapMemory(size + kHugePage);
  } catch (const std::bad_alloc&) {
    return MapMemory(size);
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(mapped);
  char* const block = mapped + ((kHugePage - address % kHugePage) % kHugePage);
  if (block > mapped) munmap(mapped, static_cast<size_t>(block - mapped));
  munmap(block + size, static_cast<size_t>(mapped + kHugePage - block));
  // Only the first 2 MiB, which holds all that a run of one thread uses: the
  // rest is a writer thread's second slot, which would fill little of a
  // second huge page. Only advice: 4 KiB pages work too.
  madvise(block, kHugePage, MADV_HUGEPAGE);
  return block;
#else
  return MapMemory(size);
#endif
}

void FreeBuffers(char* block, size_t size) {
#ifdef MADV_HUGEPAGE
  size = MappedSize(size);
#endif
  munmap(block, size);
}

long long RegularFileSize(File file) {
  struct stat st;
  return fstat(file, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

int UsableCpus() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
#endif
  return static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

OutputKind KindOf(File file) {
  struct stat st;
  if (fstat(file, &st) != 0) return OutputKind::kOther;
  if (S_ISCHR(st.st_mode)) return OutputKind::kCharacterDevice;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? OutputKind::kPipe : OutputKind::kOther;
}

bool Close(File file) { return close(file) == 0; }

void PrintLine(const char* before, const char* name, const char* after) {
  // Every line is the run's last word, so the signal need not come back.
  std::signal(SIGPIPE, SIG_IGN);
  char line_end[] = "\n";
  iovec parts[] = {{const_cast<char*>(before), std::strlen(before)},
                   {const_cast<char*>(name), std::strlen(name)},
                   {const_cast<char*>(after), std::strlen(after)},
                   {line_end, 1}};
  // One write where the output takes it whole, the rest after a short one,
  // and a non-blocking output waited for: a line is never cut.
  iovec* part = parts;
  int left = 4;
  while (left > 0) {
    const ssize_t n = writev(STDOUT_FILENO, part, left);
    if (n < 0 && Retry(STDOUT_FILENO, POLLOUT)) continue;
    if (n <= 0) return;
    size_t done = static_cast<size_t>(n);
    for (; left > 0 && done >= part->iov_len; --left, ++part) done -= part->iov_len;
    if (left > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
}

}  // namespace hexconv
