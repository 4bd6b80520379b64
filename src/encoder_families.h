// Each family of encoders adds to the list what it has built for this target
// (nothing, on CPUs it is not for), slowest first, each entry marked with
// whether this CPU can run it. encoder_list.cc calls them in turn.
#ifndef HEXCONV_ENCODER_FAMILIES_H_
#define HEXCONV_ENCODER_FAMILIES_H_

#include <vector>

#include "hex_encode.h"

namespace hexconv {

void AddScalarEncoders(std::vector<Encoder>* encoders);  // hex_encode.cc, every target
void AddX86Encoders(std::vector<Encoder>* encoders);     // hex_encode_x86.cc
void AddNeonEncoders(std::vector<Encoder>* encoders);    // hex_encode_neon.cc

}  // namespace hexconv

#endif  // HEXCONV_ENCODER_FAMILIES_H_
