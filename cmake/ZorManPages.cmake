# Manual pages of the wrapper programs: one source, wrapper/zor-tool.1.in,
# made into one page per program at configure time, with the program's
# name and the installation tree's layout filled in. The pages are listed
# in the global property ZOR_MAN_PAGES, for the lint test.

set(ZOR_MAN_SOURCE ${PROJECT_SOURCE_DIR}/wrapper/zor-tool.1.in)
set(ZOR_MAN_DIR ${CMAKE_BINARY_DIR}/man/man1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZOR_MAN_SOURCE})

# zor_add_man_page(TOOL ADD_DASH ROLE EXAMPLE_ARGS) — the page of zor-TOOL,
# installed into share/man/man1/. ADD_DASH as for zor_add_wrapper_program:
# the leading-dash paragraph is kept only where it is true. ROLE names the
# tool in the page's first sentence; EXAMPLE_ARGS are arguments for the
# example of a relocated run.
function(zor_add_man_page tool add_dash role example_args)
  file(READ ${ZOR_MAN_SOURCE} text)
  if(add_dash)
    string(REGEX REPLACE "\\.\\\\\" (begin|end) leading-dash\n" "" text "${text}")
  else()
    string(REGEX REPLACE "\\.\\\\\" begin leading-dash\n.*\\.\\\\\" end leading-dash\n" "" text "${text}")
  endif()
  set(zor_tool ${tool})
  string(TOUPPER "zor-${tool}" zor_title)
  set(zor_role ${role})
  set(zor_example_args ${example_args})
  set(zor_machine ${ZOR_TARGET_MACHINE})
  set(zor_version ${ZOR_TARGET_VERSION})
  set(zor_bin_dir ${ZOR_BIN_DIR})
  set(zor_lib_dir ${ZOR_LIB_DIR})
  set(zor_libexec_dir ${ZOR_LIBEXEC_DIR})
  # The other two programs; a page does not refer to itself.
  set(others ar nm ranlib cc)
  list(REMOVE_ITEM others ${tool})
  list(TRANSFORM others REPLACE "(.+)" ".BR zor\\\\-\\1 (1)")
  list(JOIN others ",\n" zor_see_also)
  set(page ${ZOR_MAN_DIR}/zor-${tool}.1)
  file(CONFIGURE OUTPUT ${page} CONTENT "${text}" @ONLY)
  install(FILES ${page} DESTINATION share/man/man1)
  set_property(GLOBAL APPEND PROPERTY ZOR_MAN_PAGES ${page})
endfunction()
