# 32-bit Windows: cmake -S . -B build/win-i686 --toolchain cmake/mingw-i686.cmake
set(HEXCONV_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
