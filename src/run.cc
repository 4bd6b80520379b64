#include "run.h"

#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "file_io.h"
#include "hex_decode.h"
#include "hex_encode.h"

namespace hexconv {
namespace {

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// Input bytes per read when encoding. Large enough that system calls cost
// little next to the encoding; small enough that the read buffer and an
// output slot fit in one 2 MiB huge page. Chunks twice as large made output
// to a file 30% slower. Whole lines, so a full read leaves the position on
// the line unchanged.
constexpr size_t kEncodeChunk = size_t{kBytesPerLine} * 16384;  // 480 KiB in, 976 KiB out
// Text per read when decoding: the read buffer and two output slots fill 2 MiB.
constexpr size_t kDecodeChunk = size_t{1} << 20;  // 1 MiB in, 512 KiB out

// Output slots that the writer thread takes blocks from: one being written
// while the loop converts into the other, as the loop reads the next block.
constexpr int kRingSlots = 2;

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
  const size_t slot = PageRounded(decode ? MaxDecodedSize(chunk) : MaxEncodedSize(chunk));
  return {chunk, PageRounded(chunk), slot, PageRounded(chunk) + kRingSlots * slot};
}

enum class Outcome { kDone, kReadError, kWriteError, kFlaw };

// What a run works with, all of it found before a file is touched.
struct Kernels {
  const Encoder* encoder;
  const Decoder* decoder;
};

// Writes the blocks the loop hands it on a thread of its own, in the order
// given, through a ring of kRingSlots slots. It stops at its first failure
// and drops every block after it, so the output then holds exactly what one
// thread would have left, which stops at that write.
class Writer {
 public:
  // Starts the thread; throws std::system_error when the system will not.
  Writer(File output, char* first_slot, size_t slot_size) : output_(output) {
    for (int i = 0; i < kRingSlots; ++i) {
      slots_[i] = first_slot + static_cast<size_t>(i) * slot_size;
    }
    thread_ = std::thread(&Writer::Loop, this);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { Finish(); }

  // The slot to put the next block in, once the writer is done with it. After
  // a failed write the writer takes nothing more: the slot is the loop's to
  // fill, and what it hands over is dropped.
  char* Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return failed_ || handed_ - written_ < kRingSlots; });
    return slots_[handed_ % kRingSlots];
  }

  // Hands over the slot Next gave, holding size bytes, to be written after
  // every block before it.
  void Hand(size_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sizes_[handed_ % kRingSlots] = size;
      ++handed_;
    }
    work_.notify_one();
  }

  // Whether a write has failed yet.
  bool Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  // Waits until every block handed over is written, or a write has failed,
  // and the thread has ended; true when every block was written.
  bool Finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
      }
      work_.notify_one();
      thread_.join();
    }
    return !failed_;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return written_ < handed_ || finishing_; });
      if (written_ == handed_) return;  // finishing, and all written
      const char* slot = slots_[written_ % kRingSlots];
      const size_t size = sizes_[written_ % kRingSlots];
      lock.unlock();
      const bool ok = WriteAll(output_, slot, size);
      lock.lock();
      failed_ = !ok;
      if (ok) ++written_;
      room_.notify_one();
      if (failed_) return;
    }
  }

  const File output_;
  char* slots_[kRingSlots];
  size_t sizes_[kRingSlots] = {};
  std::mutex mutex_;
  std::condition_variable work_;  // a block handed over, or the end
  std::condition_variable room_;  // a slot written, or a failure
  uint64_t handed_ = 0;           // blocks handed over so far
  uint64_t written_ = 0;          // of which written
  bool failed_ = false;
  bool finishing_ = false;
  std::thread thread_;
};

// Whether a run whose first read filled a whole chunk should write on a
// thread of its own. Only a regular file of at least kWriterChunks chunks
// does: a small file's run starts no thread at all, and an input that can
// wait (a pipe, a terminal) could hold the reader in a read that no failed
// write would ever end, where one thread would have stopped at the write.
// On one CPU the two threads would only take turns. Measured on 2 CPUs of an
// AMD EPYC, medians of paired runs against one thread:
// - a file of two to four chunks: 1 MiB to hexconv 1.05-1.10, 2 MiB 1.17;
//   unhexconv 1.01 on 2 MiB of text, 1.00 on 4 MiB. Fewer than
//   kWriterChunks chunks keep to one thread.
// - hexconv into a file, whose writes are twice its reads: 16 MiB 1.19,
//   256 MiB 1.06-1.08 (the text crosses to the other CPU's cache, which the
//   writes then pay for, and little reading is left to hide); into a pipe,
//   256 MiB 0.93. hexconv writes on its own thread into pipes only.
// - unhexconv into a file, 256 MiB of bytes: 0.74; into a pipe 0.49.
// - into a character device such as /dev/null, which costs next to nothing
//   to write: 1.18 for hexconv and 1.11 for unhexconv.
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
// written; on a flaw, that is every byte before it, and *state names it.
// With a writer thread the outcome is the same: a reader's outcome (the end,
// a read error, a flaw) is told only once every block before it is written,
// and a write that failed first is told instead.
Outcome Convert(const Direction& direction, const Kernels& kernels, char* block, File input,
                File output, DecodeState* state) {
  const Layout layout = LayoutFor(direction.decode);
  char* const in = block;
  std::optional<Writer> writer;
  const auto after_the_writes = [&writer](Outcome outcome) {
    return writer && !writer->Finish() ? Outcome::kWriteError : outcome;
  };
  int column = 0;
  for (bool first = true;; first = false) {
    // Nothing is read once a write is known to have failed.
    if (writer && writer->Failed()) return Outcome::kWriteError;
    const ptrdiff_t n = ReadSome(input, in, layout.chunk);
    if (n < 0) return after_the_writes(Outcome::kReadError);
    if (n == 0) {
      const bool flaw = direction.decode && !FinishDecode(state);
      return after_the_writes(flaw ? Outcome::kFlaw : Outcome::kDone);
    }
    if (first && static_cast<size_t>(n) == layout.chunk &&
        WriterPays(direction.decode, input, output, layout.chunk)) {
      try {
        writer.emplace(output, block + layout.in_space, layout.slot);
      } catch (const std::system_error&) {
        // No thread to be had: the run goes on in this one.
      }
    }
    char* const out = writer ? writer->Next() : block + layout.in_space;
    size_t size;
    bool flaw = false;
    if (direction.decode) {
      const DecodeResult r = DecodeHex(*kernels.decoder, in, static_cast<size_t>(n), state,
                                       reinterpret_cast<uint8_t*>(out));
      size = r.written;
      flaw = r.flaw;
    } else {
      size = EncodeHex(*kernels.encoder, reinterpret_cast<const uint8_t*>(in),
                       static_cast<size_t>(n), &column, out);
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
  Kernels kernels;
  char* block;
  try {
    kernels = {&BestEncoder(), &BestDecoder()};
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
  const File output = OpenOutput(output_name);
  if (output == kNoFile) {
    Close(input);
    tell(direction.cannot_open_output, output_name);
    return kExitFailure;
  }
  const Sameness sameness = CompareFiles(input, output);
  if (sameness != Sameness::kDifferent || !TruncateOutput(output)) {
    Close(input);
    Close(output);
    if (sameness == Sameness::kSame) {
      tell("Input and output are the same file ", output_name);
    } else {
      tell(direction.cannot_open_output, output_name);
    }
    return kExitFailure;
  }
  DecodeState state;
  Outcome outcome = Convert(direction, kernels, block, input, output, &state);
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
      char place[96];
      std::snprintf(place, sizeof place, "Not hex text at line %" PRIu64 ", column %" PRIu64 " of ",
                    state.line, state.column);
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
