# Installing Loomwire: the shared libraries with their public headers, a CMake package
# (find_package(Loomwire) gives Loomwire::net, Loomwire::console, Loomwire::console_main),
# a pkg-config file per library, the programs, and a Debian package through CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LW_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/loomwire)
set(LW_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Loomwire)

# The libraries: versioned SONAMEs; installed programs find them in ../lib.
set(lw_libraries loomwire lwconsole lwconsole_main)
foreach(library IN LISTS lw_libraries)
  set_target_properties(${library} PROPERTIES
    VERSION ${PROJECT_VERSION}.0 SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endforeach()
set_target_properties(loomwire PROPERTIES EXPORT_NAME net)
set_target_properties(lwconsole PROPERTIES EXPORT_NAME console)
set_target_properties(lwconsole_main PROPERTIES EXPORT_NAME console_main)

install(TARGETS ${lw_libraries} EXPORT LoomwireTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${LW_INSTALL_INCLUDEDIR})

# Only the exported headers: each component's include/ folder holds nothing else.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/net/include/
                  ${PROJECT_SOURCE_DIR}/platform/console/include/
  DESTINATION ${LW_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT LoomwireTargets NAMESPACE Loomwire:: DESTINATION ${LW_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/LoomwireConfig.cmake.in
  ${PROJECT_BINARY_DIR}/LoomwireConfig.cmake INSTALL_DESTINATION ${LW_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LoomwireConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LoomwireConfig.cmake
              ${PROJECT_BINARY_DIR}/LoomwireConfigVersion.cmake
  DESTINATION ${LW_INSTALL_CMAKEDIR})

# pkg-config: loomwire, loomwire-console, loomwire-console-main.
foreach(pc loomwire loomwire-console loomwire-console-main)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The demo programs and the web server, with what they read beside them.
set_target_properties(${LW_INSTALLED_PROGRAMS} PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS ${LW_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${LW_INSTALLED_PROGRAM_FILES} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# lwhttpd's plug-ins, with their settings beside them (readable by their owner only: a plug-in's
# settings may hold credentials).
install(TARGETS ${LW_INSTALLED_PLUGINS} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/loomwire)
install(FILES ${LW_INSTALLED_PLUGIN_FILES} DESTINATION ${CMAKE_INSTALL_LIBDIR}/loomwire
  PERMISSIONS OWNER_READ OWNER_WRITE)
set_target_properties(${LW_INSTALLED_PLUGINS} PROPERTIES
  INSTALL_RPATH "$ORIGIN/..")

# cpack -G DEB: a package whose dependencies dpkg-shlibdeps reads off the installed binaries.
set(CPACK_PACKAGE_NAME loomwire)
set(CPACK_PACKAGE_VENDOR "Loomwire developers")
set(CPACK_PACKAGE_CONTACT "Loomwire developers <loomwire@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "C++ networking library (HTTP, FTP, WebSocket, web server) with a text console layer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}.0)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The libraries live in the package itself; dpkg-shlibdeps must look there for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/platform/net
                                                ${PROJECT_BINARY_DIR}/platform/console)
include(CPack)
