// Test helpers shared by the encoder and the command-line tests.
#ifndef HEXCONV_TESTS_REFERENCE_H_
#define HEXCONV_TESTS_REFERENCE_H_

#include <gtest/gtest.h>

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

// Compares two texts without printing them whole, however long they are: on
// a difference it gives both sizes, the first offset that differs and the
// bytes around it.
inline testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const size_t from = at < 16 ? 0 : at - 16;
  const auto around = [from](const std::string& text) {
    return testing::PrintToString(text.substr(std::min(from, text.size()), 40));
  };
  return testing::AssertionFailure()
         << "texts of " << actual.size() << " and " << expected.size()
         << " bytes first differ at offset " << at << "; from offset " << from
         << "\n  actual:   " << around(actual) << "\n  expected: " << around(expected);
}

}  // namespace hexconv

#endif  // HEXCONV_TESTS_REFERENCE_H_
