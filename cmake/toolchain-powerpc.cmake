# 32-bit big-endian PowerPC Linux, the device's own kind of target, from
# Debian's cross compilers (g++-powerpc-linux-gnu).  Target programs run
# through qemu-user, so CTest runs the whole suite on a build machine.
#   cmake -S . -B build/be -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-powerpc.cmake
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(VARIZE_CROSS_TRIPLET powerpc-linux-gnu)
set(VARIZE_QEMU qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
