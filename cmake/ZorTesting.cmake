# Test support shared by every test directory.
#
# Helper programs that tests spawn are always host programs: under qemu-arm
# an emulated program cannot exec another emulated one, so a cross build
# takes its helpers from a native build (ZOR_HOST_HELPERS_DIR).

if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in /usr/src/googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT ZOR_HOST_HELPERS_DIR)
    message(FATAL_ERROR "a cross build needs ZOR_HOST_HELPERS_DIR, the helper programs of a native build")
  endif()
  set(ZOR_TEST_HELPERS_DIR ${ZOR_HOST_HELPERS_DIR})
else()
  find_package(GTest REQUIRED)
  set(ZOR_TEST_HELPERS_DIR ${CMAKE_BINARY_DIR}/test-helpers)
  # A cross build points here even before any helper is built.
  file(MAKE_DIRECTORY ${ZOR_TEST_HELPERS_DIR})
endif()

# How a test starts a program of this build: directly, or through the
# emulator when the build is for another machine.
# The words are separated by ";" in the C string; written as an octal
# escape, since CMake would split the definition at a literal one.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(REPLACE ";" "\\073" ZOR_TEST_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
else()
  set(ZOR_TEST_EMULATOR "")
endif()

# Every GoogleTest program writes its results here, one file each, so that
# the skipped cases and their reasons can be listed after a run.
set(ZOR_TEST_RESULTS_DIR ${CMAKE_BINARY_DIR}/test-results)
set(ZOR_TEST_ENVIRONMENT "GTEST_OUTPUT=xml:${ZOR_TEST_RESULTS_DIR}/")
if(ZOR_SANITIZE)
  # Tests provoke allocations that cannot be met; they must fail as malloc
  # does, not stop the sanitizer. Leaks are reported without exceptions:
  # the programs' process-wide state stays reachable until exit.
  list(APPEND ZOR_TEST_ENVIRONMENT
       "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1"
       "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

# zor_add_test_helper(NAME SOURCES...) — a host program that tests spawn.
# In a cross build it is not compiled here; the native one is used.
function(zor_add_test_helper name)
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZOR_TEST_HELPERS_DIR})
  set_property(GLOBAL APPEND PROPERTY ZOR_TEST_HELPER_TARGETS ${name})
endfunction()

# A test that hangs must fail, not hold the run: every test gets this
# limit unless it sets a tighter one of its own.
set(ZOR_TEST_TIME_LIMIT 300)

# zor_limit_test_time(TESTS...) — the time limit above for each test.
function(zor_limit_test_time)
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${ZOR_TEST_TIME_LIMIT})
endfunction()

# zor_add_gtest(NAME SOURCES... [LIBS libs...]) — one GoogleTest program,
# registered as one test.
function(zor_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZOR_TEST_HELPERS_DIR="${ZOR_TEST_HELPERS_DIR}"
    ZOR_TEST_EMULATOR="${ZOR_TEST_EMULATOR}"
    ZOR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZOR_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ZOR_TEST_ENVIRONMENT}")
  zor_limit_test_time(${name})
endfunction()
