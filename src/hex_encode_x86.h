// Vector encoders for x86 CPUs. Each is compiled for its own instruction set
// inside the one binary, so the program runs on any x86 CPU and uses what the
// one it runs on has.
#ifndef HEXCONV_HEX_ENCODE_X86_H_
#define HEXCONV_HEX_ENCODE_X86_H_

#include <vector>

#include "hex_encode.h"

namespace hexconv {

// Appends the vector encoders built for this target, slowest first, each
// marked with whether this CPU supports it. Appends nothing on other CPUs
// or compilers.
void AddX86Encoders(std::vector<Encoder>* encoders);

}  // namespace hexconv

#endif  // HEXCONV_HEX_ENCODE_X86_H_
