# 64-bit Windows: cmake -S . -B build/win-x86_64 --toolchain cmake/mingw-x86_64.cmake
set(HEXCONV_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
