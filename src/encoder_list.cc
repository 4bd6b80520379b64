// The encoders built into hexconv: one family of them per instruction set,
// each in a file of its own. A new family declares its function in
// encoder_families.h, is called here, adds its file to the build, and nothing
// else changes.
#include <algorithm>

#include "encoder_families.h"
#include "hex_encode.h"

namespace hexconv {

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

const Encoder& ChooseEncoder(const std::vector<Encoder>& encoders) {
  return *std::find_if(encoders.rbegin(), encoders.rend(),
                       [](const Encoder& e) { return e.supported; });
}

const Encoder& BestEncoder() {
  static const Encoder& best = ChooseEncoder(AllEncoders());
  return best;
}

}  // namespace hexconv
