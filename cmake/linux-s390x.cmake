# IBM Z Linux, big-endian: cmake -S . -B build/linux-s390x --toolchain cmake/linux-s390x.cmake
set(HEXCONV_LINUX_PROCESSOR s390x)
set(HEXCONV_LINUX_TRIPLE s390x-linux-gnu)
set(HEXCONV_LINUX_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
