// Prints the encoder and the decoder that hexconv and unhexconv, built from
// the same sources, choose on this CPU, as "encoder NAME, decoder NAME". The
// command-line tests ask it which kernels a runner (an emulated CPU) gives.
#include <cstdio>

#include "hex_decode.h"
#include "hex_encode.h"

int main() {
  std::printf("encoder %s, decoder %s\n", hexconv::BestEncoder().name,
              hexconv::BestDecoder().name);
  return 0;
}
