# 32-bit big-endian MIPS Linux (o32), from Debian's cross compilers
# (g++-mips-linux-gnu); target programs run through qemu-user.
#   cmake -S . -B build/be-mips -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(VARIZE_CROSS_PREFIX /usr/mips-linux-gnu)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)

# Libraries, headers and packages come from the target's prefix only.
set(CMAKE_FIND_ROOT_PATH ${VARIZE_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips;-L;${VARIZE_CROSS_PREFIX})
