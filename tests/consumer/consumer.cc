// A C++ program over libhexconv: a buffer there and back, in lower case, and
// the same text in lines cut into pieces; prints the kernel and "ok".
#include <hexconv.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
  std::vector<unsigned char> bytes(1000);
  // Values wrap at 256. The first three, 0, 7 and 14, give the 00070e checked below.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  std::string text(2 * bytes.size(), '\0');
  hexconv_encode(&text[0], bytes.data(), bytes.size(), HEXCONV_LOWER);
  std::vector<unsigned char> back(bytes.size());
  const hexconv_result r = hexconv_decode(back.data(), text.data(), text.size());
  if (r.flawed || back != bytes || text.compare(0, 6, "00070e") != 0) {
    std::puts("FAILED: plain");
    return 1;
  }
  hexconv_line_encoder e;
  hexconv_line_encoder_init(&e, 16, 0);
  std::string lines;
  // Lines of 16 bytes don't divide into pieces of 7, so line ends fall inside pieces and the
  // encoder must keep its place in the line between calls. The last piece has 6 bytes.
  for (size_t at = 0; at < bytes.size(); at += 7) {
    const size_t n = bytes.size() - at < 7 ? bytes.size() - at : 7;
    std::string piece(hexconv_line_encode_bound(16, n), '\0');
    // The piece starts at its upper bound and shrinks to the count written.
    piece.resize(hexconv_line_encode(&e, &piece[0], &bytes[at], n));
    lines += piece;
  }
  hexconv_line_decoder d;
  hexconv_line_decoder_init(&d);
  std::vector<unsigned char> out(lines.size() / 2 + 1);
  const hexconv_result whole = hexconv_line_decode(&d, out.data(), lines.data(), lines.size());
  // Only the end of the text can show that a last digit has no partner, so this call follows the
  // decoding.
  const hexconv_result end = hexconv_line_decode_end(&d, nullptr);
  out.resize(whole.written);
  // 1000 / 16 = 62 line ends; the last 8 bytes have none after them.
  if (whole.flawed || end.flawed || out != bytes || lines.size() != 2000 + 1000 / 16) {
    std::puts("FAILED: lines");
    return 1;
  }
  std::printf("%s ok\n", hexconv_kernel());
  return 0;
}
