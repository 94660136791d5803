# Fuzz harnesses: one file per parser of outside input, defining LLVMFuzzerTestOneInput.
#
#   lw_add_fuzzer(NAME <name> SOURCES <harness.cpp...> LIBRARIES <libs...> CORPUS <dir>)
#
# In the normal build (g++, every preset) the harness is linked with a replay driver that runs
# every file of its seed corpus once, and CTest runs that as the test fuzz.<name>: the corpus
# is a regression test. With LW_FUZZ=ON (clang) the harness is a libFuzzer binary instead, and
# the whole tree is compiled with coverage and the address and undefined-behaviour sanitizers so
# that the fuzzer sees into the library. `./dev fuzz` drives that build.
#
# A harness of internal classes links the object libraries that hold them, whose include paths
# carry their internal headers. The target is <name in lower case>_fuzzer; the binary keeps
# the harness's name (build/<preset>/fuzzers/<name>).

include_guard(GLOBAL)
include(LoomwireWarnings)

option(LW_FUZZ "Build the fuzz harnesses as libFuzzer binaries (clang only)" OFF)

set(LW_FUZZ_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LW_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/lwFuzzReplayMain.cpp)
# Every harness, for `./dev fuzz --list` and the lw_fuzzers target.
set_property(GLOBAL PROPERTY LW_FUZZERS "")

if(LW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LW_FUZZ=ON needs clang (libFuzzer); configure with the fuzz preset")
  endif()
  # Coverage for everything the harnesses link, so the fuzzer is guided inside the library too.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(lw_add_fuzzer)
  cmake_parse_arguments(PARSE_ARGV 0 FUZZ "" "NAME;CORPUS" "SOURCES;LIBRARIES")
  if(NOT FUZZ_NAME OR NOT FUZZ_SOURCES OR NOT FUZZ_CORPUS)
    message(FATAL_ERROR "lw_add_fuzzer needs NAME, SOURCES and CORPUS")
  endif()
  get_filename_component(corpus ${FUZZ_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz harness ${FUZZ_NAME}: no corpus folder ${corpus}")
  endif()

  if(FUZZ_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lw_add_fuzzer(${FUZZ_NAME}): unknown arguments ${FUZZ_UNPARSED_ARGUMENTS}")
  endif()

  string(TOLOWER ${FUZZ_NAME}_fuzzer target)
  add_executable(${target} ${FUZZ_SOURCES})
  lw_set_warnings(${target})
  target_link_libraries(${target} PRIVATE ${FUZZ_LIBRARIES})
  target_include_directories(${target} PRIVATE ${LW_FUZZ_SUPPORT_DIR})  # lwFuzzCheck.h
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${FUZZ_NAME}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)

  if(LW_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${target} PRIVATE ${LW_FUZZ_REPLAY_MAIN})
  endif()
  # Both kinds replay the corpus as a test; libFuzzer needs -runs=0 to run a folder once
  # instead of fuzzing on from it (the replay driver skips options).
  add_test(NAME fuzz.${FUZZ_NAME} COMMAND ${target} -runs=0 ${corpus})
  set_tests_properties(fuzz.${FUZZ_NAME} PROPERTIES LABELS fuzz TIMEOUT 60)

  # The list ./dev fuzz reads: name, binary, seed corpus.
  set_property(GLOBAL APPEND PROPERTY LW_FUZZERS "${FUZZ_NAME}\t$<TARGET_FILE:${target}>\t${corpus}")
  if(NOT TARGET lw_fuzzers)
    add_custom_target(lw_fuzzers)
  endif()
  add_dependencies(lw_fuzzers ${target})
endfunction()

# Writes <build>/fuzzers.tsv once every component has added its harnesses.
function(lw_write_fuzzer_list)
  get_property(fuzzers GLOBAL PROPERTY LW_FUZZERS)
  list(JOIN fuzzers "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.tsv CONTENT "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lw_write_fuzzer_list)
