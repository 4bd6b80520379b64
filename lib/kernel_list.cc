// The encoders and decoders built into the programs: one family of each per
// instruction set, each in a file of its own. A new family declares its
// function in kernel_families.h, is called here, adds its file to the build,
// and names in each of its entries the CPU flags it needs (which the tests
// compare with what the system reports); nothing else changes.
#include <algorithm>

#include "kernel_families.h"

namespace hexconv {

namespace {

std::vector<Encoder> MakeEncoders() {
  std::vector<Encoder> encoders;
  AddScalarEncoders(&encoders);
  AddX86Encoders(&encoders);
  AddNeonEncoders(&encoders);
  return encoders;
}

std::vector<Decoder> MakeDecoders() {
  std::vector<Decoder> decoders;
  AddScalarDecoders(&decoders);
  AddX86Decoders(&decoders);
  AddNeonDecoders(&decoders);
  return decoders;
}

// The last supported entry: lists go from the slowest to the fastest.
template <typename Kernel>
const Kernel& Fastest(const std::vector<Kernel>& kernels) {
  return *std::find_if(kernels.rbegin(), kernels.rend(),
                       [](const Kernel& k) { return k.supported; });
}

}  // namespace

const std::vector<Encoder>& AllEncoders() {
  static const std::vector<Encoder> encoders = MakeEncoders();
  return encoders;
}

const Encoder& ChooseEncoder(const std::vector<Encoder>& encoders) { return Fastest(encoders); }

const Encoder& BestEncoder() {
  static const Encoder& best = ChooseEncoder(AllEncoders());
  return best;
}

const std::vector<Decoder>& AllDecoders() {
  static const std::vector<Decoder> decoders = MakeDecoders();
  return decoders;
}

const Decoder& ChooseDecoder(const std::vector<Decoder>& decoders) { return Fastest(decoders); }

const Decoder& BestDecoder() {
  static const Decoder& best = ChooseDecoder(AllDecoders());
  return best;
}

}  // namespace hexconv
