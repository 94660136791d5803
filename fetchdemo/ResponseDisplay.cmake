# fetchdemo_display: the response display, the coloured heading and the client's error box that
# fetchdemo and postdemo both show. The sources stay with fetchdemo, which they were written
# for; the target is defined here, included from the top-level build file, so that
# postdemo does not depend on fetchdemo's own build file.
set(LW_DISPLAY_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(fetchdemo_display STATIC
  ${LW_DISPLAY_DIR}/src/DispClientError.cpp
  ${LW_DISPLAY_DIR}/src/DispHeading.cpp
  ${LW_DISPLAY_DIR}/src/DispResponse.cpp
)
target_include_directories(fetchdemo_display PUBLIC ${LW_DISPLAY_DIR}/include)
target_link_libraries(fetchdemo_display PUBLIC lwconsole loomwire)
lw_set_warnings(fetchdemo_display)
