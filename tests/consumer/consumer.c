/* A C program over libhexconv: a buffer there and back, plain and in
 * hexconv's lines, and a flaw; prints the kernel and "ok", or what failed. */
#include <hexconv.h>
#include <stdio.h>
#include <string.h>

static int fail(const char *what) {
  printf("FAILED: %s\n", what);
  return 1;
}

int main(void) {
  unsigned char bytes[100], back[100];
  char text[256];
  hexconv_line_encoder e;
  hexconv_line_decoder d;
  hexconv_result r;
  size_t i, n;
  /* The product is cut to 8 bits. The first four values are 11, 48, 85 and 122, which gives the
     text 0b30557a expected below. */
  for (i = 0; i < sizeof bytes; ++i) bytes[i] = (unsigned char)(i * 37 + 11);
  if (hexconv_encode(text, bytes, 4, HEXCONV_LOWER) != 8 || memcmp(text, "0b30557a", 8) != 0)
    return fail("hexconv_encode");
  r = hexconv_decode(back, text, 8);
  if (r.flawed || r.written != 4 || memcmp(back, bytes, 4) != 0) return fail("hexconv_decode");
  if (hexconv_line_encoder_init(&e, 30, 0) != 0) return fail("hexconv_line_encoder_init");
  n = hexconv_line_encode(&e, text, bytes, sizeof bytes);
  /* 100 bytes make 200 digits, and 100 / 30 = 3 line ends make 203: the last line, of 10 bytes,
     gets none. Index 60 is just past the first line's 30 pairs. */
  if (n != 2 * sizeof bytes + sizeof bytes / 30 || text[60] != '\n' || text[1] != 'B')
    return fail("hexconv_line_encode");
  hexconv_line_decoder_init(&d);
  r = hexconv_line_decode(&d, back, text, n);
  if (r.flawed || r.written != sizeof bytes || memcmp(back, bytes, sizeof bytes) != 0)
    return fail("hexconv_line_decode");
  r = hexconv_line_decode(&d, back, "\n41x", 4);
  if (!r.flawed || r.offset != n + 3 || r.line != 5 || r.column != 3)
    return fail("hexconv_line_decode's flaw");
  if (strcmp(hexconv_version(), "1.5.0") != 0) return fail("hexconv_version");
  printf("%s ok\n", hexconv_kernel());
  return 0;
}
