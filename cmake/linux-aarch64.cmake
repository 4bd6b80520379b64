# 64-bit ARM Linux: cmake -S . -B build/linux-aarch64 --toolchain cmake/linux-aarch64.cmake
set(HEXCONV_LINUX_PROCESSOR aarch64)
set(HEXCONV_LINUX_TRIPLE aarch64-linux-gnu)
set(HEXCONV_LINUX_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
