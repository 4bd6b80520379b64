// The files both programs open and make: the same file under any name (links,
// one FIFO, one disk, a name re-pointed during the open) is refused, two files
// with one inode number are two, any and long names, the null device, and the
// output's mode, date and truncation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "cli_harness.h"

namespace hexconv {
namespace {

// This room's tests run once for each program: Files/FilesTest.*.
class FilesTest : public CliTest {};
INSTANTIATE_TEST_SUITE_P(Files, FilesTest, testing::ValuesIn(kPrograms), ProgramName);

TEST_P(FilesTest, SameFileUnderAnyNameIsRefusedAndLeftIntact) {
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
  if (kWindowsBin) return;  // the rest by Linux names of descriptors
  // Through a descriptor that the shell set up on the input, either way:
  // prog in.bin /dev/fd/3 3>>in.bin, prog in.bin /dev/stderr 2>>in.bin,
  // prog /dev/fd/3 in.bin 3<in.bin.
  struct Through {
    std::vector<std::string> args;
    int fd;
    int flags;
  };
  const Through throughs[] = {
      {{Path("in.bin"), "/dev/fd/3"}, 3, O_WRONLY | O_APPEND},
      {{Path("in.bin"), "/dev/stderr"}, 2, O_WRONLY | O_APPEND},
      {{"/dev/fd/3", Path("in.bin")}, 3, O_RDONLY},
  };
  for (const Through& t : throughs) {
    SCOPED_TRACE(t.args[0] + " " + t.args[1] + " on descriptor " + std::to_string(t.fd));
    const int fd = open(Path("in.bin").c_str(), t.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    RunOptions options;
    options.descriptors = {{t.fd, fd}};
    const Result through = Run(t.args, options);
    close(fd);
    EXPECT_EQ(through.status, 1);
    EXPECT_EQ(through.out, Line("Input and output are the same file " + t.args[1]));
    EXPECT_EQ(ReadFile(Path("in.bin")), "precious");
  }
}

// Names outside any one code page: on Windows they reach the program only
// through the wide command line, and the messages give them back as typed.
TEST_P(FilesTest, AnyFileNameOpensAndIsPrintedAsGiven) {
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

// Past Windows' classic limit of 260 characters, however the name is spelt.
// Wine has no such limit: there the system names themselves are checked by
// the Windows name test.
TEST_P(FilesTest, NamesLongerThanThreeHundredCharacters) {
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

TEST_P(FilesTest, NullDeviceAsBothInputAndOutput) {
  const std::string null = kWindowsBin ? "NUL" : "/dev/null";
  const Result r = Run({null, null});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Two file systems number their files each from the start: the same inode
// number on both is two files, as input and output, and as input and standard
// output, which a failure's message is then printed into; and two FIFOs, told
// apart by their names before either is opened, carry the text from one to
// the other.
TEST_P(FilesTest, SameInodeNumberOnTwoFileSystemsIsTwoFiles) {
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
  RunOptions options;
  options.stdout_file = Path("b/f");
  const Result failed = Run({Path("a/f"), Path("none/out")}, options);
  const std::string told = ReadFile(Path("b/f"));
  // Standard output on a/f, which is the input too, and the output b/f: b/f
  // is not standard output's file, and is written as any other.
  WriteFile(Path("b/f"), "old");
  RunOptions onto_a;
  onto_a.stdout_file = Path("a/f");
  const Result beside = Run({Path("a/f"), Path("b/f")}, onto_a);
  const std::string beside_a = ReadFile(Path("a/f")), beside_b = ReadFile(Path("b/f"));
  struct stat a_fifo, b_fifo;
  ASSERT_EQ(mkfifo(Path("a/p").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(Path("b/p").c_str(), 0600), 0);
  ASSERT_EQ(stat(Path("a/p").c_str(), &a_fifo), 0);
  ASSERT_EQ(stat(Path("b/p").c_str(), &b_fifo), 0);
  // More than the pipe holds, so that its writer is still there when the
  // program opens it.
  const Sample sample = SampleOf(RandomBytes(200000, 20));
  PipeReader fifo_out(Path("b/p"));
  PipeWriter fifo_in(Path("a/p"),
                     [&sample](int fd) { WriteAllTo(fd, sample.in.data(), sample.in.size()); });
  RunOptions waiting;
  waiting.time_limit = std::chrono::seconds(60);  // a FIFO nobody opens waits forever
  const Result piped = Run({Path("a/p"), Path("b/p")}, waiting);
  fifo_in.Join();
  fifo_out.Join();
  for (const char* name : {"a", "b"}) umount2(Path(name).c_str(), MNT_DETACH);
  if (a.st_ino != b.st_ino || a_fifo.st_ino != b_fifo.st_ino) {
    GTEST_SKIP() << "this kernel numbered the two files apart: " << a.st_ino << ", " << b.st_ino
                 << "; the FIFOs " << a_fifo.st_ino << ", " << b_fifo.st_ino;
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(converted, abc.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(told, abc.out + Line(CannotOpenOutput() + Path("none/out")));
  EXPECT_EQ(failed.err, "");
  EXPECT_EQ(beside.status, 0);
  EXPECT_EQ(beside_b, abc.out);
  EXPECT_EQ(beside_a, abc.in);
  EXPECT_EQ(beside.err, "");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(fifo_out.size(), sample.out.size());
  const std::string& last = fifo_out.last();
  EXPECT_TRUE(last.size() <= sample.out.size() &&
              SameText(last, sample.out.substr(sample.out.size() - last.size())));
  EXPECT_EQ(piped.err, "");
}

// The output's name re-pointed at the input while the program opens it: the
// check is on the file actually opened, so the input survives. strace holds
// the open for a few seconds, long enough to move the link in between.
TEST_P(FilesTest, OutputNameRepointedAtTheInputDuringItsOpen) {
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
TEST_P(FilesTest, NoTruncationOfAnEmptyOutputAndFewPageFaults) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const Sample sample = SampleOf(RandomBytes(1 << 20, 7));
  WriteFile(Path("in.bin"), sample.in);
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "an empty output" : "a new output");
    fs::remove(Path("out.hex"));
    if (exists) WriteFile(Path("out.hex"), "");
    RunOptions options;
    options.tracer = {"strace",           "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                      Path("strace.log"), "-e", "trace=" + Calls("ftruncate")};
    const Result r = Run({Path("in.bin"), Path("out.hex")}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(FindCall(ReadFile(Path("strace.log")), "ftruncate("), std::string::npos)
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
TEST_P(FilesTest, NewOutputTakesItsModeFromTheUmask) {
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

// After a run the output is dated like a replaced file, even when an empty
// input left an empty output as it was: make must see it as new.
TEST_P(FilesTest, OutputIsDatedByTheRun) {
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

// One FIFO named twice would wait forever for a writer at its other end.
TEST_P(FilesTest, OneFifoAsBothFilesIsRefused) {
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
// The second name is a link to its node, as udev makes them, or a node of its
// own made by mknod: another inode on another file system, naming the same
// device. That node is made on a tmpfs mounted in a mount namespace of the
// test process's own, since /tmp may forbid device nodes (nodev).
TEST_P(FilesTest, OneDiskAsBothFilesIsRefused) {
  if (kWindowsBin) GTEST_SKIP() << "Linux block devices";
  if (geteuid() != 0) GTEST_SKIP() << "making a loop device needs root";
  if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  fs::create_directory(Path("dev"));
  ASSERT_EQ(mount("tmpfs", Path("dev").c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  const std::string image = Path("disk.img");
  WriteFile(image, AsString(RandomBytes(65536, 8)));
  const std::string before = ReadFile(image);
  LoopDevice disk(image);
  if (disk.name().empty()) {
    umount2(Path("dev").c_str(), MNT_DETACH);
    GTEST_SKIP() << "no loop device can be made here";
  }
  const std::string name = disk.name();
  fs::create_symlink(name, Path("disk-link"));
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0) << std::strerror(errno);
  ASSERT_EQ(mknod(Path("dev/disk").c_str(), S_IFBLK | 0600, st.st_rdev), 0) << std::strerror(errno);
  for (const std::string& other : {Path("disk-link"), Path("dev/disk")}) {
    SCOPED_TRACE(other);
    const Result r = Run({name, other});
    // Standard output on the disk that is the input: no message goes there.
    RunOptions options;
    options.stdout_file = other;
    options.stdout_flags = O_RDWR;
    const Result quiet = Run({name, Path("none/out")}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line("Input and output are the same file " + other));
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(disk.Detach());
  umount2(Path("dev").c_str(), MNT_DETACH);
  EXPECT_TRUE(SameText(ReadFile(image), before));
}

// Two disks are two files, though their nodes in /dev lie on one file system:
// a disk is the device its node names. One converts into the other, and with
// standard output on the second, written over from its start (1<>), a
// failure's message lands there. Images on loop devices stand for the disks.
TEST_P(FilesTest, TwoDisksAreTwoFiles) {
  if (kWindowsBin) GTEST_SKIP() << "Linux block devices";
  if (geteuid() != 0) GTEST_SKIP() << "making a loop device needs root";
  // The first disk holds the input whole: for unhexconv, text and empty lines.
  const Sample sample = SampleOf(RandomBytes(GetParam().decode ? 30000 : 65536, 16));
  std::string in = sample.in;
  in.resize(65536, '\n');
  WriteFile(Path("a.img"), in);
  WriteFile(Path("b.img"), std::string(256 << 10, 'x'));  // room for hexconv's text
  LoopDevice a(Path("a.img"));
  LoopDevice b(Path("b.img"));
  if (a.name().empty() || b.name().empty()) GTEST_SKIP() << "no loop devices can be made here";
  const Result r = Run({a.name(), b.name()});
  const std::string converted = ReadFile(b.name());
  RunOptions options;
  options.stdout_file = b.name();
  options.stdout_flags = O_RDWR;
  const Result failed = Run({a.name(), Path("none/out")}, options);
  const std::string told = ReadFile(b.name());
  EXPECT_TRUE(a.Detach());
  EXPECT_TRUE(b.Detach());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(failed.status, 1);
  ASSERT_EQ(converted.size(), size_t{256} << 10);
  ASSERT_EQ(told.size(), converted.size());
  // What was there before stays after the output, which a block device keeps.
  EXPECT_TRUE(SameText(converted,
                       sample.out + std::string(converted.size() - sample.out.size(), 'x')));
  EXPECT_EQ(r.err, "");
  const std::string message = Line(CannotOpenOutput() + Path("none/out"));
  EXPECT_TRUE(SameText(told.substr(0, message.size()), message));
  EXPECT_TRUE(SameText(told.substr(message.size()), converted.substr(message.size())));
  EXPECT_TRUE(SameText(ReadFile(Path("a.img")), in));
  EXPECT_EQ(failed.err, "");
}

}  // namespace
}  // namespace hexconv
