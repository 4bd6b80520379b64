// Test helpers shared by the encoder and the command-line tests.
#ifndef HEXCONV_TESTS_REFERENCE_H_
#define HEXCONV_TESTS_REFERENCE_H_

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace hexconv {

using Bytes = std::vector<uint8_t>;

// The hex text format written out the slow, obvious way.
inline std::string Reference(const Bytes& in) {
  std::string text;
  for (size_t i = 0; i < in.size(); ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", in[i]);
    text += pair;
    if ((i + 1) % 30 == 0) text += '\n';
  }
  return text;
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
