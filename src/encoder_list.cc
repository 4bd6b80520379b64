// The encoders built into hexconv: one family of them per instruction set,
// each in a file of its own that adds what it has built for this target (an
// empty list elsewhere). A new family adds its function here and its file to
// the build, and nothing else changes.
#include <algorithm>

#include "hex_encode.h"

namespace hexconv {

void AddScalarEncoders(std::vector<Encoder>* encoders);  // hex_encode.cc, every target
void AddX86Encoders(std::vector<Encoder>* encoders);     // hex_encode_x86.cc
void AddNeonEncoders(std::vector<Encoder>* encoders);    // hex_encode_neon.cc

namespace {

std::vector<Encoder> MakeEncoders() {
  std::vector<Encoder> encoders;
  AddScalarEncoders(&encoders);
  AddX86Encoders(&encoders);
  AddNeonEncoders(&encoders);
  return encoders;
}

}  // namespace

const std::vector<Encoder>& AllEncoders() {
  static const std::vector<Encoder> encoders = MakeEncoders();
  return encoders;
}

const Encoder& BestEncoder() {
  static const Encoder& best = []() -> const Encoder& {
    const auto& all = AllEncoders();
    return *std::find_if(all.rbegin(), all.rend(), [](const Encoder& e) { return e.supported; });
  }();
  return best;
}

}  // namespace hexconv
