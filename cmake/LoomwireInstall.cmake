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
# The networking library's layers each have one; their headers install side by side.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/net/transport/include/
                  ${PROJECT_SOURCE_DIR}/platform/net/http/include/
                  ${PROJECT_SOURCE_DIR}/platform/net/ftp/include/
                  ${PROJECT_SOURCE_DIR}/platform/net/websocket/include/
                  ${PROJECT_SOURCE_DIR}/platform/net/server/include/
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

# The demo programs and the web server.
set_target_properties(${LW_INSTALLED_PROGRAMS} PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS ${LW_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# lwhttpd's plug-ins.
install(TARGETS ${LW_INSTALLED_PLUGINS} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/loomwire)
set_target_properties(${LW_INSTALLED_PLUGINS} PROPERTIES
  INSTALL_RPATH "$ORIGIN/..")

# The settings of the programs (LW_INSTALLED_PROGRAM_FILES) and of the plug-ins
# (LW_INSTALLED_PLUGIN_FILES, readable by their owner only: they may hold credentials) go where
# Debian keeps settings: /etc/loomwire for an install into /usr (the .deb), PREFIX/etc/loomwire
# for any other prefix. The prefix is known at install time only, hence the code.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(lw_etc_dir /etc)
  else()
    set(lw_etc_dir \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  set(lw_settings_dir \"\${lw_etc_dir}/loomwire\")
  file(INSTALL DESTINATION \"\${lw_settings_dir}\" TYPE FILE
       FILES ${LW_INSTALLED_PROGRAM_FILES})
  file(INSTALL DESTINATION \"\${lw_settings_dir}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE FILES ${LW_INSTALLED_PLUGIN_FILES})
  # lwhttpd's default configuration, and its logrotate file beside the system's.
  file(INSTALL DESTINATION \"\${lw_settings_dir}\" TYPE FILE FILES ${LW_HTTPD_PACKAGE_DIR}/lwhttpd.conf)
  file(INSTALL DESTINATION \"\${lw_etc_dir}/logrotate.d\" TYPE FILE
       FILES ${LW_HTTPD_PACKAGE_DIR}/lwhttpd.logrotate RENAME lwhttpd)
")

# lwhttpd as a systemd service (and its socket, for socket activation).
install(FILES ${LW_HTTPD_PACKAGE_DIR}/lwhttpd.service ${LW_HTTPD_PACKAGE_DIR}/lwhttpd.socket
  DESTINATION lib/systemd/system)

# cpack -G DEB: a package whose dependencies dpkg-shlibdeps reads off the installed binaries.
set(CPACK_PACKAGE_NAME loomwire)
set(CPACK_PACKAGE_VENDOR "Loomwire developers")
set(CPACK_PACKAGE_CONTACT "Loomwire developers <loomwire@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "C++ networking library (HTTP, FTP, WebSocket, web server) with a text console layer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}.0)
# The install runs with the prefix /usr into a staging DESTDIR, so that the settings land in
# /etc (see above).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The libraries live in the package itself; dpkg-shlibdeps must look there for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/platform/net
                                                ${PROJECT_BINARY_DIR}/platform/console)
# The settings are the package's configuration files: an upgrade keeps what the user changed.
set(lw_conffiles "")
foreach(file IN LISTS LW_INSTALLED_PROGRAM_FILES LW_INSTALLED_PLUGIN_FILES)
  get_filename_component(name ${file} NAME)
  string(APPEND lw_conffiles "/etc/loomwire/${name}\n")
endforeach()
string(APPEND lw_conffiles "/etc/loomwire/lwhttpd.conf\n/etc/logrotate.d/lwhttpd\n")
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "${lw_conffiles}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
include(CPack)

# The .deb built from this tree and checked: its Depends against what its binaries link, its
# settings under /etc.
if(LW_BUILD_TESTS)
  add_test(NAME install.deb_package
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/deb-package-test.sh
            ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/deb-test)
  set_tests_properties(install.deb_package PROPERTIES TIMEOUT 300)
endif()
