# 32-bit big-endian PowerPC Linux, the device's own kind of target, from
# Debian's cross compilers (g++-powerpc-linux-gnu).  Target programs run
# through qemu-user, so CTest runs the whole suite on a build machine.
#   cmake -S . -B build/be -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-powerpc.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(VARIZE_CROSS_PREFIX /usr/powerpc-linux-gnu)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

# Libraries, headers and packages come from the target's prefix only; the
# build machine's own (x86-64) builds of them must never be picked.
set(CMAKE_FIND_ROOT_PATH ${VARIZE_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# binfmt_misc may be absent: run target programs through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc;-L;${VARIZE_CROSS_PREFIX})
