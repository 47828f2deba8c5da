# The shipped runtime carries no symbols, and gdb finds them through its link to the .debug
# file beside it, and only there.
#   cmake -DDIST=<build>/dist -DWORK=<scratch> -DREADELF=... -DGDB=... -P dist_test.cmake
foreach(var DIST WORK READELF GDB)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(sections file out)
  execute_process(COMMAND ${READELF} -W -S ${file} OUTPUT_VARIABLE text ERROR_QUIET
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -S ${file} failed: ${rc}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

sections(${DIST}/quillbox stripped)
if(stripped MATCHES "\\.debug_|\\.symtab")
  message(FATAL_ERROR "${DIST}/quillbox still has symbols or debug sections:\n${stripped}")
endif()
if(NOT stripped MATCHES "\\.gnu_debuglink")
  message(FATAL_ERROR "${DIST}/quillbox has no .gnu_debuglink:\n${stripped}")
endif()
sections(${DIST}/quillbox.debug kept)
if(NOT kept MATCHES "\\.symtab")
  message(FATAL_ERROR "${DIST}/quillbox.debug has no symbol table:\n${kept}")
endif()

# Lines are there to find only in a build with debug information (not Release).
if(NOT kept MATCHES "\\.debug_info")
  message(STATUS "no debug information in this build type: the line lookup is not checked")
  return()
endif()

# In a folder of its own, so that what gdb finds can only come from the files put there.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${DIST}/quillbox ${DIST}/quillbox.debug DESTINATION ${WORK})

# main is exported (GTK's modules want --export-dynamic), so its name alone proves nothing;
# its source line comes only from the debug information.
function(gdb_finds_line out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DEBUGINFOD_URLS
            ${GDB} -nx -batch -ex "info line main" ${WORK}/quillbox
    OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  string(APPEND text "${errors}")
  if(text MATCHES "Line [0-9]+ of \"[^\"]*main\\.cpp\"")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
  set(gdb_output "${text}" PARENT_SCOPE)
endfunction()

gdb_finds_line(found)
if(NOT found)
  message(FATAL_ERROR "gdb finds no line of main through the debug link:\n${gdb_output}")
endif()
file(REMOVE ${WORK}/quillbox.debug)
gdb_finds_line(found)
if(found)
  message(FATAL_ERROR "gdb finds main's line without quillbox.debug:\n${gdb_output}")
endif()
