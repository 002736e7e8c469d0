# The target runtime objects are built by a project of their own, with the
# mipsel toolchain, and installed from its objects/ directory.
include(ExternalProject)
set(ZOR_TARGET_BINARY_DIR ${CMAKE_BINARY_DIR}/target)
ExternalProject_Add(zor_target_objects
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/target
  BINARY_DIR ${ZOR_TARGET_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/mipsel-elf.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DZOR_TESTS=${ZOR_TESTS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
