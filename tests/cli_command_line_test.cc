// The command line and the messages of both programs: what a run of any length
// gives, arguments past the second, too few names or none at all, inputs and
// outputs that cannot be opened, names reaching the program as typed, the
// status when nobody reads the message, and no message written into the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli_harness.h"

namespace hexconv {
namespace {

// This room's tests run once for each program: CommandLine/CommandLineTest.*.
class CommandLineTest : public CliTest {};
INSTANTIATE_TEST_SUITE_P(CommandLine, CommandLineTest, testing::ValuesIn(kPrograms),
                         ProgramName);

// This room's tests of one program, or of both in one test: CommandLine.*.
class CommandLine : public FolderTest {};

TEST_P(CommandLineTest, ConvertsFilesOfEveryInterestingLength) {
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

TEST_F(CommandLine, ExactSizesOfHexconvsLineLayout) {
  for (auto [n, size] : {std::pair{0, 0}, {30, 61}, {31, 63}, {60, 122}}) {
    WriteFile(Path("in.bin"), std::string(static_cast<size_t>(n), 'z'));
    EXPECT_EQ(RunProgram(kBin, {Path("in.bin"), Path("out.hex")}).status, 0);
    EXPECT_EQ(fs::file_size(Path("out.hex")), static_cast<uintmax_t>(size)) << n << " bytes";
  }
}

TEST_P(CommandLineTest, ArgumentsAfterTheSecondAreIgnored) {
  const Sample abc = SampleOf({'a', 'b', 'c'});
  WriteFile(Path("in.bin"), abc.in);
  const Result r = Run({Path("in.bin"), Path("out.hex"), Path("third"), "--fourth"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(Path("out.hex")), abc.out);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in.bin", "out.hex"}));
  EXPECT_EQ(r.err, "");
}

TEST_P(CommandLineTest, TooFewNamesPrintUsageAndTouchNothing) {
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

TEST_P(CommandLineTest, NoProgramNameAtAllIsCalledByItsOwnName) {
  if (kWindowsBin) GTEST_SKIP() << "Wine supplies its own argument vector";
  RunOptions options;
  options.no_program_name = true;
  const Result r = Run({}, options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, Line("Usage: " + std::string(GetParam().name) + " <input file> <output file>"));
  EXPECT_EQ(r.err, "");
}

TEST_P(CommandLineTest, InputThatCannotBeOpenedLeavesTheOutputAlone) {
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

TEST_P(CommandLineTest, OutputThatCannotBeOpened) {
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

// Names that a C runtime could expand or a parser take for an option reach
// the program as typed: none is expanded, read from standard input or taken
// as an option, and no other file is touched.
TEST_P(CommandLineTest, NamesReachTheProgramAsTyped) {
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

// A failure is told by the status even when nobody reads the message: the
// message meeting a closed pipe does not end the program by SIGPIPE.
TEST_P(CommandLineTest, FailureIsStatusOneWhenNobodyReadsTheMessage) {
  RunOptions options;
  options.no_reader = true;
  EXPECT_EQ(Run({Path("missing.bin"), Path("out.hex")}, options).status, 1);
  EXPECT_EQ(Run({}, options).status, 2);
}

// Standard output may be the input itself, appended to (>>) or written over
// from its start (1<>): a refused run then writes nothing there, its message
// included, and its status alone tells. Standard output anywhere else gets the
// message as ever.
TEST_P(CommandLineTest, NoMessageIsWrittenIntoTheInput) {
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
}

// Where standard output cannot be told (its fstat fails: the 4th call of the
// kind on the input's name or on a descriptor of it, after the FIFO check,
// the open input's and the input's name's own), the message is printed as
// ever, though standard output is the input.
TEST_P(CommandLineTest, MessageIsPrintedWhereStandardOutputCannotBeTold) {
  const std::string why_not = NoFaultInjection();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  if (kFstatCountedApart) {
    GTEST_SKIP() << "under ThreadSanitizer strace counts the programs' fstat apart, and cannot "
                    "aim at the 4th";
  }
  const std::string in = SampleOf(RandomBytes(100, 4)).in;
  WriteFile(Path("in"), in);
  RunOptions options;
  options.stdout_file = Path("in");
  options.tracer = Strace(Path("strace.log"), {Path("in")}, {"%fstat:error=EIO:when=4"});
  const Result r = Run({Path("in"), Path("none/out")}, options);
  EXPECT_NE(FindCall(ReadFile(Path("strace.log")), "newfstatat(1, "), std::string::npos);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(SameText(ReadFile(Path("in")), in + Line(CannotOpenOutput() + Path("none/out"))));
}

}  // namespace
}  // namespace hexconv
