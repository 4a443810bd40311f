# cmake -DIN=header -DOUT=copy -DPUBLIC="a/x.h;b/y.h" -P CopyPublicHeader.cmake
# Copies a public header, turning each #include "dir/name.h" of another
# public header into #include "stowpak/name.h". Any other quoted include is
# a header the installed tree does not have: that is an error here, not a
# surprise for the first program built against the installed library.
file(READ ${IN} text)
set(public_names)
foreach(header ${PUBLIC})
  get_filename_component(name ${header} NAME)
  list(APPEND public_names ${name})
endforeach()

string(REGEX MATCHALL "#[ \t]*include[ \t]+\"[^\"]+\"" includes "${text}")
foreach(line ${includes})
  string(REGEX REPLACE ".*\"([^\"]+)\"" "\\1" path "${line}")
  get_filename_component(name ${path} NAME)
  list(FIND PUBLIC ${path} in_tree)
  list(FIND public_names ${name} public)
  if(in_tree EQUAL -1 AND NOT (path STREQUAL "stowpak/${name}" AND NOT public EQUAL -1))
    message(FATAL_ERROR "${IN} includes \"${path}\", which is not a public header: "
                        "add it to STOWPAK_PUBLIC_HEADERS in cmake/PublicHeaders.cmake, "
                        "or keep the include out of the public header")
  endif()
  string(REPLACE "${line}" "#include \"stowpak/${name}\"" text "${text}")
endforeach()

file(WRITE ${OUT} "${text}")
