# cmake -DMODE=installed|subproject -DWORK=dir -DSTOWPAK_SOURCE=src -DSTOWPAK_BUILD=build
#       -DCONSUMER=tests/install -DGENERATOR=... -DCXX=... -DBUILD_TYPE=...
#       [-DEXPECT_MAN=ON] [-DEXPECT_DEMO=ON] -P check.cmake
# installed: installs the build tree into WORK/prefix, checks what landed
# there, and builds and runs the consumer against it with find_package.
# subproject: builds and runs the consumer with the source tree added as
# its subdirectory. Both then check that an internal header (archive/)
# stays out of the consumer's reach.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(consumer_options -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})

if(MODE STREQUAL "installed")
  set(prefix ${WORK}/prefix)
  run(${CMAKE_COMMAND} --install ${STOWPAK_BUILD} --prefix ${prefix})

  expect_file(${prefix}/bin/stowpak)
  run(${prefix}/bin/stowpak --version)
  if(NOT out MATCHES "^stowpak ")
    message(FATAL_ERROR "the installed tool says: ${out}")
  endif()
  expect_file(${prefix}/share/bash-completion/completions/stowpak)
  expect_file(${prefix}/share/zsh/vendor-completions/_stowpak)
  if(EXPECT_DEMO)
    expect_file(${prefix}/bin/stowpak-demo)
  endif()
  if(EXPECT_MAN)
    expect_file(${prefix}/share/man/man1/stowpak.1)
    file(READ ${prefix}/share/man/man1/stowpak.1 page)
    foreach(part "\n.TH STOWPAK \"1\"" "\n.SH SYNOPSIS" "\n.SS \"stowpak backup\"" "\\-\\-volume\\-size"
                 "optionally multi-volume archives, and restore them\n" "\n.SH EXAMPLES" "\n.SH FILES"
                 "\n.SH \"EXIT STATUS\"" "\n.SH \"SEE ALSO\"")
      string(FIND "${page}" "${part}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "the man page lacks ${part}")
      endif()
    endforeach()
  endif()
  foreach(header backup.h lzrw1kh.h component.h directory.h env.h exception.h names_and_times.h stream.h ui.h)
    expect_file(${prefix}/include/stowpak/${header})
  endforeach()
  file(GLOB_RECURSE library ${prefix}/lib*/libstowpak.a)
  file(GLOB_RECURSE config ${prefix}/lib*/stowpakConfig.cmake)
  if(NOT library OR NOT config)
    message(FATAL_ERROR "the library or its CMake package is missing under ${prefix}")
  endif()
  # Nothing of the build or source tree may leak into the package.
  get_filename_component(config_dir "${config}" DIRECTORY)
  file(READ ${config_dir}/stowpakTargets.cmake targets)
  foreach(tree ${STOWPAK_SOURCE} ${STOWPAK_BUILD})
    string(FIND "${targets}" "${tree}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the installed package refers to ${tree}")
    endif()
  endforeach()

  run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/build ${consumer_options} -DCMAKE_PREFIX_PATH=${prefix})
  file(STRINGS ${WORK}/build/CMakeCache.txt found REGEX "^stowpak_DIR:")
  if(NOT found MATCHES "=${prefix}/")
    message(FATAL_ERROR "the consumer found another stowpak: ${found}")
  endif()
elseif(MODE STREQUAL "subproject")
  run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/build ${consumer_options} -DSTOWPAK_SOURCE_DIR=${STOWPAK_SOURCE})
else()
  message(FATAL_ERROR "MODE must be installed or subproject")
endif()

run(${CMAKE_COMMAND} --build ${WORK}/build -j2 --target consumer)
run(${WORK}/build/consumer ${WORK}/scratch)
message(STATUS "${out}")

# Only the public headers reach the consumer.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target reaches_internal
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the consumer reached an internal header (archive/format.h)")
endif()
if(NOT out MATCHES "archive/format\\.h: No such file")
  message(FATAL_ERROR "the internal-header check failed for another reason:\n${out}")
endif()
