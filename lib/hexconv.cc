// The public API (hexconv.h) over the kernels: each call takes the kernel in
// use once and hands the caller's buffers and state to the pure encoder and
// decoder.
#include "hexconv.h"

#include "hex_decode.h"
#include "hex_encode.h"
#include "kernel_choice.h"
#include "kernel_families.h"

namespace hexconv {
namespace {

// Digits per piece of a plain decode, decoded as one line without a line
// end: a piece that holds a flaw is searched again pair by pair, so a flaw
// costs no more than one piece of slow decoding, and a piece is long enough
// that the kernel's work per piece does not show.
constexpr size_t kPlainPiece = 16384;

const Alphabet& AlphabetOf(unsigned flags) { return flags & HEXCONV_LOWER ? kLower : kUpper; }

bool IsDigit(char c) {
  const char lower = static_cast<char>(c | 0x20);
  return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

hexconv_result Good(size_t written) { return {written, 0, 0, 0, 0}; }

DecodeState StateOf(const hexconv_line_decoder& d) {
  DecodeState s;
  s.offset = d.offset_;
  s.line = d.line_;
  s.column = d.column_;
  s.high = d.high_;
  s.cr = d.cr_ != 0;
  s.line_digits = d.line_digits_;
  s.line_end = d.line_end_;
  return s;
}

void Keep(const DecodeState& s, bool flawed, hexconv_line_decoder* d) {
  d->offset_ = s.offset;
  d->line_ = s.line;
  d->column_ = s.column;
  d->high_ = s.high;
  d->cr_ = s.cr ? 1 : 0;
  d->line_digits_ = s.line_digits;
  d->line_end_ = s.line_end;
  d->flawed_ = flawed ? 1 : 0;
}

hexconv_result FlawOf(const hexconv_line_decoder& d, size_t written) {
  return {written, 1, d.offset_, d.line_, d.column_};
}

}  // namespace
}  // namespace hexconv

using namespace hexconv;

size_t hexconv_encode(char* text, const void* bytes, size_t n, unsigned flags) {
  CurrentKernel().encoder->encode_plain(static_cast<const uint8_t*>(bytes), n, text,
                                        AlphabetOf(flags));
  return 2 * n;
}

hexconv_result hexconv_decode(void* bytes, const char* text, size_t n) {
  const Decoder& decoder = *CurrentKernel().decoder;
  uint8_t* const out = static_cast<uint8_t*>(bytes);
  const size_t even = n - n % 2;
  const size_t pieces = even / kPlainPiece;
  const size_t good = decoder.decode_lines(text, kPlainPiece, 0, pieces, out);
  size_t at = good * kPlainPiece;
  if (good == pieces && (at == even || decoder.decode_lines(text + at, even - at, 0, 1,
                                                            out + at / 2) == 1)) {
    at = even;
  }
  // Where a piece failed: its first flaw, a pair at a time.
  for (; at < even; at += 2) {
    if (DecodeLinesScalar(text + at, 2, 0, 1, out + at / 2) != 1) {
      const size_t flaw = IsDigit(text[at]) ? at + 1 : at;
      return {at / 2, 1, flaw, 1, flaw + uint64_t{1}};
    }
  }
  // A last, lone character: a digit with no second, or no digit at all.
  if (n % 2 != 0) {
    const size_t flaw = IsDigit(text[even]) ? n : even;
    return {even / 2, 1, flaw, 1, flaw + uint64_t{1}};
  }
  return Good(even / 2);
}

int hexconv_line_encoder_init(hexconv_line_encoder* e, size_t line_bytes, unsigned flags) {
  const bool usable = line_bytes > 0 && (flags & ~HEXCONV_LOWER) == 0;
  *e = {usable ? line_bytes : 0, 0, flags};
  return usable ? 0 : -1;
}

size_t hexconv_line_encode(hexconv_line_encoder* e, char* text, const void* bytes, size_t n) {
  if (e->line_bytes_ == 0) return 0;  // its init failed
  return EncodeHex(*CurrentKernel().encoder, AlphabetOf(e->flags_), e->line_bytes_,
                   static_cast<const uint8_t*>(bytes), n, &e->column_, text);
}

size_t hexconv_line_encode_bound(size_t line_bytes, size_t n) {
  return MaxEncodedSize(line_bytes > 0 ? line_bytes : 1, n);
}

void hexconv_line_decoder_init(hexconv_line_decoder* d) { Keep(DecodeState(), false, d); }

hexconv_result hexconv_line_decode(hexconv_line_decoder* d, void* bytes, const char* text,
                                   size_t n) {
  if (d->flawed_) return FlawOf(*d, 0);
  DecodeState s = StateOf(*d);
  const DecodeResult r =
      DecodeHex(*CurrentKernel().decoder, text, n, &s, static_cast<uint8_t*>(bytes));
  Keep(s, r.flaw, d);
  return r.flaw ? FlawOf(*d, r.written) : Good(r.written);
}

hexconv_result hexconv_line_decode_end(hexconv_line_decoder* d, void*) {
  if (d->flawed_) return FlawOf(*d, 0);
  DecodeState s = StateOf(*d);
  const bool whole = FinishDecode(&s);
  Keep(s, !whole, d);
  return whole ? Good(0) : FlawOf(*d, 0);
}

const char* hexconv_kernel(void) { return CurrentKernel().encoder->name; }

int hexconv_use_kernel(const char* name) { return UseKernel(name) ? 0 : -1; }

#define HEXCONV_STRING(x) #x
#define HEXCONV_VERSION_STRING(major, minor, patch) \
  HEXCONV_STRING(major) "." HEXCONV_STRING(minor) "." HEXCONV_STRING(patch)

const char* hexconv_version(void) {
  return HEXCONV_VERSION_STRING(HEXCONV_VERSION_MAJOR, HEXCONV_VERSION_MINOR,
                                HEXCONV_VERSION_PATCH);
}
