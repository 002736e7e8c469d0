# Host programs for 64-bit ARM Linux, built with clang and lld against
# Debian's arm64 cross libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")

set(ZOR_ARM64_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${ZOR_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No binfmt registration is assumed: programs of this build run through
# qemu-aarch64 explicitly. qemu-user ignores RLIMIT_AS, and a 64-bit
# guest's address space is as large as this machine's: a test that fills
# the heap would take the machine's memory first. The guest gets 16 GiB
# of address space (-R): room for the tests' 2 GiB strings and their
# copies, and an end that such a test reaches in seconds.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -R 0x400000000 -L ${ZOR_ARM64_ROOT})
