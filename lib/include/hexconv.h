/* libhexconv: bytes to hex text and back, strictly, with the fastest vector
 * kernels the CPU has. C, usable from C++.
 *
 * Two ways of writing hex: plain (2 digits per byte, nothing else: a hash, a
 * key, a blob) and lines (so many bytes to a line, each full line ended by a
 * line feed, as the hexconv program writes them, for a stream cut anywhere).
 * Decoding is strict: pairs of digits in either case, high half first, and in
 * lines nothing but LF or CR LF between them; anything else is a flaw, and
 * decoding stops at the first one, naming its place.
 *
 * No function allocates memory, does I/O or keeps state of its own: every
 * state is in a struct the caller owns, so that every function may be called
 * from any thread. The one global is the choice of kernel (hexconv_kernel),
 * made once on first use, or by hexconv_use_kernel. */
#ifndef HEXCONV_H_
#define HEXCONV_H_

#include <stddef.h>
#include <stdint.h>

#define HEXCONV_VERSION_MAJOR 1
#define HEXCONV_VERSION_MINOR 5
#define HEXCONV_VERSION_PATCH 0

#if defined(HEXCONV_BUILDING) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define HEXCONV_API __attribute__((visibility("default")))
#else
#define HEXCONV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* flags: lower-case digits (a-f); 0 gives upper case (A-F). */
#define HEXCONV_LOWER 1u

/* What a decoding call did. */
typedef struct hexconv_result {
  size_t written; /* bytes written: all the bytes of the pairs before the flaw */
  int flawed;     /* 1 when decoding stopped at a flaw, else 0 */
  /* The flaw's place, when flawed (else 0): its offset from 0 in the whole
   * text fed so far, and its line and column (bytes of that line), both from
   * 1. It is the first byte that cannot stand where it stands; for a pair
   * cut short by a line end, that line end, and by the end of the text, one
   * past the text's last byte. 64 bits wide on every system. */
  uint64_t offset;
  uint64_t line;
  uint64_t column;
} hexconv_result;

/* Writes the 2 * n digits of bytes[0, n) to text, high half first, with no
 * separator, line end or terminating zero, in upper case, or lower case
 * where flags has HEXCONV_LOWER. Returns 2 * n.
 * REQUIRES: text has room for 2 * n characters; the two do not overlap. */
HEXCONV_API size_t hexconv_encode(char *text, const void *bytes, size_t n, unsigned flags);

/* Decodes text[0, n), pairs of hex digits in either case and nothing else,
 * into bytes. On a flaw (the first byte that is no digit; where every byte
 * is one and n is odd, the lone last digit's missing pair: offset n, line 1,
 * column n + 1) it stops there: bytes holds the bytes of every pair before
 * it, and bytes[written, n / 2) may have been written too.
 * REQUIRES: bytes has room for n / 2 bytes; the two do not overlap. */
HEXCONV_API hexconv_result hexconv_decode(void *bytes, const char *text, size_t n);

/* Lines: line_bytes bytes to a line, each full line ended by one line feed,
 * the last line ended only when it is full. The state carries the place on
 * the current line from one call to the next. Its fields are private. */
typedef struct hexconv_line_encoder {
  size_t line_bytes_;
  size_t column_; /* bytes on the current line */
  unsigned flags_;
} hexconv_line_encoder;

/* Starts a text of line_bytes bytes a line (the hexconv program's is 30),
 * in the case flags asks for (as in hexconv_encode). Returns 0, or -1 when
 * line_bytes is 0 or flags holds another bit, leaving e unusable. */
HEXCONV_API int hexconv_line_encoder_init(hexconv_line_encoder *e, size_t line_bytes,
                                          unsigned flags);

/* Encodes bytes[0, n) on from where the last call left the line, a line feed
 * after every full line; returns the number of characters written to text.
 * Any cut of the bytes into calls gives the same text as one call.
 * REQUIRES: e was initialised with success; text has room for
 * hexconv_line_encode_bound(line_bytes, n) characters; they do not overlap. */
HEXCONV_API size_t hexconv_line_encode(hexconv_line_encoder *e, char *text, const void *bytes,
                                       size_t n);

/* Room enough for one hexconv_line_encode call of n bytes, wherever the line
 * stands: 2 * n + n / line_bytes + 1.
 * REQUIRES: line_bytes > 0; n <= (SIZE_MAX - 1) / 3. */
HEXCONV_API size_t hexconv_line_encode_bound(size_t line_bytes, size_t n);

/* Reads what the unhexconv program reads: lines of pairs of digits in either
 * case, of any length, empty ones too, ended by LF or CR LF, with or without
 * a final line end; a pair never spans a line end. The state carries what a
 * cut left over (a digit, a CR, the place) from one call to the next, so any
 * cut of a text gives the same bytes and the same flaw. Its fields are
 * private. */
typedef struct hexconv_line_decoder {
  uint64_t offset_; /* of the next byte of text */
  uint64_t line_;
  uint64_t column_;
  size_t line_digits_; /* the shape of the last whole line */
  size_t line_end_;
  int high_; /* a first digit waiting for its second, or -1 */
  int cr_;   /* the last byte was a CR waiting for its LF */
  int flawed_;
} hexconv_line_decoder;

/* Starts a text. */
HEXCONV_API void hexconv_line_decoder_init(hexconv_line_decoder *d);

/* Decodes the next piece of the text, text[0, n), into bytes. On a flaw it
 * stops there, as hexconv_decode does (bytes past written, up to n / 2 + 1,
 * may have been written too), and every later call returns the same flaw
 * and writes nothing.
 * REQUIRES: d was initialised; bytes has room for n / 2 + 1 bytes (a digit
 * left by the last piece may pair with this one's first); no overlap. */
HEXCONV_API hexconv_result hexconv_line_decode(hexconv_line_decoder *d, void *bytes,
                                               const char *text, size_t n);

/* The end of the text: a digit left without its second (a flaw one past the
 * text's last byte) or a CR without its LF (a flaw at the CR) is a flaw
 * there; a flaw found before is returned again. Writes nothing to bytes
 * (written is 0); it may be null. */
HEXCONV_API hexconv_result hexconv_line_decode_end(hexconv_line_decoder *d, void *bytes);

/* The kernel in use, by name: "scalar", "ssse3", "avx2", "avx512" or "neon".
 * Chosen on first use: the fastest that the CPU has. */
HEXCONV_API const char *hexconv_kernel(void);

/* Makes the kernel of that name the one in use, for every thread (for tests
 * and benchmarks: every kernel gives the same results). Returns 0, or -1 when
 * the name is unknown or the CPU lacks the kernel, the choice then
 * unchanged. */
HEXCONV_API int hexconv_use_kernel(const char *name);

/* The library's version, "MAJOR.MINOR.PATCH", as the macros above give the
 * header's. */
HEXCONV_API const char *hexconv_version(void);

#ifdef __cplusplus
}
#endif

#endif /* HEXCONV_H_ */
