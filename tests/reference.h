// Test helpers shared by the kernel and command-line tests and the decode
// fuzzer, which links without GoogleTest.
#ifndef HEXCONV_TESTS_REFERENCE_H_
#define HEXCONV_TESTS_REFERENCE_H_

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace hexconv {

using Bytes = std::vector<uint8_t>;

// The hex text format written out the slow, obvious way: width bytes to a
// line (hexconv's 30 unless told), or one unbroken line when width is 0; in
// upper case unless told.
inline std::string Reference(const Bytes& in, size_t width = 30, bool lower = false) {
  std::string text;
  for (size_t i = 0; i < in.size(); ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, lower ? "%02x" : "%02X", in[i]);
    text += pair;
    if (width > 0 && (i + 1) % width == 0) text += '\n';
  }
  return text;
}

// What decoding hex text gives: the bytes of every pair before the first flaw
// and, when there is one, its place.
struct Decoded {
  std::string bytes;
  bool flaw = false;
  uint64_t line = 0, column = 0;
  uint64_t offset = 0;  // from 0 in the whole text
  bool operator==(const Decoded& o) const {
    return bytes == o.bytes && flaw == o.flaw && line == o.line && column == o.column &&
           offset == o.offset;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Decoded& d) {
  os << d.bytes.size() << " bytes";
  if (d.flaw) {
    os << ", flaw at line " << d.line << ", column " << d.column << ", offset " << d.offset;
  }
  return os;
}

// Hex text decoded the slow, obvious way: line by line, the line end cut off,
// then the line's characters two at a time.
inline Decoded ReferenceDecode(const std::string& text) {
  Decoded d;
  const auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  size_t start = 0;
  for (uint64_t line = 1; start < text.size(); ++line) {
    size_t lf = text.find('\n', start);
    const bool last = lf == std::string::npos;
    if (last) lf = text.size();
    size_t content = lf;  // the end of the digits: before a CR LF
    if (!last && content > start && text[content - 1] == '\r') --content;
    size_t i = start;
    for (; i + 1 < content; i += 2) {
      const int high = value(text[i]), low = value(text[i + 1]);
      if (high < 0 || low < 0) {
        d.flaw = true;
        d.line = line;
        d.column = (high < 0 ? i : i + 1) - start + 1;
        d.offset = start + d.column - 1;
        return d;
      }
      d.bytes += static_cast<char>(high << 4 | low);
    }
    if (i < content) {  // one character left: a flaw itself, or a pair cut short
      d.flaw = true;
      d.line = line;
      d.column = (value(text[i]) < 0 ? i : content) - start + 1;
      d.offset = start + d.column - 1;
      return d;
    }
    start = lf + 1;
  }
  return d;
}

// Plain text (hexconv_decode's) decoded the slow, obvious way: pairs of
// digits and nothing else; the flaw is the first character that is no digit,
// or, after an odd count of digits, the end.
inline Decoded ReferenceDecodePlain(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && ReferenceDecode(text.substr(digits, 1) + "0").bytes.size() == 1) {
    ++digits;
  }
  Decoded d = ReferenceDecode(text.substr(0, digits - digits % 2));
  if (digits < text.size() || text.size() % 2 != 0) {
    d.flaw = true;
    d.line = 1;
    d.column = digits + 1;
    d.offset = digits;
  }
  return d;
}

// n bytes that are the same for the same seed on every run.
inline Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

}  // namespace hexconv

#endif  // HEXCONV_TESTS_REFERENCE_H_
