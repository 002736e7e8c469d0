# The target runtime objects are built by a project of their own, with the
# mipsel toolchain, and installed from its objects/ directory. Its tests are
# registered in that project (ctest --test-dir <build>/target).
include(ExternalProject)
set(ZOR_TARGET_BINARY_DIR ${CMAKE_BINARY_DIR}/target)
set(ZOR_TARGET_OBJECT_NAMES caretnames ehsearch ulmat_w_sqrt sqrtfd)
set(zor_target_object_files)
foreach(name IN LISTS ZOR_TARGET_OBJECT_NAMES)
  list(APPEND zor_target_object_files ${ZOR_TARGET_BINARY_DIR}/objects/${name}.o)
endforeach()
ExternalProject_Add(zor_target_objects
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/target
  BINARY_DIR ${ZOR_TARGET_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/mipsel-elf.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DZOR_TESTS=${ZOR_TESTS}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${zor_target_object_files}
  INSTALL_COMMAND "")
install(FILES ${zor_target_object_files} DESTINATION ${ZOR_TARGET_MACHINE}/lib)
