# cmake --install puts the tool, the demonstration program, the man page and
# the library with its public headers and CMake package under the prefix;
# cpack -G DEB makes a Debian package of the same files. Other projects then
# use the library with
#   find_package(stowpak)
#   target_link_libraries(app PRIVATE stowpak::stowpak)
include(CMakePackageConfigHelpers)

set(STOWPAK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/stowpak)

install(TARGETS stowpak_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET Project1)
  # Installed under a name of its own: "Project1" in a bin directory would
  # say nothing about what it is.
  install(PROGRAMS $<TARGET_FILE:Project1> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME stowpak-demo)
endif()
if(STOWPAK_MAN_PAGE)
  install(FILES ${STOWPAK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Shell completion where bash-completion and Debian's zsh look for it.
install(FILES ${PROJECT_SOURCE_DIR}/cli/completion/stowpak.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME stowpak)
install(FILES ${PROJECT_SOURCE_DIR}/cli/completion/_stowpak DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

install(TARGETS stowpak EXPORT stowpakTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${STOWPAK_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/stowpak)
install(EXPORT stowpakTargets NAMESPACE stowpak:: DESTINATION ${STOWPAK_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/stowpakConfig.cmake.in
  ${PROJECT_BINARY_DIR}/stowpakConfig.cmake INSTALL_DESTINATION ${STOWPAK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/stowpakConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/stowpakConfig.cmake ${PROJECT_BINARY_DIR}/stowpakConfigVersion.cmake
  DESTINATION ${STOWPAK_CMAKE_DIR})

set(CPACK_PACKAGE_NAME stowpak)
set(CPACK_PACKAGE_VENDOR "stowpak developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "The stowpak command-line tool with its bash and zsh completion, the stowpak-demo window that drives the
archive component, the stowpak(1) man page, and the static library with its
headers and CMake package for programs of their own.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "stowpak developers" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library dependencies (libc, libstdc++, Qt) are read off the binaries;
# the window also needs Qt's platform plugins, which it loads at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET Project1)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
