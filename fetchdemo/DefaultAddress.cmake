# demo_default_address: the address a demo program goes to without an argument, read from its
# settings file, and the usage lines that name it; fetchdemo and wschat both use it. Defined
# here, included from the top-level build file, so that wschat does not depend on fetchdemo's
# own build file.
set(LW_DEFAULT_ADDRESS_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(demo_default_address STATIC ${LW_DEFAULT_ADDRESS_DIR}/src/DefaultAddress.cpp)
target_include_directories(demo_default_address PUBLIC ${LW_DEFAULT_ADDRESS_DIR}/include)
target_link_libraries(demo_default_address PUBLIC lwconsole loomwire)
lw_set_warnings(demo_default_address)
