# The headers a user of the library includes live in include/stowpak/ and
# include each other as "stowpak/NAME.h", the same inside the tree and when
# installed. Everything else (archive/, compression/, platform/) is internal.
# An installed header could not find an internal one, so configuring fails
# when a public header includes anything but system headers and its siblings.
file(GLOB STOWPAK_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/stowpak/*.h)
foreach(header ${STOWPAK_PUBLIC_HEADERS})
  file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    if(NOT line MATCHES "\"stowpak/[A-Za-z0-9_]+\\.h\"")
      message(FATAL_ERROR "${header} is public but includes an internal header (${line}); "
                          "move that header to include/stowpak/ or drop the include")
    endif()
    string(REGEX REPLACE ".*\"stowpak/([A-Za-z0-9_]+\\.h)\".*" "\\1" name "${line}")
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/include/stowpak/${name})
      message(FATAL_ERROR "${header} includes stowpak/${name}, which is not a public header")
    endif()
  endforeach()
endforeach()
