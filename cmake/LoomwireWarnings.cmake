# Warning flags, set on each target of the tree rather than for the whole directory, so a target
# brought in from elsewhere keeps its own.
#
#   lw_set_warnings(<target>)
#
# Every target of the tree that compiles code must have them: the configure step fails, naming
# the target, when one was left out.

include_guard(GLOBAL)

function(lw_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  set_property(TARGET ${target} PROPERTY LW_WARNINGS ON)
endfunction()

# The targets of a folder and of all folders below it.
function(lw_targets_below directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    lw_targets_below(${subdirectory} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(lw_check_warnings)
  lw_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       AND sources)
      get_target_property(warnings ${target} LW_WARNINGS)
      if(NOT warnings)
        message(FATAL_ERROR "target ${target} compiles code without lw_set_warnings(${target})")
      endif()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lw_check_warnings)
