# exestub_add_bootstrap(TARGET RC_FILE file [RC_DEPENDS files...] [RC_INCLUDES dirs...] [OUTPUT_NAME n]
#                       [EXTRA_OBJECTS objects...] [EXTRA_LIBRARIES libs...] [COMPRESSED])
#   Links one edition of the bootstrap: the shared entry and libraries, no C run-time, GUI subsystem,
#   imports from KERNEL32 and USER32 only, no time stamp, stripped; the edition's resources come
#   from RC_FILE (strings, icon, payload records). After the link, `exestub-tool finish` moves .rsrc
#   to a page-aligned file offset and sets the RT_RCDATA code page to 1252 and the CheckSum.
#   EXTRA_OBJECTS and EXTRA_LIBRARIES are for test editions only: objects linked before the
#   libraries (so their definitions win) and what they need.
#   Without RC_FILE it links the bare bootstrap: no resources at all, not finished, for
#   `exestub-tool build` to give its resource section.
#   COMPRESSED links the zstd decoder and the container step that uses it: that bootstrap runs
#   compressed editions (and raw ones); without it the container step finds no container and the
#   bootstrap carries no decoder.
function(exestub_add_bootstrap target)
  cmake_parse_arguments(ARG "COMPRESSED" "RC_FILE;OUTPUT_NAME" "RC_DEPENDS;RC_INCLUDES;EXTRA_OBJECTS;EXTRA_LIBRARIES" ${ARGN})
  if(ARG_COMPRESSED)
    list(PREPEND ARG_EXTRA_OBJECTS $<TARGET_OBJECTS:exestub_container_run>)
    list(APPEND ARG_EXTRA_LIBRARIES exestub_zstd)
  endif()
  add_executable(${target} WIN32 ${ARG_RC_FILE} $<TARGET_OBJECTS:exestub_entry> ${ARG_EXTRA_OBJECTS})
  # No C run-time: exestub_base brings the run-time pieces after every library that calls them.
  set_target_properties(${target} PROPERTIES EXESTUB_WITHOUT_CRT ON)
  if(ARG_RC_DEPENDS)
    set_source_files_properties(${ARG_RC_FILE} PROPERTIES OBJECT_DEPENDS "${ARG_RC_DEPENDS}")
  endif()
  if(ARG_RC_INCLUDES)
    target_include_directories(${target} PRIVATE ${ARG_RC_INCLUDES})
  endif()
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  # 512-byte file alignment keeps the small sections small. Wine maps a section straight from the
  # file only when its raw data starts on a page boundary and reads one at any other offset into
  # private memory (a 200 MB payload cost 200 MB of it, bench/run), so finish moves .rsrc alone to
  # the next 4096-byte file offset: under a page of padding, where 4 KB file alignment pads every
  # section (about 13 KB per image).
  # Large-address-aware: the bootstrap maps its own image twice (as the process and as data for
  # the extraction), and with the flag a 32-bit process under WoW64 has 4 GiB of address space
  # instead of 2. Measured under Wine (bench/large_editions.py): 1856 MiB of payload ran with it,
  # 640 MiB failed without it (exit code 8 from a shell). Nothing in the bootstrap turns a pointer
  # into a signed number or compares pointers as signed, so addresses above 2 GiB are safe.
  target_link_options(${target} PRIVATE
    -Wl,--large-address-aware
    -nostdlib -nostartfiles -mwindows
    -Wl,-e,_EntryPoint@0 -Wl,--no-insert-timestamp -Wl,--fatal-warnings -s
    -Wl,--file-alignment,512 -Wl,--section-alignment,4096)
  # exestub_run brings every library of the bootstrap, each before the ones it calls (none calls
  # back up), and the run-time pieces, the system's import libraries and libgcc after them.
  target_link_libraries(${target} PRIVATE exestub_run ${ARG_EXTRA_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/stubs/exestub)
  if(NOT ARG_RC_FILE)
    return()
  endif()
  # The step page-aligns .rsrc in the file (see above); windres writes code page 0 into every
  # resource data entry, and the records need 1252. It then stores the recomputed CheckSum, and
  # gives the same bytes however often it runs.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${EXESTUB_TOOL} finish $<TARGET_FILE:${target}> --rcdata-codepage 1252
    VERBATIM)
endfunction()

# EXESTUB_PAYLOAD_LIST        a list file (one path per line) whose files replace the sample payload.
# EXESTUB_SAMPLE_PAYLOAD_DIR  where samples/ puts the 23 files of the French edition's sample payload.
set(EXESTUB_PAYLOAD_LIST "" CACHE FILEPATH
  "A list file of payload files (one path per line, the updater BrelixUpdater.exe first) that replaces the sample payload")
set(EXESTUB_SAMPLE_PAYLOAD_DIR ${PROJECT_BINARY_DIR}/samples/payload)
# exestub_add_edition, as an installed package gives it, with this build's defaults: editions on
# this build's bare bootstrap, into its stubs/exestub/.
set(EXESTUB_DEFAULT_STUB exestub_bare)
set(EXESTUB_DEFAULT_ZSTD_STUB exestub_bare_zstd)
set(EXESTUB_EDITION_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/stubs/exestub)
include(${CMAKE_CURRENT_LIST_DIR}/exestub_add_edition.cmake)

# exestub_strings_rc(STRINGS file OUT file)
#   Writes OUT, a resource script fragment with the STRINGTABLE of a strings file (the format
#   `exestub-tool build --strings` reads: "caption = TEXT", "message = TEXT"), for the test
#   fixtures that windres links. Both formats read \n as a line feed and \\ as a backslash; a
#   double quote is doubled for windres.
function(exestub_strings_rc)
  cmake_parse_arguments(ARG "" "STRINGS;OUT" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ARG_STRINGS}")
  file(STRINGS "${ARG_STRINGS}" lines ENCODING UTF-8)
  set(table "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(caption|message)[ \t]*=[ \t]*(.*[^ \t])[ \t]*$")
      set(id 7330)
      if(CMAKE_MATCH_1 STREQUAL "message")
        set(id 7331)
      endif()
      string(REPLACE "\"" "\"\"" text "${CMAKE_MATCH_2}")
      string(APPEND table "  ${id} \"${text}\"\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT "${ARG_OUT}" CONTENT
    "// Made from ${ARG_STRINGS}: the failure report's two strings, block 459.\nSTRINGTABLE\n{\n${table}}\n")
endfunction()

# exestub_add_windres_edition(NAME name PAYLOAD_LIST file STRINGS file ICON file
#                             [PAYLOAD_DEPENDS ...] [DEPENDS ...] [EXTRA_OBJECTS ...]
#                             [EXTRA_LIBRARIES ...])
#   An edition linked with its resources from a resource script, as editions were made before
#   `exestub-tool build`: the records packed by `exestub-tool pack`, the strings file turned into a
#   STRINGTABLE, the icon, all compiled by windres and linked, then finished and verified. Only for
#   tests: the comparison of the two ways, and fixtures that link objects of their own.
function(exestub_add_windres_edition)
  cmake_parse_arguments(ARG "" "NAME;PAYLOAD_LIST;STRINGS;ICON"
    "PAYLOAD_DEPENDS;DEPENDS;EXTRA_OBJECTS;EXTRA_LIBRARIES" ${ARGN})
  get_filename_component(icon "${ARG_ICON}" ABSOLUTE)
  exestub_pack_payload(TARGET ${ARG_NAME}_edition_payload OUT_RC payload_rc LIST ${ARG_PAYLOAD_LIST}
    DEPENDS ${ARG_PAYLOAD_DEPENDS})
  get_filename_component(payload_dir ${payload_rc} DIRECTORY)
  set(strings_rc ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_strings.rc)
  exestub_strings_rc(STRINGS ${ARG_STRINGS} OUT ${strings_rc})

  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT [[
// Resources of the @ARG_NAME@ edition, all language-neutral. UTF-8 source: windres garbles
// non-ASCII text in L"" literals.
#pragma code_page(65001)
LANGUAGE 0, 0

#include "@strings_rc@"

25491 ICON "@icon@"

// RT_RCDATA 1000, 1001, ...: the payload records, written by exestub-tool pack.
#include "payload.rc"
]] @ONLY)
  exestub_add_bootstrap(${ARG_NAME}
    RC_FILE ${rc}
    RC_DEPENDS ${strings_rc} ${icon} ${payload_rc}
    RC_INCLUDES ${payload_dir}
    EXTRA_OBJECTS ${ARG_EXTRA_OBJECTS} EXTRA_LIBRARIES ${ARG_EXTRA_LIBRARIES})
  add_dependencies(${ARG_NAME} ${ARG_NAME}_edition_payload ${ARG_DEPENDS})
  add_custom_command(TARGET ${ARG_NAME} POST_BUILD
    COMMAND ${EXESTUB_TOOL} verify $<TARGET_FILE:${ARG_NAME}>
    VERBATIM)
endfunction()
