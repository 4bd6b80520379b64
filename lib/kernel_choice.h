// The kernel the library uses: one family's encoder and decoder, the fastest
// the CPU has unless hexconv_use_kernel chose another. The only state the
// library keeps, safe to read and change from any thread.
#ifndef HEXCONV_KERNEL_CHOICE_H_
#define HEXCONV_KERNEL_CHOICE_H_

#include "hex_decode.h"
#include "hex_encode.h"

namespace hexconv {

struct Kernel {
  const Encoder* encoder;
  const Decoder* decoder;
};

// The kernel in use; on the first call, the fastest supported one.
const Kernel& CurrentKernel();

// Makes the supported family of that name the kernel in use; false, the
// choice unchanged, where there is none.
bool UseKernel(const char* name);

}  // namespace hexconv

#endif  // HEXCONV_KERNEL_CHOICE_H_
