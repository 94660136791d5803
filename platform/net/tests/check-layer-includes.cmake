# Builds each layer probe and checks the outcome: a probe that includes a header of its own or a
# lower layer compiles, one that includes a header of a higher or a neighbouring layer fails
# because the header is not found (and for no other reason).
#
#   cmake -DBUILD_DIR=<dir> -DPROBES=<target:header:seen|unseen,...> -P check-layer-includes.cmake
string(REPLACE "," ";" PROBES "${PROBES}")
set(failures 0)
foreach(probe IN LISTS PROBES)
  string(REPLACE ":" ";" fields ${probe})
  list(GET fields 0 target)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "seen" AND NOT result EQUAL 0)
    message(SEND_ERROR "${target} should compile with ${header}:\n${output}")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "unseen")
    string(FIND "${output}" "${header}: No such file" missing)
    if(result EQUAL 0 OR missing EQUAL -1)
      message(SEND_ERROR "${target} should fail to find ${header}:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer probe(s) broke the layering")
endif()
