// Vector decoders for neon CPUs (to be written).
#include "kernel_families.h"

namespace hexconv {

void AddNeonDecoders(std::vector<Decoder>*) {}

}  // namespace hexconv
