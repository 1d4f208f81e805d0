# What every cross toolchain file of ours shares.  The including file sets
# CMAKE_SYSTEM_PROCESSOR, VARIZE_CROSS_TRIPLET (Debian's cross compiler
# name, e.g. powerpc-linux-gnu) and VARIZE_QEMU (the qemu-user program).
set(CMAKE_SYSTEM_NAME Linux)

set(VARIZE_CROSS_PREFIX /usr/${VARIZE_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${VARIZE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VARIZE_CROSS_TRIPLET}-g++)

# Libraries, headers and packages come from the target's prefix only; the
# build machine's own (x86-64) builds of them must never be picked.
set(CMAKE_FIND_ROOT_PATH ${VARIZE_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# binfmt_misc may be absent: run target programs through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARIZE_QEMU};-L;${VARIZE_CROSS_PREFIX})
