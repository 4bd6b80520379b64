// hexconv IN OUT: writes the bytes of IN to OUT as hex text, 30 bytes a line.
// Prints nothing when the conversion succeeds; otherwise one line on standard
// output, and the exit status says which kind of failure it was.
#include <new>
#include <string>
#include <vector>

#include "file_io.h"
#include "hex_encode.h"

namespace hexconv {
namespace {

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// Input bytes per read. Large enough that system calls cost little next to the
// encoding; small enough that both buffers fit in one 2 MiB huge page. Chunks
// twice as large made output to a file 30% slower.
// Whole lines, so a full read leaves the position on the line unchanged.
constexpr size_t kChunkBytes = size_t{kBytesPerLine} * 16384;  // 480 KiB in, 976 KiB out

enum class Outcome { kDone, kReadError, kWriteError };

// The read and write buffers share one block; the text starts on a page too.
constexpr size_t kInSpace = (kChunkBytes + 4095) / 4096 * 4096;
constexpr size_t kBufferBytes = kInSpace + MaxEncodedSize(kChunkBytes);

// Copies input to output as hex text until the end of the input or the first
// failure, through a block of kBufferBytes. Whatever was written before a
// failure stays written.
Outcome Convert(const Encoder& encoder, char* block, File input, File output) {
  uint8_t* const in = reinterpret_cast<uint8_t*>(block);
  char* const out = block + kInSpace;
  int column = 0;
  for (;;) {
    const ptrdiff_t n = ReadSome(input, in, kChunkBytes);
    if (n == 0) return Outcome::kDone;
    if (n < 0) return Outcome::kReadError;
    const size_t size = EncodeHex(encoder, in, static_cast<size_t>(n), &column, out);
    if (!WriteAll(output, out, size)) return Outcome::kWriteError;
  }
}

int Run(int argc, char** argv) {
  if (argc < 3) {
    // The system may start a program with no name at all, or an empty one.
    const char* program = argc > 0 && argv[0][0] != '\0' ? argv[0] : "hexconv";
    PrintLine("Usage: ", program, " <input file> <output file>");
    return kExitUsage;
  }
  const char* input_name = argv[1];
  const char* output_name = argv[2];

  // All the memory a run takes is taken before a file is touched: running out
  // later would leave an output already emptied.
  const Encoder* encoder;
  char* block;
  try {
    encoder = &BestEncoder();
    block = AllocateBuffers(kBufferBytes);
  } catch (const std::bad_alloc&) {
    PrintLine("Not enough memory to convert ", input_name);
    return kExitFailure;
  }

  const File input = OpenInput(input_name);
  if (input == kNoFile) {
    PrintLine("Cannot open input file ", input_name);
    return kExitFailure;
  }
  // Opened without truncating, so that the name is looked up once: the check
  // below is on the very file that will be written, whatever a link or a
  // rename does to the name meanwhile.
  const File output = OpenOutput(output_name);
  if (output == kNoFile) {
    Close(input);
    PrintLine("Cannot open ouput file ", output_name);
    return kExitFailure;
  }
  if (IsSameFile(input, output)) {
    Close(input);
    Close(output);
    PrintLine("Input and output are the same file ", output_name);
    return kExitFailure;
  }
  if (!TruncateOutput(output)) {
    Close(input);
    Close(output);
    PrintLine("Cannot open ouput file ", output_name);
    return kExitFailure;
  }
  Outcome outcome = Convert(*encoder, block, input, output);
  FreeBuffers(block, kBufferBytes);
  // The input was only read: a failed close of it loses nothing. A failed
  // close of the output may be the first sign of a write that did not land.
  Close(input);
  if (!Close(output) && outcome == Outcome::kDone) outcome = Outcome::kWriteError;
  switch (outcome) {
    case Outcome::kDone:
      return kExitSuccess;
    case Outcome::kReadError:
      PrintLine("Cannot read input file ", input_name);
      break;
    case Outcome::kWriteError:
      PrintLine("Cannot write output file ", output_name);
      break;
  }
  return kExitFailure;
}

}  // namespace
}  // namespace hexconv

#ifdef __MINGW32__
// Names reach the program as typed: the C runtime must not expand wildcards,
// whatever its build's default (some MinGW toolchains turn expansion on).
extern "C" {
int _dowildcard = 0;
}
#endif

#ifdef _WIN32
// The wide command line: the narrow one holds only names in the ANSI code page.
int wmain(int argc, wchar_t** wide_argv);
int wmain(int argc, wchar_t** wide_argv) {
  std::vector<std::string> args = hexconv::Utf8Arguments(argc, wide_argv);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return hexconv::Run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return hexconv::Run(argc, argv); }
#endif
