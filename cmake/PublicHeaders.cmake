# The headers a user of the library includes live in include/stowpak/ and
# include each other as "stowpak/NAME.h", the same inside the tree and when
# installed. Everything else (archive/, compression/, platform/) is internal.
# An installed header could not find an internal one, so configuring fails
# when a public header includes anything but system headers and its siblings.
set(STOWPAK_PUBLIC_HEADERS
  backup.h
  component.h
  directory.h
  env.h
  exception.h
  lzrw1kh.h
  names_and_times.h
  stream.h
  ui.h)
list(TRANSFORM STOWPAK_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/include/stowpak/)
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
