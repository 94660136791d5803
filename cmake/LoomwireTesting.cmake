# One way to add a GoogleTest executable, for every component.
#
#   lw_add_gtest(NAME <target> PREFIX <component.> SOURCES <files...> [LIBRARIES <libs...>]
#                [TIMEOUT <seconds>] [INTERNAL [<dirs...>]] [MAIN <gtest_main|none>])
#
# Builds <target> from SOURCES, links LIBRARIES and GoogleTest (with its main unless MAIN none),
# sets the warning flags and lets CTest discover every test in it, named <prefix><Suite>.<Test>.
# The prefix is the component's (net., ftp., console., fetchdemo., ...), so that
# `ctest -R '^console\.'` runs all of a component's tests.
# A test that calls GTEST_SKIP() is reported by CTest as skipped (not passed), with GoogleTest's
# message giving the reason. TIMEOUT is each test's limit in seconds (default 60; five times
# that in a sanitizer build). INTERNAL puts a library's private
# sources on the include path, for tests of internal classes: bare INTERNAL means ../src beside
# the tests folder; or name the folders.
#
# Target names: lower case words joined by '_'; a GoogleTest executable is
# <library or program>_<group>_tests (loomwire_unit_tests, lwconsole_tests, fetchdemo_tests).

include_guard(GLOBAL)
include(GoogleTest)
include(LoomwireWarnings)

set(LW_TEST_TIMEOUT_DEFAULT 60)
# Sanitizer builds run several times slower; their limits grow with them.
if(LW_SANITIZE)
  set(LW_TEST_TIMEOUT_FACTOR 5)
else()
  set(LW_TEST_TIMEOUT_FACTOR 1)
endif()

function(lw_add_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;PREFIX;TIMEOUT;MAIN" "SOURCES;LIBRARIES;INTERNAL")
  if(NOT ARG_NAME OR NOT ARG_SOURCES OR NOT ARG_PREFIX)
    message(FATAL_ERROR "lw_add_gtest: NAME, PREFIX and SOURCES are required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lw_add_gtest(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${LW_TEST_TIMEOUT_DEFAULT})
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${LW_TEST_TIMEOUT_FACTOR}")

  add_executable(${ARG_NAME} ${ARG_SOURCES})
  lw_set_warnings(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} GTest::gtest Threads::Threads)
  if(NOT ARG_MAIN STREQUAL "none")
    target_link_libraries(${ARG_NAME} PRIVATE GTest::gtest_main)
  endif()

  if("INTERNAL" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../src)
  elseif(ARG_INTERNAL)
    target_include_directories(${ARG_NAME} PRIVATE ${ARG_INTERNAL})
  endif()

  gtest_discover_tests(${ARG_NAME}
    TEST_PREFIX "${ARG_PREFIX}"
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
