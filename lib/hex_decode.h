// Turns hex text back into bytes, strictly: pairs of hex digits (either case),
// high half first, in lines ended by LF or CR LF, of any length, empty lines
// and a missing final line end included. A pair never spans a line end.
// Anything else is a flaw, and decoding stops at the first one, naming its
// line and column. Pure: no I/O, no allocation. The state between calls (a
// digit or a CR left at the end of a piece, the line and column) is the
// caller's, so the text may be cut anywhere.
//
// Runs of whole lines go through a Decoder, in runs of one shape or of shapes
// that change from line to line: the portable one, or a vector one this CPU
// can run; all give the same bytes and the same place of the first flaw. The
// fastest supported one is chosen once, on first use.
#ifndef HEXCONV_HEX_DECODE_H_
#define HEXCONV_HEX_DECODE_H_

#include <cstddef>
#include <cstdint>

#include "kernel_list.h"

namespace hexconv {

// Decodes lines that all have one shape: `digits` hex digits followed by
// `end_length` line-end characters ("\n" when 1, "\r\n" when 2, none when 0).
// Returns how many of the lines, from the first, have exactly that shape; the
// bytes of those lines are in out, digits / 2 per line. Reads nothing past
// lines * (digits + end_length) characters of text and writes nothing past
// lines * digits / 2 bytes of out; what it leaves in out after the bytes of
// the good lines is unspecified.
// REQUIRES: digits is even; end_length <= 2.
using LineDecoder = size_t (*)(const char* text, size_t digits, size_t end_length, size_t lines,
                               uint8_t* out);

// What a MixedLineDecoder decoded: whole lines, and the shape of the last.
struct LineRun {
  size_t chars;       // characters of text they took, line ends included
  size_t bytes;       // bytes written to out
  size_t lines;       // how many lines
  size_t digits;      // the last line's digits
  size_t end_length;  // and its line end: 1 for LF, 2 for CR LF; 0 when no line
};

// Decodes whole lines from text, each an even number of hex digits ended by
// LF or CR LF, whatever the shape of the line before. Stops before the first
// line that is no such line or whose LF is not in text[0, n), and after the
// first line shaped like the one before it, where a LineDecoder can take a run
// of that shape. Reads nothing outside text[0, n) and writes nothing past
// n / 2 bytes of out; what it leaves there after the lines' bytes may be
// anything.
using MixedLineDecoder = LineRun (*)(const char* text, size_t n, uint8_t* out);

struct Decoder {
  const char* name;
  LineDecoder decode_lines;
  MixedLineDecoder decode_mixed_lines;
  const char* cpu_flags;  // what the CPU must have for it, as in Encoder
  bool supported;         // whether this CPU can run it
};

// Every decoder built into the library, the portable one first and the
// fastest last (kernel_list.cc).
const KernelList<Decoder>& AllDecoders();

// The last supported entry of decoders: the fastest this CPU can run.
// REQUIRES: some entry is supported.
const Decoder& ChooseDecoder(const KernelList<Decoder>& decoders);

// ChooseDecoder(AllDecoders()).
const Decoder& BestDecoder();

// Where decoding stands between two pieces of text. Every count is 64 bits
// wide, so that texts, lines and line counts past 4 G work on 32-bit systems.
struct DecodeState {
  uint64_t offset = 0;  // offset of the next character in the whole text, from 0
  uint64_t line = 1;    // its line, from 1
  uint64_t column = 1;  // its column: bytes of its line, from 1
  int high = -1;        // a first digit waiting for its second, or -1
  bool cr = false;      // the last character was a CR waiting for its LF
  // The shape of the last whole line, tried first on the lines after it.
  size_t line_digits = 0;
  size_t line_end = 0;  // 0 until a line has ended
};

struct DecodeResult {
  size_t written;  // bytes written to out
  bool flaw;       // stopped at a flaw, whose place is state's line and column
};

// The most bytes DecodeHex can write for n characters of text.
constexpr size_t MaxDecodedSize(size_t n) { return n / 2 + 1; }

// Decodes text[0, n) after what state says came before it. On a flaw it stops
// there: out holds the bytes of every pair before it, and state's offset, line
// and column name the first character that cannot stand where it stands.
// REQUIRES: out has room for MaxDecodedSize(n) bytes.
// REQUIRES: decoder.supported; no earlier call found a flaw.
DecodeResult DecodeHex(const Decoder& decoder, const char* text, size_t n, DecodeState* state,
                       uint8_t* out);

// At the end of the text: false, with state's offset, line and column naming
// the place, when it ended inside a pair (one past the last character) or on a CR
// without its LF (the CR).
bool FinishDecode(DecodeState* state);

}  // namespace hexconv

#endif  // HEXCONV_HEX_DECODE_H_
