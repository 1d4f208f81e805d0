# 32-bit big-endian MIPS Linux (o32), from Debian's cross compilers
# (g++-mips-linux-gnu); target programs run through qemu-user.
#   cmake -S . -B build/be-mips -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips.cmake
set(CMAKE_SYSTEM_PROCESSOR mips)
set(VARIZE_CROSS_TRIPLET mips-linux-gnu)
set(VARIZE_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
