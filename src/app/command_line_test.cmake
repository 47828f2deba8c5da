# The command line is answered before anything else: --version and --help print and end with 0,
# a wrong argument ends with 2 and one line on standard error, all without a configuration
# beside the program and without a display.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${QUILLBOX} DESTINATION ${WORK})
get_filename_component(_name ${QUILLBOX} NAME)

function(expect args status out err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${WORK}/${_name} ${args}
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err TIMEOUT 30)
  if(NOT _status STREQUAL "${status}" OR NOT _out MATCHES "${out}" OR NOT _err MATCHES "${err}")
    message(FATAL_ERROR "${_name} ${args}: expected status ${status}, output matching '${out}' "
                        "and errors matching '${err}'; got ${_status}, '${_out}', '${_err}'")
  endif()
endfunction()

expect("--version" 0 "^quillbox [0-9]+\\.[0-9]+\\.[0-9]+\n$" "^$")
expect("--help" 0 "^Usage: ${_name} \\[--version \\| --help\\]\n.*-h, --help" "^$")
expect("-h;--version" 0 "^Usage: " "^$")
expect("--verbose" 2 "^$" "^quillbox: unknown option --verbose \\(see --help\\)\n$")
expect("notes.txt" 2 "^$" "^quillbox: unexpected argument notes.txt \\(see --help\\)\n$")
