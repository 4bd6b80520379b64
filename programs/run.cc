#include "run.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "hexconv.h"
#include "platform.h"
#include "writer.h"

namespace hexconv {
namespace {

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// hexconv's line: 30 bytes, 60 digits and a line feed.
constexpr size_t kBytesPerLine = 30;

// Input bytes per read when encoding. Large enough that system calls cost
// little next to the encoding; small enough that the read buffer and an
// output slot fit in one 2 MiB huge page (larger and smaller chunks measured
// slower: bench/README.md). Whole lines, so a full read leaves the position
// on the line unchanged.
constexpr size_t kEncodeChunk = size_t{kBytesPerLine} * 16384;  // 480 KiB in, 976 KiB out
// Text per read when decoding: the read buffer and one output slot fit in
// 2 MiB (the whole block, with the writer's second slot: 2,105,344 bytes).
constexpr size_t kDecodeChunk = size_t{1} << 20;  // 1 MiB in, 516 KiB slots

constexpr size_t PageRounded(size_t n) { return (n + 4095) / 4096 * 4096; }

// The read buffer, then the output slots, each on pages of its own, in one
// block. A run of one thread uses the read buffer and the first slot only,
// which lie in the first 2 MiB.
struct Layout {
  size_t chunk;     // bytes per read
  size_t in_space;  // the read buffer, rounded up to whole pages
  size_t slot;      // one output slot, rounded up to whole pages
  size_t size;      // the whole block
};

constexpr Layout LayoutFor(bool decode) {
  const size_t chunk = decode ? kDecodeChunk : kEncodeChunk;
  // The room each call of the decoder and the encoder asks for (hexconv.h).
  const size_t slot = PageRounded(decode ? chunk / 2 + 1 : 2 * chunk + chunk / kBytesPerLine + 1);
  return {chunk, PageRounded(chunk), slot, PageRounded(chunk) + kRingSlots * slot};
}

enum class Outcome { kDone, kReadError, kWriteError, kFlaw };

// Whether a run whose first read filled a whole chunk should write on a
// thread of its own. Only a regular file of at least kWriterChunks chunks
// does: a small file's run starts no thread at all, and an input that can
// wait (a pipe, a terminal) could hold the reader in a read that no failed
// write would ever end, where one thread would have stopped at the write.
// On one CPU the two threads would only take turns. Where two CPUs may run
// it, the thread measured slower for fewer than kWriterChunks chunks, for
// hexconv into a file and for either program into a character device such as
// /dev/null, and faster otherwise: the figures are in bench/README.md.
constexpr long long kWriterChunks = 3;

bool WriterPays(bool decode, File input, File output, size_t chunk) {
  const long long size = RegularFileSize(input);
  if (size < kWriterChunks * static_cast<long long>(chunk)) return false;  // -1 too
  if (UsableCpus() < 2) return false;
  const OutputKind kind = KindOf(output);
  return decode ? kind != OutputKind::kCharacterDevice : kind == OutputKind::kPipe;
}

// Copies input to output, transformed, until the end of the input or the
// first failure, through block. Whatever was written before a failure stays
// written; on a flaw, that is every byte before it, and *flaw names it.
// With a writer thread the outcome is the same: a reader's outcome (the end,
// a read error, a flaw) is told only once every block before it is written,
// and a write that failed first is told instead.
Outcome Convert(const Direction& direction, char* block, File input, File output,
                hexconv_result* flaw_place) {
  const Layout layout = LayoutFor(direction.decode);
  char* const in = block;
  std::optional<Writer> writer;
  const auto after_the_writes = [&writer](Outcome outcome) {
    return writer && !writer->Finish() ? Outcome::kWriteError : outcome;
  };
  hexconv_line_encoder encoder;
  hexconv_line_encoder_init(&encoder, kBytesPerLine, 0);
  hexconv_line_decoder decoder;
  hexconv_line_decoder_init(&decoder);
  for (bool first = true;; first = false) {
    // Nothing is read once a write is known to have failed.
    if (writer && writer->Failed()) return Outcome::kWriteError;
    const ptrdiff_t n = ReadSome(input, in, layout.chunk);
    if (n < 0) return after_the_writes(Outcome::kReadError);
    if (n == 0) {
      if (direction.decode) *flaw_place = hexconv_line_decode_end(&decoder, nullptr);
      return after_the_writes(direction.decode && flaw_place->flawed ? Outcome::kFlaw
                                                                     : Outcome::kDone);
    }
    if (first && static_cast<size_t>(n) == layout.chunk &&
        WriterPays(direction.decode, input, output, layout.chunk)) {
      try {
        writer.emplace(output, block + layout.in_space, layout.slot);
      } catch (const std::system_error&) {
        // No thread to be had: the run goes on in this one.
      } catch (const std::bad_alloc&) {
        // Nor memory for one.
      }
    }
    char* const out = writer ? writer->Next() : block + layout.in_space;
    size_t size;
    bool flaw = false;
    if (direction.decode) {
      *flaw_place = hexconv_line_decode(&decoder, out, in, static_cast<size_t>(n));
      size = flaw_place->written;
      flaw = flaw_place->flawed != 0;
    } else {
      size = hexconv_line_encode(&encoder, out, in, static_cast<size_t>(n));
    }
    if (writer) {
      writer->Hand(size);
    } else if (!WriteAll(output, out, size)) {
      return Outcome::kWriteError;
    }
    if (flaw) return after_the_writes(Outcome::kFlaw);
  }
}

}  // namespace

int Run(const Direction& direction, int argc, char** argv) {
  // A message is never written into the input itself, which standard output
  // may be (unhexconv a.hex /dev/stdout >> a.hex): the status alone tells then.
  if (argc < 3) {
    // The system may start a program with no name at all, or an empty one.
    const char* program = argc > 0 && argv[0][0] != '\0' ? argv[0] : direction.program;
    if (argc < 2 || !StandardOutputIs(argv[1])) {
      PrintLine("Usage: ", program, " <input file> <output file>");
    }
    return kExitUsage;
  }
  const char* input_name = argv[1];
  const char* output_name = argv[2];
  const auto tell = [input_name](const char* before, const char* name) {
    if (!StandardOutputIs(input_name)) PrintLine(before, name);
  };

  // All the memory a run takes is taken before a file is touched: running out
  // later would leave an output already emptied.
  const Layout layout = LayoutFor(direction.decode);
  char* block;
  try {
    block = AllocateBuffers(layout.size);
  } catch (const std::bad_alloc&) {
    tell("Not enough memory to convert ", input_name);
    return kExitFailure;
  }

  if (NamesOneFifo(input_name, output_name)) {
    tell("Input and output are the same file ", output_name);
    return kExitFailure;
  }
  const File input = OpenInput(input_name);
  if (input == kNoFile) {
    tell("Cannot open input file ", input_name);
    return kExitFailure;
  }
  // Opened without truncating, so that the name is looked up once: the check
  // below is on the very file that will be written, whatever a link or a
  // rename does to the name meanwhile.
  bool inherited;
  const File output = OpenOutput(output_name, &inherited);
  if (output == kNoFile) {
    Close(input);
    tell(direction.cannot_open_output, output_name);
    return kExitFailure;
  }
  const Sameness sameness = CompareFiles(input, output);
  if (sameness != Sameness::kDifferent || !PrepareOutput(output, inherited)) {
    Close(input);
    Close(output);
    if (sameness == Sameness::kSame) {
      tell("Input and output are the same file ", output_name);
    } else {
      tell(direction.cannot_open_output, output_name);
    }
    return kExitFailure;
  }
  hexconv_result flaw{};
  Outcome outcome = Convert(direction, block, input, output, &flaw);
  FreeBuffers(block, layout.size);
  // The input was only read: a failed close of it loses nothing. A failed
  // close of the output may be the first sign of a write that did not land;
  // an earlier failure keeps its own message.
  Close(input);
  if (!Close(output) && outcome == Outcome::kDone) outcome = Outcome::kWriteError;
  switch (outcome) {
    case Outcome::kDone:
      return kExitSuccess;
    case Outcome::kReadError:
      tell("Cannot read input file ", input_name);
      break;
    case Outcome::kWriteError:
      tell("Cannot write output file ", output_name);
      break;
    case Outcome::kFlaw: {
      // The longest, both counts at 20 digits (64 bits), is 74 characters.
      char place[96];
      std::snprintf(place, sizeof place, "Not hex text at line %" PRIu64 ", column %" PRIu64 " of ",
                    flaw.line, flaw.column);
      tell(place, input_name);
      break;
    }
  }
  return kExitFailure;
}

#ifdef _WIN32
int RunWide(const Direction& direction, int argc, wchar_t** wide_argv) {
  std::vector<std::string> args = Utf8Arguments(argc, wide_argv);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return Run(direction, argc, argv.data());
}
#endif

}  // namespace hexconv

#ifdef __MINGW32__
// Names reach the program as typed: the C runtime must not expand wildcards,
// whatever its build's default (some MinGW toolchains turn expansion on).
extern "C" {
int _dowildcard = 0;
}
#endif
