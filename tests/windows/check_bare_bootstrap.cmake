# The bare bootstraps this build links (BARE, and BARE_ZSTD with the decoder) are the ones
# exestub-tool carries: an edition built from the payload LIST with --stub and one built with the
# tool's own are the same bytes, raw (--store, on BARE) and compressed (on BARE_ZSTD). WORK is a
# scratch folder.
set(ENV{SOURCE_DATE_EPOCH} 1700000000)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(kind raw compressed)
  set(kind_args --store)
  set(bare ${BARE})
  if(kind STREQUAL "compressed")
    set(kind_args "")
    set(bare ${BARE_ZSTD})
  endif()
  foreach(variant own given)
    set(stub "")
    if(variant STREQUAL "given")
      set(stub --stub ${bare})
    endif()
    execute_process(COMMAND ${TOOL} build -o ${WORK}/${kind}-${variant}.exe --list ${LIST} ${stub}
      ${kind_args} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "build (${kind}, ${variant} bootstrap) failed: ${err}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${kind}-own.exe
    ${WORK}/${kind}-given.exe RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "the tool's ${kind} bare bootstrap differs from ${bare}")
  endif()
endforeach()
