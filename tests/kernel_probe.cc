// Prints the encoder and the decoder that hexconv and unhexconv, built from
// the same library, choose on this CPU, as "encoder NAME, decoder NAME" (one
// kernel does both). The command-line tests ask it which kernels a runner (an
// emulated CPU) gives.
#include <cstdio>

#include "hexconv.h"

int main() {
  std::printf("encoder %s, decoder %s\n", hexconv_kernel(), hexconv_kernel());
  return 0;
}
