// Vector decoders for x86 CPUs (to be written).
#include "kernel_families.h"

namespace hexconv {

void AddX86Decoders(std::vector<Decoder>*) {}

}  // namespace hexconv
