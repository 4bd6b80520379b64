// Each family of kernels adds to its list what it has built for this target
// (nothing, on CPUs it is not for), slowest first, each entry marked with
// whether this CPU can run it. kernel_list.cc calls them in turn.
#ifndef HEXCONV_KERNEL_FAMILIES_H_
#define HEXCONV_KERNEL_FAMILIES_H_

#include <vector>

#include "hex_decode.h"
#include "hex_encode.h"

namespace hexconv {

void AddScalarEncoders(std::vector<Encoder>* encoders);  // hex_encode.cc, every target
void AddX86Encoders(std::vector<Encoder>* encoders);     // hex_encode_x86.cc
void AddNeonEncoders(std::vector<Encoder>* encoders);    // hex_encode_neon.cc

void AddScalarDecoders(std::vector<Decoder>* decoders);  // hex_decode.cc, every target
void AddX86Decoders(std::vector<Decoder>* decoders);     // hex_decode_x86.cc
void AddNeonDecoders(std::vector<Decoder>* decoders);    // hex_decode_neon.cc

// Whether the line end of end_length characters ("\n", "\r\n", or none when
// 0) stands at text.
inline bool LineEndAt(const char* text, size_t end_length) {
  switch (end_length) {
    case 1:
      return text[0] == '\n';
    case 2:
      return text[0] == '\r' && text[1] == '\n';
    default:
      return true;
  }
}

// The portable decoder, which vector decoders may fall back on for lines too
// short for their vectors.
size_t DecodeLinesScalar(const char* text, size_t digits, size_t end_length, size_t lines,
                         uint8_t* out);

}  // namespace hexconv

#endif  // HEXCONV_KERNEL_FAMILIES_H_
