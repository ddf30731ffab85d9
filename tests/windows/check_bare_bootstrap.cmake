# The bare bootstrap this build links (BARE) is the one exestub-tool carries: an edition built from
# the payload LIST with --stub BARE and one built with the tool's own are the same bytes. WORK is a
# scratch folder.
set(ENV{SOURCE_DATE_EPOCH} 1700000000)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(variant own given)
  set(stub "")
  if(variant STREQUAL "given")
    set(stub --stub ${BARE})
  endif()
  execute_process(COMMAND ${TOOL} build -o ${WORK}/${variant}.exe --list ${LIST} ${stub}
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build (${variant} bootstrap) failed: ${err}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/own.exe ${WORK}/given.exe
  RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the tool's bare bootstrap differs from ${BARE}")
endif()
