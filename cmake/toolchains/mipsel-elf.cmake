# Target runtime objects: bare-metal MIPS32 release 2, o32, little-endian,
# position-dependent code (no abicalls, no PIC, no small-data addressing).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET mipsel-unknown-elf)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET mipsel-unknown-elf)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The float ABI is chosen per object (soft-float by default, hard double
# for the FPU square root and its test).
set(ZOR_MIPS_FLAGS "-march=mips32r2 -mabi=32 -EL -mno-abicalls -fno-pic -G0")
set(CMAKE_C_FLAGS_INIT "${ZOR_MIPS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZOR_MIPS_FLAGS} -fno-exceptions -fno-rtti")
# Programs (the tests) are linked by ld.lld itself: the bare-metal driver
# would hand the link to a host gcc.
find_program(ZOR_LLD NAMES ld.lld ld.lld-14 REQUIRED)
set(CMAKE_C_LINK_EXECUTABLE "${ZOR_LLD} <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE "${ZOR_LLD} <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
