# cmake -DTOOL=stowpak -DHELP2MAN=help2man -DOUT=stowpak.1 [-DEXTRA=stowpak.h2m] -P WriteManPage.cmake
# help2man turns the tool's --help and --version into the page; the options
# of each command (from "stowpak COMMAND --help") go into a COMMANDS section
# through help2man's include file.
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})

execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed (${rc})")
endif()

# The text before "Usage:" reads "stowpak - what it does", over one line or
# more: the NAME line takes it whole.
string(FIND "${help}" "\nUsage:" usage_at)
string(SUBSTRING "${help}" 0 ${usage_at} first)
string(REPLACE "\n" " " first "${first}")
string(REGEX REPLACE "^[^ ]+ - " "" name "${first}")

# Troff: a backslash is written \e, a hyphen in an option \-, and a line
# that starts with a dot or an apostrophe would be taken for a request.
function(to_troff text result)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# The commands are the lines below "Subcommands:", indented by two spaces.
set(commands)
set(in_commands FALSE)
string(REPLACE "\n" ";" help_lines "${help}")
foreach(line IN LISTS help_lines)
  if(line MATCHES "^Subcommands:")
    set(in_commands TRUE)
  elseif(in_commands AND line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
    list(APPEND commands ${CMAKE_MATCH_1})
  elseif(in_commands AND NOT line MATCHES "^ ")
    set(in_commands FALSE)
  endif()
endforeach()

set(include "[COMMANDS]\n")
foreach(command IN LISTS commands)
  execute_process(COMMAND ${TOOL} ${command} --help OUTPUT_VARIABLE command_help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${command} --help failed (${rc})")
  endif()
  to_troff("${command_help}" command_help)
  string(APPEND include ".SS \"stowpak ${command}\"\n.nf\n${command_help}.fi\n")
endforeach()
# EXAMPLES, FILES, EXIT STATUS and SEE ALSO are written by hand.
if(EXTRA)
  file(READ ${EXTRA} extra)
  string(APPEND include "\n${extra}")
endif()
set(include_file ${OUT}.include)
file(WRITE ${include_file} "${include}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --name=${name} --include=${include_file} --output=${OUT} ${TOOL}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed (${rc})")
endif()
