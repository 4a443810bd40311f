# stowpak(1), written at build time by help2man from the tool's own --help
# and each command's --help, so that the page never disagrees with the tool.
find_program(STOWPAK_HELP2MAN help2man)
if(STOWPAK_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(STOWPAK_MAN_PAGE ${PROJECT_BINARY_DIR}/man/stowpak.1)
  add_custom_command(OUTPUT ${STOWPAK_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:stowpak_cli> -DHELP2MAN=${STOWPAK_HELP2MAN}
            -DOUT=${STOWPAK_MAN_PAGE} -DEXTRA=${PROJECT_SOURCE_DIR}/cli/stowpak.h2m
            -P ${PROJECT_SOURCE_DIR}/cmake/WriteManPage.cmake
    DEPENDS stowpak_cli ${PROJECT_SOURCE_DIR}/cmake/WriteManPage.cmake ${PROJECT_SOURCE_DIR}/cli/stowpak.h2m
    COMMENT "Man page stowpak(1) from the tool's help"
    VERBATIM)
  add_custom_target(stowpak_man ALL DEPENDS ${STOWPAK_MAN_PAGE})
else()
  unset(STOWPAK_MAN_PAGE)
  message(STATUS "help2man not found: no man page stowpak(1) (scripts/test.sh and scripts/package.sh install it)")
endif()
