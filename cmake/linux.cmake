# Cross build for Linux on another CPU with Debian's cross compilers, for the
# target that the including file names. Every executable built for it (the
# programs, the probe and the tests) is static, so the matching qemu user-mode
# emulator runs them with no target libraries around.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${HEXCONV_LINUX_PROCESSOR})
set(CMAKE_C_COMPILER ${HEXCONV_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${HEXCONV_LINUX_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${HEXCONV_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${HEXCONV_LINUX_QEMU})
endif()
