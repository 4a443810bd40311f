# The headers a user of the library includes: the component, the codec's
# entry points, the streams, Env and the exceptions, and what they include.
# They are installed flat as <stowpak/NAME.h>; inside the tree they live in
# their folders and include each other as "platform/stream.h", so each is
# copied to ${STOWPAK_PUBLIC_INCLUDE_DIR}/stowpak/ with those lines pointed
# at the copies. The copy fails the build when a public header includes a
# header that is not in this list, since an installed copy could not find it.
set(STOWPAK_PUBLIC_HEADERS
  archive/backup.h
  compression/lzrw1kh.h
  platform/component.h
  platform/directory.h
  platform/env.h
  platform/exception.h
  platform/stream.h)
set(STOWPAK_PUBLIC_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

set(_stowpak_public_copies)
foreach(header ${STOWPAK_PUBLIC_HEADERS})
  get_filename_component(name ${header} NAME)
  set(copy ${STOWPAK_PUBLIC_INCLUDE_DIR}/stowpak/${name})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${header} -DOUT=${copy}
            "-DPUBLIC=${STOWPAK_PUBLIC_HEADERS}" -P ${PROJECT_SOURCE_DIR}/cmake/CopyPublicHeader.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${header} ${PROJECT_SOURCE_DIR}/cmake/CopyPublicHeader.cmake
    COMMENT "Public header stowpak/${name}"
    VERBATIM)
  list(APPEND _stowpak_public_copies ${copy})
endforeach()
add_custom_target(stowpak_public_headers ALL DEPENDS ${_stowpak_public_copies})
# Whatever links the library may include the copies, so they are made first.
add_dependencies(stowpak stowpak_public_headers)
set(STOWPAK_PUBLIC_HEADER_COPIES ${_stowpak_public_copies})
