// Each family of kernels adds to its list what it has built for this target
// (nothing, on CPUs it is not for), slowest first, each entry marked with the
// CPU flags it needs and whether this CPU can run it. kernel_list.cc calls
// them in turn.
#ifndef HEXCONV_KERNEL_FAMILIES_H_
#define HEXCONV_KERNEL_FAMILIES_H_

#include <cstring>

#include "hex_decode.h"
#include "hex_encode.h"

namespace hexconv {

void AddScalarEncoders(KernelList<Encoder>* encoders);  // hex_encode.cc, every target
void AddX86Encoders(KernelList<Encoder>* encoders);     // hex_encode_x86.cc
void AddNeonEncoders(KernelList<Encoder>* encoders);    // hex_encode_neon.cc

void AddScalarDecoders(KernelList<Decoder>* decoders);  // hex_decode.cc, every target
void AddX86Decoders(KernelList<Decoder>* decoders);     // hex_decode_x86.cc
void AddNeonDecoders(KernelList<Decoder>* decoders);    // hex_decode_neon.cc

// The digits of in[0, n), one pair at a time: short runs, and the ends that
// a vector does not cover.
inline void EncodePairs(const uint8_t* in, size_t n, char* out, const Alphabet& alphabet) {
  for (size_t i = 0; i < n; ++i, out += 2) std::memcpy(out, alphabet.pairs[in[i]].data(), 2);
}

// Whole lines, each the digits of a plain encoder and a line feed; the loop
// is compiled once for hexconv's own width, known while compiling, and once
// for any other. Vector families write the same loop with their own target.
template <void (*plain)(const uint8_t*, size_t, char*, const Alphabet&)>
inline void EncodeLinesWith(const uint8_t* in, size_t width, size_t lines, char* out,
                            const Alphabet& alphabet) {
  if (width == kBytesPerLine) {
    for (; lines > 0; --lines, in += kBytesPerLine, out += kCharsPerLine) {
      plain(in, kBytesPerLine, out, alphabet);
      out[2 * kBytesPerLine] = '\n';
    }
    return;
  }
  for (; lines > 0; --lines, in += width, out += 2 * width + 1) {
    plain(in, width, out, alphabet);
    out[2 * width] = '\n';
  }
}

// The digits of hexconv's own lines, which the vector decoders decode with a
// loop compiled for that shape (and an LF), as nearly all text they see has.
// The other shapes take the same code with the shape known only at run time.
constexpr size_t kLineDigits = 2 * kBytesPerLine;

// Whether the line end of end_length characters ("\n", "\r\n", or none when
// 0) stands at text.
inline bool LineEndAt(const char* text, size_t end_length) {
  switch (end_length) {
    case 1:
      return text[0] == '\n';
    case 2:
      return text[0] == '\r' && text[1] == '\n';
    default:
      return true;
  }
}

// The portable decoder, which vector decoders may fall back on for lines too
// short for their vectors.
size_t DecodeLinesScalar(const char* text, size_t digits, size_t end_length, size_t lines,
                         uint8_t* out);

// For MixedLineDecoders: the length of the end of the line from line to the
// LF at lf, 2 for CR LF and 1 for LF alone.
inline size_t EndLengthAt(const char* line, const char* lf) {
  return lf > line && lf[-1] == '\r' ? 2 : 1;
}

// Adds a decoded line to run; true when it has the shape of the line before
// it in the run, where the run is to stop.
inline bool AddLine(LineRun* run, size_t digits, size_t end_length) {
  const bool same = run->lines > 0 && digits == run->digits && end_length == run->end_length;
  *run = {run->chars + digits + end_length, run->bytes + digits / 2, run->lines + 1, digits,
          end_length};
  return same;
}

// A MixedLineDecoder made of a LineDecoder: each line's LF found by memchr,
// the line then decoded as a run of one.
template <LineDecoder decode_lines>
LineRun DecodeMixedLinesWith(const char* text, size_t n, uint8_t* out) {
  LineRun run = {0, 0, 0, 0, 0};
  while (run.chars < n) {
    const char* const p = text + run.chars;
    const void* const found = std::memchr(p, '\n', n - run.chars);
    if (found == nullptr) break;
    const char* const lf = static_cast<const char*>(found);
    const size_t end_length = EndLengthAt(p, lf);
    const size_t digits = static_cast<size_t>(lf + 1 - p) - end_length;
    if (digits % 2 != 0 || decode_lines(p, digits, end_length, 1, out + run.bytes) != 1) break;
    if (AddLine(&run, digits, end_length)) break;
  }
  return run;
}

}  // namespace hexconv

#endif  // HEXCONV_KERNEL_FAMILIES_H_
