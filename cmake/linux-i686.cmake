# 32-bit x86 Linux: cmake -S . -B build/linux-i686 --toolchain cmake/linux-i686.cmake
set(HEXCONV_LINUX_PROCESSOR i686)
set(HEXCONV_LINUX_TRIPLE i686-linux-gnu)
set(HEXCONV_LINUX_QEMU i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
