# Without resources/config.json beside it, quillbox ends with a non-zero status and one line
# on standard error, before any window or server.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${QUILLBOX} DESTINATION ${WORK})
get_filename_component(_name ${QUILLBOX} NAME)
execute_process(COMMAND ${WORK}/${_name} RESULT_VARIABLE _status OUTPUT_VARIABLE _out
                ERROR_VARIABLE _err TIMEOUT 30)
if(_status EQUAL 0 OR NOT _status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "expected a non-zero exit status, got '${_status}'")
endif()
string(REGEX MATCHALL "\n" _newlines "${_err}")
list(LENGTH _newlines _lines)
if(NOT _lines EQUAL 1)
  message(FATAL_ERROR "expected one line on standard error, got ${_lines}: '${_err}'")
endif()
if(NOT _out STREQUAL "")
  message(FATAL_ERROR "expected nothing on standard output, got '${_out}'")
endif()
