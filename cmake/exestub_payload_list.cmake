# The payload list files' one reader is exestub-tool; this asks it.

# exestub_list_payload(TOOL tool LIST file OUT_VAR var)
#   The paths the list file names, one list element each, as `TOOL build --print-paths` prints
#   them; a tool that fails stops the configure or the script. For scripts run with cmake -P too.
function(exestub_list_payload)
  cmake_parse_arguments(ARG "" "TOOL;LIST;OUT_VAR" "" ${ARGN})
  execute_process(COMMAND ${ARG_TOOL} build --print-paths --list ${ARG_LIST}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARG_TOOL} cannot read the payload list ${ARG_LIST} (${rc}): ${err}")
  endif()
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE "\n" ";" files "${out}")
  set(${ARG_OUT_VAR} ${files} PARENT_SCOPE)
endfunction()
