// A list of kernels of one direction, in fixed storage: the library
// allocates nothing, not even for its lists. Families add to it, slowest
// first (kernel_families.h).
#ifndef HEXCONV_KERNEL_LIST_H_
#define HEXCONV_KERNEL_LIST_H_

#include <cstddef>

namespace hexconv {

template <typename Kernel>
struct KernelList {
  // More than every family of a target adds (scalar, ssse3, avx2, avx512).
  static constexpr size_t kCapacity = 8;
  Kernel entries[kCapacity] = {};
  size_t count = 0;

  // A list full already keeps its entries: the build's tests see the lost one.
  void push_back(const Kernel& kernel) {
    if (count < kCapacity) entries[count++] = kernel;
  }
  const Kernel* begin() const { return entries; }
  const Kernel* end() const { return entries + count; }
  const Kernel& front() const { return entries[0]; }
  const Kernel& operator[](size_t i) const { return entries[i]; }
  size_t size() const { return count; }
};

}  // namespace hexconv

#endif  // HEXCONV_KERNEL_LIST_H_
